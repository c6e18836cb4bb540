#!/usr/bin/env bash
# Runs each libFuzzer target for FUZZ_SECONDS (default 8) from its seeds, one per core, in the
# clang ASan+UBSan build that scripts/sanitize.sh makes (built here if needed). Any finding
# fails, with the input left in build-asan/findings/. A long campaign:
#   FUZZ_SECONDS=1800 bash scripts/fuzz.sh
# Inputs are kept to 16 KiB; the deep seeds (corpus/*-deep) are replayed by the tests instead.
# ASan keeps a smaller quarantine and does not fill new blocks: about 30% more inputs a second,
# with use-after-free still caught within 16 MiB of later allocations.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build=$(realpath -m "${ASAN_BUILD_DIR:-build-asan}")
seconds=${FUZZ_SECONDS:-8}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=16:max_malloc_fill_size=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

step "fuzz build" cmake --preset asan-ubsan -B "$build" >/dev/null
# The targets tests/fuzz/CMakeLists.txt declares, as its configure step lists them.
listed=$build/tests/fuzz/fuzz_targets.txt
if [ ! -s "$listed" ]; then
  echo "fuzz: no fuzz target listed in $listed" >&2
  exit 1
fi
mapfile -t targets <"$listed"
step "fuzz build" cmake --build "$build" -j"$(nproc)" --target "${targets[@]/%/_fuzzer}"
findings=$build/findings
mkdir -p "$findings"

# One target for the time given, its inputs per second printed; 1 on a finding.
fuzz() {
  local target=$1 corpus
  corpus=$(mktemp -d)
  # Deep inputs stay seeds (replayed in every build); new inputs are kept short and fast.
  if ! "$build/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=10 -max_len=16384 -artifact_prefix="$findings/${target}-" "$corpus" \
    "$PWD/tests/fuzz/corpus/$target" >"$findings/$target.log" 2>&1; then
    tail -n 40 "$findings/$target.log"
    echo "fuzz $target: a finding, see $findings" >&2
    rm -rf "$corpus"
    return 1
  fi
  rm -rf "$corpus"
  awk -v t="$target" -v s="$seconds" '/stat::number_of_executed_units/ {
    printf "fuzz %-20s %9d inputs, %6d per second\n", t, $2, $2 / s }' "$findings/$target.log"
}

run_all() {
  local pids=() failed=0 target
  for target in "${targets[@]}"; do
    fuzz "$target" &
    pids+=($!)
    if [ ${#pids[@]} -eq "$(nproc)" ]; then
      wait "${pids[0]}" || failed=1
      pids=("${pids[@]:1}")
    fi
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  return $failed
}
step "fuzzing" run_all
echo "fuzz: ${#targets[@]} targets, no finding"
