#!/usr/bin/env bash
# uart_ask_args_test.sh <qx_uart_ask>
# The client's arguments: every bad one, a port that uart does not serve included, is
# refused at once with the usage line and exit status 2, before the bus is touched; the
# first and the last port uart serves get as far as asking it. The bus directory is a
# private one with nothing behind it, so an accepted request waits its WAIT_S for nothing.
set -uo pipefail

[ $# -eq 1 ] || { echo "usage: $0 <qx_uart_ask>" >&2; exit 2; }
ASK="$1"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/qx730-uart-ask.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
export QX730_BUS_DIR="$WORK/bus"
mkdir -m 0700 "$QX730_BUS_DIR"

TOOL="$ASK"
source "$(dirname "${BASH_SOURCE[0]}")/tool_test_lib.sh"

usage_re='^usage: .*qx_uart_ask PORT REQUEST \[EXPECT_LEN \[WAIT_S\]\]  \(PORT 1\.\.19, '
# One byte more than a request holds.
long_request="$(printf 'A%.0s' $(seq 1 4097))"
# Each case: the arguments separated by "|" (an empty one stays an argument).
refused_cases=(
  "20|QMD\\r" "21|QMD\\r" "0|QMD\\r" "-1|QMD\\r" "x|QMD\\r" "|QMD\\r" "1x|QMD\\r" "99999999999999999999|QMD\\r"
  "1|QMD\\q" "1|\\x4" "1|$long_request" "1|QMD\\r|-1" "1|QMD\\r|1025" "1|QMD\\r|abc" "1|QMD\\r|48|0" "1|QMD\\r|48|601"
  "1" "1|QMD\\r|48|1|extra"
)
for c in "${refused_cases[@]}"; do
  IFS='|' read -r -a args <<<"$c"
  # A bad argument is refused before any wait: below the default 15 s for a reply. The
  # bound leaves room for the start of a sanitized build on a loaded host (seconds).
  run 10 "${args[@]}"
  what="qx_uart_ask ${c:0:40}"
  [ "$status" -eq 2 ] || fail "$what: exit status $status, not 2 (124: still waiting after 10 s)"
  [ -z "$out" ] || fail "$what: standard output: $out"
  grep -qE -- "$usage_re" <<<"$err" || fail "$what: standard error is not the usage: $err"
done
run 10
[ "$status" -eq 2 ] && grep -qE -- "$usage_re" <<<"$err" || fail "no arguments: status $status, $err"

# The ports uart serves are asked; nothing answers on this bus.
for port in 1 19; do
  run 20 "$port" 'QMD\r' 48 1
  [ "$status" -eq 2 ] || fail "port $port: exit status $status, not 2"
  [ "$err" = "no reply from uart port $port within 1 s" ] || fail "port $port: standard error: $err"
done

[ "$failures" -eq 0 ] || exit 1
echo "qx_uart_ask arguments checked"
