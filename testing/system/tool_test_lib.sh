# Shared by the tests of the system check's command-line tools; sourced once TOOL (the
# program under test) and WORK (the test's own scratch directory) are set.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run <seconds> <args...>: the tool under a bound; sets status, out and err.
run() {
  local bound="$1"
  shift
  timeout "$bound" "$TOOL" "$@" >"$WORK/out" 2>"$WORK/err"
  status=$?
  out="$(cat "$WORK/out")"
  err="$(cat "$WORK/err")"
}
