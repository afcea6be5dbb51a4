#!/usr/bin/env bash
# The whole system on this host, as the test command runs it:
# - run-system.sh refuses bad arguments before it makes anything, a tree path that the
#   keeper cannot take among them;
# - during the start, "status" and "env" say so, name the programs started so far and
#   fail; Ctrl-C then stops what was started, however this check was launched; so does a
#   program that ends during the start (which fails it), and "up" giving up its wait;
# - up; one uart exchange answered through the bus by the simulated UPS and one that
#   dev_host's device module makes; the tools against the running system (devpoint_dump
#   shows the hosted discharge tester with its live link value, kvstore_put sets the reset
#   input that monitor reports); every program runs and "status" says so;
# - a program of the system killed (the MariaDB server, then a service crashing): "status"
#   names it ENDED and where its end is told, and fails; the keeper has reaped and logged
#   it; "down" says it had ended and still stops the rest cleanly: every service gone and
#   its locks free;
# - the keeper killed: "status" and "down" name what it left, "down" removes it.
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
# environment | arguments | what the error says; ";" separates the words of the first two.
# Relative paths land in the empty directory the cases run in, where nothing may appear.
long_tree="$SCRATCH/$(printf 'x%.0s' $(seq 90))"
while IFS='|' read -r vars args want; do
  IFS=';' read -ra envv <<<"$vars"
  IFS=';' read -ra argv <<<"$args"
  st=0
  out="$(cd "$SCRATCH" && env -u QX730_SYSTEM_DIR "${envv[@]}" "$RUN" "${argv[@]}" 2>&1)" || st=$?
  [ "$st" -ne 0 ] || fail "$vars run-system.sh $args: exit status 0"
  [ -z "$(ls -A "$SCRATCH")" ] || fail "$vars run-system.sh $args made $(ls -A "$SCRATCH")"
  [[ "$out" == *"$want"* ]] || fail "$vars run-system.sh $args: no \"$want\" in: $out"
done <<EOF
|bogus;some/dir|unknown action: bogus
|up;extra1;extra2|one build directory only, not both extra1 and extra2
|up;missing;--prefix;no/such/prefix|no such prefix: no/such/prefix
|status;missing|no build directory missing
|env;missing|no build directory missing
|down;missing|no build directory missing
|status;missing;--prefix;some/prefix|--prefix goes with up only
QX730_SYSTEM_DIR=my tree|up;$BUILD|the unit tree $SCRATCH/my tree: use a path of letters, digits and "/_-." only
|up;my build|the unit tree $SCRATCH/my build/system: use a path of letters
QX730_SYSTEM_DIR=$long_tree|up;$BUILD|is too long for its bus sockets
QX_UP_TIMEOUT=soon|up;$BUILD|QX_UP_TIMEOUT is a number of seconds
EOF
# A build directory without a tree: nothing runs there, and no tree is made.
st=0
out="$(QX730_SYSTEM_DIR="$SCRATCH/tree" "$RUN" status "$BUILD")" || st=$?
[ "$st" -eq 1 ] && [[ "$out" == *"never started there"* ]] || fail "status without a tree: $st, $out"
QX730_SYSTEM_DIR="$SCRATCH/tree" "$RUN" down "$BUILD" >/dev/null || fail "down without a tree failed"
[ ! -e "$SCRATCH/tree" ] || fail "status or down made the tree $SCRATCH/tree"
echo "bad arguments refused, nothing made"

# ---- during the start; Ctrl-C ------------------------------------------------------------
# "up" in a process group of its own, as a terminal's job; the interrupt goes to the whole
# group, as Ctrl-C does, once the keeper has begun the start. A job that a script sends
# to the background, and whatever it starts, inherits SIGINT ignored, and a shell cannot
# take back a signal it was started with ignored: "up" gets SIGINT at its default
# disposition, so that this check holds however it was launched. It is launched here
# with SIGINT ignored, as the hardest of those ways.
trap '' INT
set -m
env --default-signal=INT "$RUN" up "$BUILD" >"$DIR/interrupted-up.out" 2>&1 &
upid=$!
set +m
trap - INT
wait_for 120 grep -qs '^helper msgbroker ' "$DIR/system.state" \
  || fail "the keeper did not record the bus broker during the start: $(cat "$DIR/interrupted-up.out")"
