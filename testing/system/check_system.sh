#!/usr/bin/env bash
# The whole system brought up once, as the test command runs it: up, one uart exchange
# answered through the bus by the simulated UPS (and one that dev_host's device module
# makes), every service alive, down, every service gone and its locks free.
#   testing/system/check_system.sh <build-dir>
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 <build-dir>" >&2; exit 2; }
BUILD="$(cd "$1" && pwd)"
TOP="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
RUN="$TOP/scripts/run-system.sh"
# A tree of its own, with a short path for the bus sockets.
DIR="$(mktemp -d /tmp/qx730-system.XXXXXX)"
export QX730_SYSTEM_DIR="$DIR"

show_logs() {
  for f in "$DIR/system.log" "$DIR"/home/root/log/*.log "$DIR"/home/root/log/*.out; do
    [ -f "$f" ] || continue
    echo "--- $f (end)" >&2
    tail -n 25 "$f" >&2
  done
}

fail() {
  echo "system check FAILED: $*" >&2
  "$RUN" down "$BUILD" >&2 || true
  show_logs
  echo "the tree is kept for a look: $DIR" >&2
  exit 1
}

# "service <name> <pid> <lock file or -> <log>" lines of the state file.
services() { grep '^service ' "$DIR/system.state"; }

"$RUN" up "$BUILD" || fail "the system did not come up"
[ "$(services | wc -l)" -eq 6 ] || fail "expected six services in $DIR/system.state"

# One request through the bus to uart port 1, answered by the simulated UPS.
reply="$(. "$DIR/system.env" && "$BUILD/testing/system/qx_uart_ask" 1 'QMD\r' 48 30)" \
  || fail "no answer from uart port 1: $reply"
echo "$reply"
case "$reply" in
  *"reply 48 bytes: ("*QN3-30K*) ;;
  *) fail "not the simulated UPS's QMD reply: $reply" ;;
esac
grep -q 'upssim: QMD -> 48 bytes' "$DIR/home/root/log/upssim.out" || fail "the simulated UPS did not see the request"

# And one that a device module makes: dev_host's discharge tester polls its simulated
# tester on port 2 through uart and finds it linked.
linked() { grep -qE '\[43\.1\] link [0-9]+ -> 0$' "$DIR/home/root/log/dev_host.log"; }
for _ in $(seq 240); do
  linked && break
  sleep 0.25
done
linked \
  || fail "dev_host's discharge tester did not reach its device through uart"

while read -r _ name pid _ _; do
  state="$(ps -o stat= -p "$pid" 2>/dev/null || true)"
  [ -n "$state" ] && [ "${state:0:1}" != Z ] || fail "$name (pid $pid) is not running"
done < <(services)
echo "every service runs"

"$RUN" down "$BUILD" || fail "the stop was not clean"
while read -r _ name pid lock _; do
  ! kill -0 "$pid" 2>/dev/null || fail "$name (pid $pid) is still there after the stop"
  if [ "$lock" != - ]; then
    [ -e "$lock" ] || fail "$name's lock file $lock is missing"
    flock -n "$lock" true || fail "$name's lock $lock is still held"
  fi
done < <(services)
echo "every service gone, its locks free"
rm -rf "$DIR"
echo "system check passed"
