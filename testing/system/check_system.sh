#!/usr/bin/env bash
# The whole system on this host, as the test command runs it:
# - run-system.sh refuses bad arguments before it makes anything;
# - Ctrl-C during "up" stops what was started, and so does a program that ends during
#   the start (which fails it);
# - up; one uart exchange answered through the bus by the simulated UPS and one that
#   dev_host's device module makes; the tools against the running system (devpoint_dump
#   shows the hosted discharge tester with its live link value, kvstore_put sets the reset
#   input that monitor reports); every program runs and "status" says so;
# - a program of the system killed (the MariaDB server): "status" names it ENDED and
#   fails, the keeper has reaped and logged it, "down" says it had ended and still stops
#   the rest cleanly: every service gone and its locks free.
#   testing/system/check_system.sh <build-dir>
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 <build-dir>" >&2; exit 2; }
BUILD="$(cd "$1" && pwd)"
TOP="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$TOP/scripts/common.sh"
RUN="$TOP/scripts/run-system.sh"
# A tree of its own, with a short path for the bus sockets.
DIR="$(mktemp -d /tmp/qx730-system.XXXXXX)"
export QX730_SYSTEM_DIR="$DIR"
# An empty directory to run the argument checks in.
SCRATCH="$(mktemp -d /tmp/qx730-args.XXXXXX)"
trap 'rm -rf "$SCRATCH"' EXIT

show_logs() {
  for f in "$DIR"/*.out "$DIR/system.log" "$DIR"/home/root/log/*.log "$DIR"/home/root/log/*.out; do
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

# wait_for <seconds> <command...>: true once the command succeeds.
wait_for() {
  local i tries=$(($1 * 4))
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 0.25
  done
  "$@"
}

# "<kind> <name> <pid> <lock file or -> <log> running|ended ..." lines of the state file.
services() { grep '^service ' "$DIR/system.state"; }
programs() { grep -E '^(service|helper) ' "$DIR/system.state"; }
# Every program of the last run and its keeper are gone, every lock is free.
all_gone() {
  local keeper
  keeper="$(sed -n 's/^keeper //p' "$DIR/system.state")"
  ! qx_alive "$keeper" || fail "the keeper (pid $keeper) is still there"
  while read -r _ name pid lock _; do
    ! qx_alive "$pid" || fail "$name (pid $pid) is still there after the stop"
    if [ "$lock" != - ] && [ -e "$lock" ]; then
      flock -n "$lock" true || fail "$name's lock $lock is still held"
    fi
  done < <(programs)
}

# ---- bad arguments: an error, and nothing made --------------------------------------------
# arguments | what the error says
while IFS='|' read -r args want; do
  read -ra argv <<<"$args"
  st=0
  out="$(cd "$SCRATCH" && env -u QX730_SYSTEM_DIR "$RUN" "${argv[@]}" 2>&1)" || st=$?
  [ "$st" -ne 0 ] || fail "run-system.sh $args: exit status 0"
  [ -z "$(ls -A "$SCRATCH")" ] || fail "run-system.sh $args made $(ls -A "$SCRATCH")"
  [[ "$out" == *"$want"* ]] || fail "run-system.sh $args: no \"$want\" in: $out"
done <<'EOF'
bogus some/dir|unknown action: bogus
up extra1 extra2|one build directory only, not both extra1 and extra2
up missing --prefix no/such/prefix|no such prefix: no/such/prefix
status missing|no build directory missing
env missing|no build directory missing
down missing|no build directory missing
status missing --prefix some/prefix|--prefix goes with up only
EOF
# A build directory without a tree: nothing runs there, and no tree is made.
st=0
out="$(QX730_SYSTEM_DIR="$SCRATCH/tree" "$RUN" status "$BUILD")" || st=$?
[ "$st" -eq 1 ] && [[ "$out" == *"never started there"* ]] || fail "status without a tree: $st, $out"
QX730_SYSTEM_DIR="$SCRATCH/tree" "$RUN" down "$BUILD" >/dev/null || fail "down without a tree failed"
[ ! -e "$SCRATCH/tree" ] || fail "status or down made the tree $SCRATCH/tree"
echo "bad arguments refused, nothing made"

# ---- Ctrl-C during up ---------------------------------------------------------------------
# In a process group of its own, as a terminal's job; the interrupt goes to the whole
# group, as Ctrl-C does, once the keeper has begun the start.
set -m
"$RUN" up "$BUILD" >"$DIR/interrupted-up.out" 2>&1 &
upid=$!
set +m
wait_for 120 grep -q '^state starting' "$DIR/system.state" || fail "the keeper did not begin: $(cat "$DIR/interrupted-up.out")"
kill -INT -- "-$upid"
st=0
wait "$upid" || st=$?
[ "$st" -eq 130 ] || fail "up after Ctrl-C: exit status $st: $(cat "$DIR/interrupted-up.out")"
grep -q 'interrupted: the system was stopped, nothing of it runs' "$DIR/interrupted-up.out" \
  || fail "up after Ctrl-C did not say that it stopped the system: $(cat "$DIR/interrupted-up.out")"
all_gone
echo "Ctrl-C during up stopped what was started"

# ---- a program that dies during the start ---------------------------------------------
# The simulated UPS, killed as soon as the keeper has started it (the database server and
# the services still to come): the start fails, and the keeper stops what it had started.
child_of_keeper() {
  local keeper
  keeper="$(sed -n 's/^keeper //p' "$DIR/system.state" 2>/dev/null)"
  [ -n "$keeper" ] && ps -o pid=,args= --ppid "$keeper" | awk -v p="$1" '$2 ~ p { print $1 }'
}
"$RUN" up "$BUILD" >"$DIR/failed-up.out" 2>&1 &
upid=$!
sim=""
for _ in $(seq 600); do
  sim="$(child_of_keeper '/upssim$' || true)"
  [ -z "$sim" ] || break
  sleep 0.05
done
[ -n "$sim" ] || fail "upssim did not start: $(cat "$DIR/failed-up.out")"
kill -KILL "$sim"
st=0
wait "$upid" || st=$?
[ "$st" -ne 0 ] || fail "up succeeded though upssim was killed: $(cat "$DIR/failed-up.out")"
grep -q "ended during the start: upssim (killed by signal 9 at " "$DIR/failed-up.out" \
  || fail "up does not say that upssim ended: $(cat "$DIR/failed-up.out")"
grep -q "everything stopped, every lock free" "$DIR/failed-up.out" || fail "the failed start did not stop cleanly"
all_gone
echo "a program that ends during the start fails it, and the rest is stopped"

# ---- up, and the system at work -----------------------------------------------------------
"$RUN" up "$BUILD" | tee "$DIR/up.out" || fail "the system did not come up"
[ "$(services | wc -l)" -eq 6 ] || fail "expected six services in $DIR/system.state"
for name in msgbroker upssim mariadb; do
  grep -q "^helper $name " "$DIR/system.state" || fail "$name is not listed in $DIR/system.state"
done
st=0
out="$("$RUN" status "$BUILD")" || st=$?
[ "$st" -eq 0 ] || fail "status: exit status $st: $out"
[ "$(grep -c ' running ' <<<"$out")" -eq 9 ] || fail "status does not list nine programs running: $out"

# The closing lines name the tools, and they are there.
for t in devpoint_dump kvstore_put kvstore_keys unpack qx_uart_ask; do
  path="$(sed -n "s|^  \(\S*/$t\)\$|\1|p" "$DIR/up.out")"
  [ -n "$path" ] && [ -x "$path" ] || fail "up does not name a built $t (\"$path\")"
