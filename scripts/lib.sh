# Shared by the scripts:
#   step NAME COMMAND...    runs the command and adds its time to NAME
#   beside NAME COMMAND...  runs the command as step NAME in the background, its output held
#                           back until `joined`: for a step that mostly waits for the processes
#                           it starts (a suite) beside one that keeps the cores busy (a build)
#   joined                  waits for what `beside` started and prints its output; fails if it
#                           failed
#   timings                 prints where the time went, step by step, and the time in all
#   gtest EXE FILTER ARGS...
#                           runs the GoogleTest cases FILTER selects and fails when any of its
#                           ':'-separated patterns selects none: a renamed test must not
#                           silently drop out
#   ctest_names DIR NAME... fails unless each NAME is one test of the build in DIR
#   $test_jobs              how many tests to run at once: twice the cores, since most tests
#                           spend their time waiting for the processes they start
ORVO_TIMINGS=${ORVO_TIMINGS:-$(mktemp)}
ORVO_STARTED=${ORVO_STARTED:-$(date +%s)}
test_jobs=$(($(nproc) * 2))
export ORVO_TIMINGS ORVO_STARTED

step() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  printf '%s\t%s\n' "$name" "$((SECONDS - start))" >>"$ORVO_TIMINGS"
}

beside_pid=
beside_log=
beside() {
  beside_log=$(mktemp)
  step "$@" >"$beside_log" 2>&1 &
  beside_pid=$!
}

joined() {
  [ -n "$beside_pid" ] || return 0
  local failed=0
  wait "$beside_pid" || failed=1
  cat "$beside_log"
  rm -f "$beside_log"
  beside_pid=
  return "$failed"
}
# A step that failed beside a running one still shows what the other found.
trap 'joined || true' EXIT

timings() {
  echo "where the time went (steps beside another overlap):"
  awk -F'\t' '!($1 in t) {order[++n] = $1} {t[$1] += $2}
    END {for (i = 1; i <= n; i++) printf "  %-44s %5d s\n", order[i], t[order[i]]}' "$ORVO_TIMINGS"
  printf '  %-44s %5d s\n' "in all" "$(($(date +%s) - ORVO_STARTED))"
}

gtest() {
  local exe=$1 filter=$2 part selected
  shift 2
  local parts
  IFS=: read -ra parts <<<"$filter"
  for part in "${parts[@]}"; do
    selected=$("$exe" --gtest_list_tests --gtest_filter="$part" | grep -c '^  ' || true)
    if [ "$selected" -eq 0 ]; then
      echo "$(basename "$exe"): no test matches '$part'" >&2
      return 1
    fi
  done
  "$exe" --gtest_filter="$filter" --gtest_brief=1 "$@"
}

# ctest_names DIR NAME...: fails unless each NAME is a test of the build in DIR.
ctest_names() {
  local dir=$1 name
  shift
  for name in "$@"; do
    # -FA: without the fixtures CTest would add to what -R selects.
    if ! ctest --test-dir "$dir" -N -FA '.*' -R "^${name//./\\.}\$" | grep -q '^Total Tests: 1$'; then
      echo "ctest: no test named '$name' in $dir" >&2
      return 1
    fi
  done
}