for action in status env; do
  st=0
  out="$("$RUN" "$action" "$BUILD" 2>&1)" || st=$?
  [ "$st" -ne 0 ] || fail "$action during the start: exit status 0: $out"
  [[ "$out" == *"the start is under way"* && "$out" == *msgbroker* ]] \
    || fail "$action during the start does not say so with the programs started so far: $out"
done
grep -q '^state starting' "$DIR/system.state" || fail "the start had ended before the Ctrl-C"
kill -INT -- "-$upid"
st=0
wait "$upid" || st=$?
[ "$st" -eq 130 ] || fail "up after Ctrl-C: exit status $st: $(cat "$DIR/interrupted-up.out")"
grep -q 'interrupted: the system was stopped, nothing of it runs' "$DIR/interrupted-up.out" \
  || fail "up after Ctrl-C did not say that it stopped the system: $(cat "$DIR/interrupted-up.out")"
all_gone
echo "status and env during the start said so; Ctrl-C during up stopped what was started"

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

# ---- up gives up its wait ------------------------------------------------------------------
# The MariaDB server alone takes longer to set up than a one-second wait: "up" stops the
# keeper before it reports, and nothing of the system comes up after it.
st=0
QX_UP_TIMEOUT=1 "$RUN" up "$BUILD" >"$DIR/late-up.out" 2>&1 || st=$?
[ "$st" -ne 0 ] || fail "up with a one-second wait succeeded: $(cat "$DIR/late-up.out")"
grep -q "the system did not come up within 1 s and was stopped" "$DIR/late-up.out" \
  || fail "up did not say that it gave up and stopped the start: $(cat "$DIR/late-up.out")"
all_gone
grep -qx 'state failed' "$DIR/system.state" || fail "the keeper did not end with the start failed: $(cat "$DIR/system.state")"
echo "up that gives up its wait stops the start"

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

# The sample scheduled task sends one of the hosted device's commands, and the simulated
# tester answers the start command's register write through uart.
db_conf() { sed -n "s/^$1=//p" "$DIR/home/root/config/db.conf"; }
tasks="$(mariadb --defaults-extra-file=<(printf '[client]\nuser=%s\npassword=%s\n' "$(db_conf user)" "$(db_conf password)") \
  --socket="$(db_conf socket)" -N -B -e 'SELECT dev_type, dev_index, task_type FROM c_schedule_task_v1' "$(db_conf dbname)")" \
  || fail "cannot read the scheduled tasks"
[ -n "$tasks" ] || fail "no scheduled task"
while read -r type index command; do
  (. "$DIR/system.env" && "$BUILD/tools/devpoint_dump/devpoint_dump" "$type" "$index") | grep -q "\] CmdId $command," \
    || fail "the scheduled task's command $command is not a command of device $type.$index"
done <<<"$tasks"
reply="$(. "$DIR/system.env" && "$BUILD/testing/system/qx_uart_ask" 2 '\x01\x10\x00\x00\x00\x02\x04\x00\x04\x00\x3c\xb2\x7f' 8 30)" \
  || fail "the simulated tester did not answer the start command: $reply"
[[ "$reply" == *"reply 8 bytes: "* ]] || fail "not the tester's answer to the start command: $reply"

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

# A service that crashes: its last words are in its output, and the first file that the
# keeper and "status" name for it holds them.
sched="$(awk '$1 == "service" && $2 == "schedule" { print $3 }' "$DIR/system.state")"
kill -SEGV "$sched"
wait_for 10 grep -q "^service schedule $sched .* ended killed by signal 11 at " "$DIR/system.state" \
  || fail "the keeper did not record the end of schedule (pid $sched)"