done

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
wait_for 60 linked || fail "dev_host's discharge tester did not reach its device through uart"

# The tools see the hosted tester as the unit's platform holds it, with the live link.
tool() { (. "$DIR/system.env" && "$BUILD/tools/$1/$1" "${@:2}"); }
out="$(tool devpoint_dump dev_list 43)" || fail "devpoint_dump dev_list 43 failed"
grep -qxF '[43.1] devId 1, enable 1, name discharge tester, protocol 0, battery discharge tester, Modbus RTU' \
  <<<"$out" || fail "devpoint_dump dev_list 43 does not list the tester: $out"
out="$(tool devpoint_dump 43 1)" || fail "devpoint_dump 43 1 failed"
echo "$out"
for want in '[43.1] data points num 3, CmdNum 2' $'[43.1][  0][29000] iVal 0, \t\tDefineType 0, communication status' \
  $'[43.1][    1] CmdId 333, ParamNum 0, \tstart discharge' '[43.1] ActiveAlarmNum 0, EventNum 1'; do
  [[ "$out" == *"$want"* ]] || fail "devpoint_dump 43 1 does not show \"$want\""
done
# The reset input, pressed: monitor reports the change.
tool kvstore_put hw:di.33 1 int >/dev/null || fail "kvstore_put hw:di.33 1 int failed"
wait_for 10 grep -q 'RESET 0 -> 1' "$DIR/home/root/log/monitor.log" || fail "monitor did not see the reset input"
echo "the tools see the running system"

while read -r _ name pid _ _; do
  qx_alive "$pid" || fail "$name (pid $pid) is not running"
done < <(programs)
echo "every program runs"

# ---- a program that dies ------------------------------------------------------------------
db="$(awk '$1 == "helper" && $2 == "mariadb" { print $3 }' "$DIR/system.state")"
[ -n "$db" ] || fail "no mariadb in $DIR/system.state"
kill -KILL "$db"
wait_for 10 grep -q "^helper mariadb $db .* ended killed by signal 9 at " "$DIR/system.state" \
  || fail "the keeper did not record the end of mariadb (pid $db)"
[ "$(ps -o stat= -p "$db" 2>/dev/null | cut -c1)" != Z ] || fail "mariadb (pid $db) was left a zombie"
grep -q "ERROR: mariadb (pid $db) ended: killed by signal 9" "$DIR/system.log" || fail "system.log does not say mariadb ended"
st=0
out="$("$RUN" status "$BUILD")" || st=$?
echo "$out"
[ "$st" -ne 0 ] || fail "status: exit status 0 though mariadb ended"
grep -qE "^  mariadb +pid $db +ENDED .*killed by signal 9" <<<"$out" || fail "status does not name mariadb ENDED"
[ "$(grep -c ' running ' <<<"$out")" -eq 8 ] || fail "status does not list the eight others running"

out="$("$RUN" down "$BUILD")" || fail "the stop was not clean"
echo "$out"
grep -q "^mariadb (pid $db) had already ended at .*: killed by signal 9$" <<<"$out" \
  || fail "down does not say that mariadb had already ended"
grep -q "^everything stopped, every lock free; ended before the stop: mariadb (killed by signal 9 at " <<<"$out" \
  || fail "down's last line does not name mariadb"
all_gone
st=0
"$RUN" status "$BUILD" >/dev/null || st=$?
[ "$st" -eq 1 ] || fail "status after down: exit status $st"
echo "every program gone, every lock free"
rm -rf "$DIR"
echo "system check passed"
