#!/usr/bin/env bash
# Installs the dependencies, builds everything with warnings as errors and runs the whole suite;
# then the suite again under sanitizers and each fuzz target for a while. What CI runs.
#   ORVO_QUICK=1 bash scripts/test.sh   the first part only
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh  # from here on, the time in all counts
bash scripts/install-deps.sh

build=${BUILD_DIR:-build}
step "default build" cmake --preset default -B "$build"
step "default build" cmake --build "$build" -j"$(nproc)"
suite=(ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$test_jobs")

if [ "${ORVO_QUICK:-0}" = 1 ]; then
  step "suite" "${suite[@]}"
else
  # The suite spends most of its time waiting for the processes it starts: the sanitizer build
  # takes the cores meanwhile.
  beside "suite (beside the asan-ubsan build)" "${suite[@]}"
  bash scripts/sanitize.sh build
  joined
  bash scripts/sanitize.sh
  bash scripts/fuzz.sh
fi
timings
