#!/usr/bin/env bash
# ctrl_bus_test.sh <qx_ctrl_bus> <msgbroker>
# The control-bus client on a private bus: bad uses are refused with the usage line and
# exit status 2; without a broker both forms say so and fail; with one, a listener prints
# the notices of its command id that pass the broker, with their fields and local time,
# and none of another id.
set -uo pipefail

[ $# -eq 2 ] || { echo "usage: $0 <qx_ctrl_bus> <msgbroker>" >&2; exit 2; }
BUS="$1"
BROKER="$2"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/qx730-ctrl-bus.XXXXXX")"
broker_pid="" listener=""
cleanup() {
  [ -z "$listener" ] || kill -TERM "$listener" 2>/dev/null
  [ -z "$broker_pid" ] || kill -TERM "$broker_pid" 2>/dev/null
  wait
  rm -rf "$WORK"
}
trap cleanup EXIT
export QX730_BUS_DIR="$WORK/bus"
mkdir -m 0700 "$QX730_BUS_DIR"

TOOL="$BUS"
source "$(dirname "${BASH_SOURCE[0]}")/tool_test_lib.sh"
# until_true <seconds> <command...>
until_true() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    "${@:2}" && return 0
    sleep 0.1
  done
  "${@:2}"
}

usage_re='^usage: .*qx_ctrl_bus notice NUMBER \| listen CMD_ID SECONDS'
for c in "" "notice" "notice|0" "notice|65536" "notice|x" "notice|234|1" "listen|334" "listen|334|0" \
  "listen|334|3601" "listen|-1|5" "listen|x|5" "send|234"; do
  IFS='|' read -r -a args <<<"$c"
  run 5 "${args[@]}"
  [ "$status" -eq 2 ] && [ -z "$out" ] && grep -qE -- "$usage_re" <<<"$err" \
    || fail "qx_ctrl_bus $c: exit status $status, output \"$out\", error \"$err\""
done

# No broker: nothing would take the notice, and nothing would come to the listener.
for c in "notice|234" "listen|334|1"; do
  IFS='|' read -r -a args <<<"$c"
  run 5 "${args[@]}"
  [ "$status" -eq 1 ] && [ "$err" = "no bus broker in $QX730_BUS_DIR" ] \
    || fail "qx_ctrl_bus $c without a broker: exit status $status, error \"$err\""
done

"$BROKER" >"$WORK/broker.out" 2>&1 &
broker_pid=$!
until_true 10 grep -qx "msgbroker ready" "$WORK/broker.out" || fail "the broker did not start: $(cat "$WORK/broker.out")"
TZ=UTC "$BUS" listen 334 30 >"$WORK/seen" 2>&1 &
listener=$!
until_true 10 grep -qx listening "$WORK/seen" || fail "the listener did not start: $(cat "$WORK/seen")"
# A subscription reaches the broker some time after the listener made it: notices go until
# the listener has one, then one of another id and a last one of its own.
seen_one() {
  "$BUS" notice 334 || return 1
  [ "$(grep -c CmdID "$WORK/seen")" -ge 1 ]
}
until_true 10 seen_one || fail "the listener got no notice 334: $(cat "$WORK/seen")"
first="$(grep -c CmdID "$WORK/seen")"
"$BUS" notice 333 || fail "notice 333 not sent"
"$BUS" notice 334 || fail "the last notice 334 not sent"
until_true 10 eval '[ "$(grep -c CmdID "$WORK/seen")" -gt "$first" ]' || fail "the last notice 334 did not come"
sleep 0.5  # anything more would be there by now
lines="$(grep -c CmdID "$WORK/seen")"
[ "$lines" -eq $((first + 1)) ] || fail "$lines notices seen, not $((first + 1)): $(cat "$WORK/seen")"
! grep -q 'CmdID 333' "$WORK/seen" || fail "the listener printed a notice of another id: $(cat "$WORK/seen")"
grep -qxE '[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} CtrlType 2, dev 0\.0, CmdID 334, Param1 0, Param3 ' \
  <(tail -n 1 "$WORK/seen") || fail "not the notice's line: $(tail -n 1 "$WORK/seen")"

[ "$failures" -eq 0 ] || exit 1
echo "qx_ctrl_bus checked"
