# Shared by the scripts:
#   step NAME COMMAND...    runs the command and adds its time to NAME
#   timings                 prints where the time went, step by step
#   gtest EXE FILTER ARGS...
#                           runs the GoogleTest cases FILTER selects and fails when it selects
#                           none: a renamed test must not silently run zero times
#   $test_jobs              how many tests to run at once: twice the cores, since most tests
#                           spend their time waiting for the processes they start
ORVO_TIMINGS=${ORVO_TIMINGS:-$(mktemp)}
test_jobs=$(($(nproc) * 2))
export ORVO_TIMINGS

step() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  printf '%s\t%s\n' "$name" "$((SECONDS - start))" >>"$ORVO_TIMINGS"
}

timings() {
  echo "where the time went:"
  awk -F'\t' '!($1 in t) {order[++n] = $1} {t[$1] += $2}
    END {for (i = 1; i <= n; i++) printf "  %-32s %5d s\n", order[i], t[order[i]]}' "$ORVO_TIMINGS"
}

gtest() {
  local exe=$1 filter=$2
  shift 2
  local selected
  selected=$("$exe" --gtest_list_tests --gtest_filter="$filter" | grep -c '^  ' || true)
  if [ "$selected" -eq 0 ]; then
    echo "$(basename "$exe"): no test matches '$filter'" >&2
    return 1
  fi
  "$exe" --gtest_filter="$filter" --gtest_brief=1 "$@"
}
