#!/usr/bin/env bash
# The test suite again under sanitizers (after scripts/install-deps.sh):
#  - everything under AddressSanitizer and UndefinedBehaviorSanitizer (the package test aside);
#  - the concurrency tests under ThreadSanitizer, building only what they need.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

asan=${ASAN_BUILD_DIR:-build-asan}
cmake --preset asan-ubsan -B "$asan" >/dev/null
cmake --build "$asan" -j"$jobs"
ctest --test-dir "$asan" --output-on-failure -j"$jobs" -LE package
# A start from a host whose other threads keep reading the status, many times in a row: a
# start that could hang would show here. Then the readers of every thread count, again.
ctest --test-dir "$asan" --output-on-failure --repeat until-fail:50 \
  -R '^ServerTest\.ConcurrentStatusReadsWhileTheServerStartsAndStops$'
ctest --test-dir "$asan" --output-on-failure --repeat until-fail:3 \
  -R '^ServerTest\.ConcurrentStatusReadsNeverDeadlock$'

tsan=${TSAN_BUILD_DIR:-build-tsan}
cmake --preset tsan -B "$tsan" >/dev/null
cmake --build "$tsan" -j"$jobs" --target rtd_unit_tests rtd_plugin_tests rtd_server_tests
concurrent='*Concurrent*:*ManyThreads*'
for suite in rtd_unit_tests rtd_plugin_tests rtd_server_tests; do
  "$tsan/tests/$suite" --gtest_filter="$concurrent" --gtest_brief=1 --gtest_repeat=3
done