logged="$(grep "ERROR: schedule (pid $sched) ended: " "$DIR/system.log" || true)"
out="$("$RUN" status "$BUILD" || true)"
for told in "$logged" "$out"; do
  named="$(grep -oE "schedule.*killed by signal 11.*; see \S+" <<<"$told" | sed 's/.*; see //')"
  [ -n "$named" ] && grep -q 'signal 11' "$named" || fail "schedule's crash: \"$named\" does not tell it, in: $told"
done

out="$("$RUN" down "$BUILD")" || fail "the stop was not clean"
echo "$out"
grep -q "^mariadb (pid $db) had already ended at .*: killed by signal 9$" <<<"$out" \
  || fail "down does not say that mariadb had already ended"
grep -q "^everything stopped, every lock free; ended before the stop: mariadb (killed by signal 9 at .*), schedule (killed by signal 11 at " <<<"$out" \
  || fail "down's last line does not name mariadb and schedule"
all_gone
st=0
"$RUN" status "$BUILD" >/dev/null || st=$?
[ "$st" -eq 1 ] || fail "status after down: exit status $st"
echo "every program gone, every lock free"

# ---- the keeper killed ---------------------------------------------------------------------
"$RUN" up "$BUILD" >"$DIR/up-again.out" 2>&1 || fail "the system did not come up again: $(cat "$DIR/up-again.out")"
keeper="$(sed -n 's/^keeper //p' "$DIR/system.state")"
mdb_dir="$(awk '$1 == "helper" && $2 == "mariadb" { sub("/error.log$", "", $5); print $5 }' "$DIR/system.state")"
[ -d "$mdb_dir" ] || fail "no MariaDB directory listed in $DIR/system.state"
kill -KILL "$keeper"
keeper_gone() { ! qx_alive "$keeper"; }
wait_for 10 keeper_gone || fail "the keeper (pid $keeper) outlived SIGKILL"
for action in status down; do
  st=0
  out="$("$RUN" "$action" "$BUILD" 2>&1)" || st=$?
  echo "$out"
  [[ "$out" == *"its keeper ended without a stop"* && "$out" == *"the MariaDB server's directory $mdb_dir"* ]] \
    || fail "$action after the keeper was killed does not name the MariaDB directory $mdb_dir: $out"
  [[ "$out" == *"the tree's watchdog table"* ]] || fail "$action after the keeper was killed does not name the watchdog table: $out"
  shm="$(grep -oE 'shared memory 0x[0-9a-f]+' <<<"$out" | cut -d' ' -f3)"
  sem="$(grep -oE 'semaphore 0x[0-9a-f]+' <<<"$out" | cut -d' ' -f2)"
  case "$action" in
    status) [ "$st" -ne 0 ] || fail "status: exit status 0 though the keeper was killed" ;;
    down) [ "$st" -eq 0 ] || fail "down after the keeper was killed: exit status $st" ;;
  esac
done
[ ! -e "$mdb_dir" ] || fail "down left the MariaDB directory $mdb_dir"
for owner in /tmp/qxmdb.*/owner.pid; do
  [ "$(cat "$owner" 2>/dev/null)" != "$keeper" ] || fail "down left ${owner%/owner.pid} of the killed keeper"
done
! ipcs -m | grep -q "^$shm " && ! ipcs -s | grep -q "^$sem " || fail "down left the watchdog table ($shm, $sem)"
while read -r _ name pid _; do
  ! qx_alive "$pid" || fail "$name (pid $pid) still runs after down"
done < <(programs)
out="$("$RUN" status "$BUILD")" && fail "status after the clearing down: exit status 0"
[[ "$out" == *"down cleared what it left"* ]] || fail "status after the clearing down: $out"
[[ "$("$RUN" down "$BUILD")" == "the system does not run in $DIR" ]] || fail "a second down found something left"
echo "a killed keeper's leftovers named by status and removed by down"
rm -rf "$DIR"
echo "system check passed"
