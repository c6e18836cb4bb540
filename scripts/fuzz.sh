#!/usr/bin/env bash
# Builds the two libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs each for FUZZ_SECONDS (default 60) from the seed corpus. Any finding fails.
#   scripts/fuzz.sh            after scripts/install-deps.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${FUZZ_BUILD_DIR:-build-fuzz}")
seconds=${FUZZ_SECONDS:-60}
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target request_fuzzer settings_fuzzer
mkdir -p "$build/findings"
for target in request settings; do
  corpus=$(mktemp -d)
  echo "fuzzing $target for ${seconds}s"
  # Inputs long enough to nest a request 100,000 levels deep, as a seed does.
  "$build/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
    -max_len=262144 \
    -artifact_prefix="$build/findings/${target}-" "$corpus" "$PWD/tests/fuzz/corpus/$target" \
    2>"$build/findings/$target.log" || {
      tail -n 40 "$build/findings/$target.log"
      echo "fuzz $target: 0 passed, 1 failed"
      exit 1
    }
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/findings/$target.log"
  rm -rf "$corpus"
done
echo "fuzz: 2 passed, 0 failed"
