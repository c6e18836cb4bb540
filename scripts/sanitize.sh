#!/usr/bin/env bash
# The test suite again under sanitizers (after scripts/install-deps.sh):
#  - everything under AddressSanitizer and UndefinedBehaviorSanitizer, built once with clang;
#    the same build holds the fuzz targets scripts/fuzz.sh runs;
#  - the concurrency tests three times in a row under ASan (beside the rest of the suite), and
#    once under ThreadSanitizer (TSan builds only the two programs they are in). The TSan build
#    runs beside the ASan run at idle priority (SCHED_IDLE): it takes only the time no test
#    wants. At normal priority it slowed that run so much that a server once took over 10 s
#    to start.
#   sanitize.sh build   only the ASan+UBSan build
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
[ "${1:-}" != build ] || exit 0
# The concurrency tests many times in a row, beside everything else once: the suite spends most
# of its time waiting for the processes it starts, and the load of each run is the other's
# stress. A start that could hang, a server that could get lost, a reader that could wait for
# ever would show here.
repeated_names=(ServerTest.ConcurrentStatusReadsWhileTheServerStartsAndStops
  ServerTest.ConcurrentStatusReadsNeverDeadlock ServerTest.NoServerIsLostToRequestsFromManyThreads
  ServerTest.ReadersRacingAStartAndAKillNeverLoseAServer)
repeated=$(IFS='|' && echo "^(${repeated_names[*]//./\\.})\$")
# Rows of a table, which CTest names with their parameter: repeated by the program itself.
repeated_rows='Planted/*SimultaneousStarts*:Planted/*SemaphoreHolderInAnotherPidNamespace*'
asan_suite() {
  ctest_names "$asan" "${repeated_names[@]}" || return 1
  local repeats_log failed=0
  repeats_log=$(mktemp)
  # -FA: the reply log's fixtures belong to the run beside this one, which checks the log once.
  { ctest --test-dir "$asan" --output-on-failure --no-tests=error -j2 --repeat until-fail:3 \
      -FA '.*' -R "$repeated" &&
      gtest "$asan/tests/rtd_server_tests" "$repeated_rows" --gtest_repeat=3; } \
    >"$repeats_log" 2>&1 &
  local repeats=$!
  ctest --test-dir "$asan" --output-on-failure --no-tests=error -j"$test_jobs" -LE package \
    -E "$repeated" || failed=1
  wait "$repeats" || failed=1
  echo "concurrency tests, three times in a row:"
  cat "$repeats_log"
  rm -f "$repeats_log"
  return "$failed"
}
tsan=${TSAN_BUILD_DIR:-build-tsan}
step "tsan build" cmake --preset tsan -B "$tsan" >/dev/null
beside "tsan build (beside the asan-ubsan suite, idle)" \
  chrt --idle 0 cmake --build "$tsan" -j"$jobs" --target rtd_plugin_tests rtd_server_tests
step "asan-ubsan suite" asan_suite
step "tsan build" joined

# ThreadSanitizer: the tests where threads or processes meet, once each (the many-threads
# lost-server hunt runs three times under ASan above instead). Twelve threads making the first
# requests of a freshly loaded module (ManyThreads) cover the once-per-process set-up too. The
# server rows in two shards side by side: they spend half their time waiting for servers.
tsan_tests() {
  local rows='*Concurrent*:*Racing*:HostStates/*:Planted/*Simultaneous*' shard logs=() pids=()
  local failed=0
  gtest "$tsan/tests/rtd_plugin_tests" '*ManyThreads*' || failed=1
  for shard in 0 1; do
    logs+=("$(mktemp)")
    GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=$shard \
      gtest "$tsan/tests/rtd_server_tests" "$rows" >"${logs[$shard]}" 2>&1 &
    pids+=($!)
  done
  for shard in 0 1; do
    wait "${pids[$shard]}" || failed=1
    cat "${logs[$shard]}"
    rm -f "${logs[$shard]}"
  done
  return "$failed"
}
step "tsan tests" tsan_tests
