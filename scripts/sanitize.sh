#!/usr/bin/env bash
# The test suite again under sanitizers (after scripts/install-deps.sh):
#  - everything under AddressSanitizer and UndefinedBehaviorSanitizer, built once with clang;
#    the same build holds the fuzz targets scripts/fuzz.sh runs;
#  - the concurrency tests, many times in a row, under ASan and under ThreadSanitizer (TSan
#    builds only what they need).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

asan=${ASAN_BUILD_DIR:-build-asan}
step "asan-ubsan build" cmake --preset asan-ubsan -B "$asan" >/dev/null
step "asan-ubsan build" cmake --build "$asan" -j"$jobs"
step "asan-ubsan suite" ctest --test-dir "$asan" --output-on-failure --no-tests=error -j"$jobs" \
  -LE package
# A start from a host whose other threads keep reading the status, many times in a row: a
# start that could hang would show here. Then the readers of every thread count, again.
repeat() {
  ctest --test-dir "$asan" --output-on-failure --no-tests=error --repeat until-fail:"$1" -R "$2"
}
step "asan-ubsan repeats" repeat 20 '^ServerTest\.ConcurrentStatusReadsWhileTheServerStartsAndStops$'
step "asan-ubsan repeats" repeat 3 '^ServerTest\.ConcurrentStatusReadsNeverDeadlock$'

tsan=${TSAN_BUILD_DIR:-build-tsan}
step "tsan build" cmake --preset tsan -B "$tsan" >/dev/null
step "tsan build" cmake --build "$tsan" -j"$jobs" --target rtd_unit_tests rtd_plugin_tests \
  rtd_server_tests
concurrent='*Concurrent*:*ManyThreads*'
for suite in rtd_unit_tests rtd_plugin_tests rtd_server_tests; do
  step "tsan tests" gtest "$tsan/tests/$suite" "$concurrent" --gtest_repeat=3
done
