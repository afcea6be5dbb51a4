#!/usr/bin/env bash
# The whole system on this host, as the test command runs it:
# - run-system.sh refuses bad arguments before it makes anything, a tree path that the
#   keeper cannot take among them;
# - one start of a tree at a time: an "up" killed in its build leaves the tree free; a
#   second "up" during a start's build is refused at once and changes nothing, "status",
#   "env" and "down" say that the start is under way; an "up" of another tree waits for
#   the build in the shared build directory; only the keeper holds the tree's lock;
# - during the start, "status" and "env" say so, name the programs started so far and
#   fail; Ctrl-C then stops what was started, however this check was launched; so does a
#   program that ends during the start (which fails it), and "up" giving up its wait;
# - up; one uart exchange answered through the bus by the simulated UPS and one that
#   dev_host's device module makes; the tools against the running system (devpoint_dump
#   shows the hosted discharge tester with its live link value, kvstore_put sets the reset
#   input that monitor reports); every program runs and "status" says so;
# - schedule through database faults that end (the run-log table full, the server
#   read-only, a backup lock, each over a task's minute): every command sent once in its
#   minute, every run-log row written once after the fault, nothing dropped or missed;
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
  # The database faults of the schedule section are undone first, and the session that
  # holds the backup lock ended: nothing of them outlives the check.
  [ -z "${FAULTS_ON:-}" ] || end_faults
  # Starts still under way in the background stop what they started.
  [ -z "${GATE:-}" ] || open_gate
  local job
  for job in $(jobs -p); do kill -TERM "$job" 2>/dev/null || true; done
  wait || true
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

# ---- one start of a tree at a time ---------------------------------------------------------
# Starts held in their build part by a cmake in front of the real one: while $GATE/hold is
# there, "cmake --build" writes its pid to $GATE/held.pid and waits for a line on the fifo
# $GATE/go before it builds. release_build lets the held build go on; open_gate also
# holds no more.
GATE="$SCRATCH/gate"
release_build() {
  local held
  held="$(cat "$GATE/held.pid" 2>/dev/null)" || return 0
  rm -f "$GATE/held.pid"
  timeout 10 bash -c 'echo go >"$1"' _ "$GATE/go" || kill -KILL "$held" 2>/dev/null || true
}
open_gate() {
  rm -f "$GATE/hold"
  release_build
}
held_build() { [ -s "$GATE/held.pid" ]; }
# True while the process has the tree's lock file open.
holds_lock() { find "/proc/$1/fd" -lname "$DIR/system.lock" 2>/dev/null | grep -q .; }

# The tree as "up" lays it out and the keeper leaves it, and what the build directory has
# of the system's build: path, kind, size and time of each, and the state and log's texts.
tree_snapshot() {
  { find "$DIR" "$BUILD.system-build.log" "$BUILD/system-build.lock" -path "$DIR/one-start" -prune \
    -o -printf '%p %y %s %T@\n' 2>/dev/null || true; } | sort
  cat "$DIR/system.state" "$DIR/system.log" 2>/dev/null || true
}

# An "up" killed in its build leaves the tree free: the next one takes it and waits only
# for the build that the killed one left running. While that next one is in its own
# build, a second "up" of the tree is refused at once, names it and changes nothing, and
# "status", "env" and "down" say that the start is under way; an "up" of another tree
# waits for the build in the shared build directory (Ctrl-C ends that wait). The first
# then comes up as if alone, its keeper holding the tree's lock and none of its programs.
check_one_start_at_a_time() {
  local out="$DIR/one-start" real a c e other st before t0 pid text waiting name p
  real="$(command -v cmake)"
  mkdir -p "$GATE" "$GATE/bin" "$out"
  mkfifo "$GATE/go"
  cat >"$GATE/bin/cmake" <<HELD
#!/usr/bin/env bash
if [ "\$1" = --build ] && [ -e "$GATE/hold" ]; then
  exec 3<>"$GATE/go"
  echo \$\$ >"$GATE/held.pid.new" && mv "$GATE/held.pid.new" "$GATE/held.pid"
  read -r -t 120 -u 3 _ || exit 1
  exec 3<&-
fi
exec "$real" "\$@"
HELD
  chmod +x "$GATE/bin/cmake"
  local held_path="$GATE/bin:$PATH"
  touch "$GATE/hold"

  # kill -9 of an up in its build: its build goes on, the tree is free.
  PATH="$held_path" "$RUN" up "$BUILD" >"$out/killed-up.out" 2>&1 &
  c=$!
  wait_for 120 held_build || fail "the up to kill did not reach its build: $(cat "$out/killed-up.out")"
  kill -KILL "$c"
  { wait "$c"; } 2>/dev/null || true  # the shell's "Killed" notice is no finding of the check
  PATH="$held_path" "$RUN" up "$BUILD" >"$out/first-up.out" 2>&1 &
  a=$!
  waiting="=== waiting for the build under way in $BUILD (run-system.sh up for the tree $DIR"
  wait_for 60 grep -qF "$waiting, pid $c, which has ended while its build goes on)" "$out/first-up.out" \
    || fail "the up after a killed one does not wait for the build it left: $(cat "$out/first-up.out")"
  release_build
  wait_for 120 held_build || fail "the up after a killed one did not reach its own build: $(cat "$out/first-up.out")"
  before="$(tree_snapshot)"

  t0=$SECONDS
  st=0
  PATH="$held_path" timeout -k 5 60 "$RUN" up "$BUILD" >"$out/second-up.out" 2>&1 || st=$?
  [ "$st" -ne 124 ] && [ "$st" -ne 137 ] \
    || fail "a second up during the first one's build did not end within 60 s: $(cat "$out/second-up.out")"
  [ "$st" -eq 1 ] || fail "a second up during the first one's build: exit status $st: $(cat "$out/second-up.out")"
  [ $((SECONDS - t0)) -le 15 ] || fail "a second up took $((SECONDS - t0)) s to refuse"
  grep -qF "ERROR: the start is under way in $DIR (run-system.sh up, pid $a): one start of a tree at a time" \
    "$out/second-up.out" || fail "a second up does not name the start under way: $(cat "$out/second-up.out")"
  for action in status env down; do
    st=0
    text="$("$RUN" "$action" "$BUILD" 2>&1)" || st=$?
    [ "$st" -eq 1 ] || fail "$action during the build of up: exit status $st: $text"
    [[ "$text" == *"the start is under way in $DIR (run-system.sh up, pid $a)"* ]] \
      || fail "$action during the build of up does not say that the start is under way: $text"
  done
  [ "$(tree_snapshot)" = "$before" ] \
    || fail "a second up, status, env or down during the build changed the tree: $(diff <(echo "$before") <(tree_snapshot))"
  qx_alive "$a" && held_build || fail "the first up did not wait in its build"

  # Another tree on the same build directory: its start waits for the build, and Ctrl-C
  # ends it there with nothing of its system started.
  other="$(mktemp -d /tmp/qx730-other.XXXXXX)"
  trap '' INT
  set -m
  QX730_SYSTEM_DIR="$other" env --default-signal=INT "$RUN" up "$BUILD" >"$out/other-up.out" 2>&1 &
  e=$!
  set +m
  trap - INT
  wait_for 60 grep -qF "$waiting, pid $a)" "$out/other-up.out" \
    || fail "an up of another tree does not wait for the build: $(cat "$out/other-up.out")"
  kill -INT -- "-$e"
  st=0
  wait "$e" || st=$?
  [ "$st" -eq 130 ] && grep -q 'interrupted: nothing of the system was started' "$out/other-up.out" \
    || fail "Ctrl-C of an up waiting for the build: exit status $st: $(cat "$out/other-up.out")"
  [ ! -e "$other/system.state" ] || fail "the interrupted up of another tree started something: $(cat "$other/system.state")"
  rm -rf "$other"

  open_gate
  st=0
  wait "$a" || st=$?
  [ "$st" -eq 0 ] || fail "the first up did not come up: exit status $st: $(cat "$out/first-up.out")"
  grep -q "QX730 system up in $DIR" "$out/first-up.out" || fail "the first up does not say that the system is up"
  "$RUN" status "$BUILD" >/dev/null || fail "status after the first up: exit status $?"
  pid="$(sed -n 's/^keeper //p' "$DIR/system.state")"
  holds_lock "$pid" || fail "the keeper (pid $pid) does not hold the tree's lock"
  while read -r _ name p _; do
    ! holds_lock "$p" || fail "$name (pid $p) holds the tree's lock"
  done < <(programs)
  st=0
  text="$("$RUN" up "$BUILD" 2>&1)" || st=$?
  [ "$st" -eq 1 ] && [[ "$text" == *"the system already runs in $DIR (keeper pid $pid)"* ]] \
    || fail "up while the system runs: exit status $st: $text"
  "$RUN" down "$BUILD" >"$out/down.out" || fail "the stop was not clean: $(cat "$out/down.out")"
  all_gone
  echo "one start of a tree at a time: an up killed in its build blocked nothing; a second up refused at once;"
  echo "  status, env and down said that the start is under way; another tree's up waited for the build"
}
check_one_start_at_a_time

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

# ---- schedule under database faults that end ------------------------------------------------
# Three one-time tasks of the hosted tester's stop command, due at the minutes M, M+1 and
# M+2 of schedule's local time, each meeting a fault of the running system's MariaDB
# that ends, made by the server's root (the service's user cannot lift any of them):
# - M: the run-log table "full" (a trigger answers 1114 while the check's flag row
#   exists) from before M until M+0:30;
# - M+1: the server read-only from M+0:40 to M+1:40;
# - M+2: a backup lock (FLUSH TABLES WITH READ LOCK held by another session) from M+1:50
#   until M+3:00. The third task is made known (notice 234) only under the lock, so that
#   the pass that loads it meets the lock with a write before the task is due, as a task
#   changed during a backup does.
# Each command goes out once, in its own minute; each run-log row lands exactly once,
# after its fault has ended; nothing is dropped, given up or missed, and schedule runs on
# under its first pid. The trigger, the flag, the lock and read-only are undone however
# the check ends.
FAULTS_ON=""     # set while something of the faults may be in place
FAULT_DB=()      # the mariadb client as the server's root, in the service's database
LOCK_PID=""      # the session that holds the backup lock
LOCK_CONN=""     # its connection id
LISTEN_PID=""    # the listener to the devices' commands on the control bus

# The server's administrator, as the keeper's MariaDB fixture makes it: root by its socket
# when this runs as root, else the user this runs as.
fault_sql() { timeout 20 "${FAULT_DB[@]}" -e "$1"; }

end_faults() {
  [ -n "$FAULTS_ON" ] || return 0
  FAULTS_ON=""
  [ -z "$LISTEN_PID" ] || { kill -TERM "$LISTEN_PID" 2>/dev/null || true; wait "$LISTEN_PID" 2>/dev/null || true; }
  LISTEN_PID=""
  if [ -n "$LOCK_PID" ]; then
    [ -z "$LOCK_CONN" ] || fault_sql "KILL $LOCK_CONN" >/dev/null 2>&1 || true
    kill -TERM "$LOCK_PID" 2>/dev/null || true
    wait "$LOCK_PID" 2>/dev/null || true
    LOCK_PID=""
  fi
  fault_sql "SET GLOBAL read_only = 0; DROP TRIGGER IF EXISTS qx_check_table_full; DROP TABLE IF EXISTS qx_check_fault" \
    >/dev/null 2>&1 || echo "WARNING: the check's faults could not all be undone on the database" >&2
}

check_schedule_under_faults() {
  local sock dbname user admin sched now m i k out problems=() log_at zone=()
  sock="$(db_conf socket)" dbname="$(db_conf dbname)" user="$(db_conf user)"
  admin="$( [ "$(id -u)" -eq 0 ] && echo root || id -un)"
  FAULT_DB=(mariadb --no-defaults --socket="$sock" --user="$admin" --connect-timeout=5 -N -B "$dbname")
  # The service's own user, for the checks that a fault holds for it.
  as_service() {
    timeout 20 mariadb --defaults-extra-file=<(printf '[client]\nuser=%s\npassword=%s\n' "$user" "$(db_conf password)") \
      --socket="$sock" --connect-timeout=5 -N -B -e "$1" "$dbname" 2>&1
  }
  sched="$(awk '$1 == "service" && $2 == "schedule" { print $3 }' "$DIR/system.state")"
  # Times as schedule reads its tasks' texts and stamps its run-log rows: in its own time
  # zone, which the listener below takes too.
  out="$(tr '\0' '\n' <"/proc/$sched/environ")" || fail "cannot read the environment of schedule (pid $sched)"
  if grep -q '^TZ=' <<<"$out"; then zone=(env "$(grep '^TZ=' <<<"$out")"); else zone=(env -u TZ); fi
  local_time() { "${zone[@]}" date -d "@$1" "+$2"; }
  # sleep_until <epoch second> <step>; fails when the plan is more than 10 s behind at
  # that step: a fault must be in place before the minute it is laid over.
  sleep_until() {
    local left=$(($1 - $(date +%s)))
    [ "$left" -ge -10 ] || fail "the fault plan fell $((-left)) s behind at $2"
    [ "$left" -le 0 ] || sleep "$left"
  }
  local slog="$DIR/home/root/log/schedule.log" bus="$BUILD/testing/system/qx_ctrl_bus" seen="$SCRATCH/commands.out"
  log_at=$(($(stat -c %s "$slog") + 1))
  since() { tail -c "+$2" "$1"; }

  # The service's user cannot write through read-only: it holds neither SUPER nor
  # READ_ONLY ADMIN (checked again on the server below).
  local grants
  grants="$(fault_sql "SHOW GRANTS FOR '$user'@'localhost'")" || fail "cannot read the grants of $user"
  ! grep -qE 'SUPER|READ_ONLY ADMIN|ALL PRIVILEGES ON \*\.\*' <<<"$grants" \
    || fail "the service's user $user may write through read-only: $grants"

  FAULTS_ON=yes
  fault_sql "CREATE TABLE qx_check_fault (flag INT PRIMARY KEY)" || fail "cannot make the check's flag table"
  timeout 20 "${FAULT_DB[@]}" <<'SQL' || fail "cannot make the table-full trigger"
DELIMITER //
CREATE TRIGGER qx_check_table_full BEFORE INSERT ON d_run_log FOR EACH ROW
BEGIN
  IF EXISTS (SELECT 1 FROM qx_check_fault) THEN
    SIGNAL SQLSTATE 'HY000' SET MYSQL_ERRNO = 1114, MESSAGE_TEXT = 'The table ''d_run_log'' is full';
  END IF;
END//
SQL

  # M: the first minute that leaves time for the load of the tasks.
  now=$(date +%s)
  m=$(((now + 25 + 59) / 60 * 60))
  task_row() {  # <id> <epoch of its minute>
    echo "($1, 'fault check $1', 1, 43, 1, 1, 0, 0, '', '$(local_time "$2" %F)', 4, '', '$(local_time "$2" %H:%M)', 0, 334, 'fault-check-$1', '', 'discharge tester')"
  }
  fault_sql "INSERT INTO c_schedule_task_v1 VALUES $(task_row 901 $m), $(task_row 902 $((m + 60)))" \
    || fail "cannot add the fault check's tasks"
  # What goes to the devices on the control bus, from now until after the checks.
  (. "$DIR/system.env" && exec "${zone[@]}" "$bus" listen 334 $((m + 330 - now))) >"$seen" 2>&1 &
  LISTEN_PID=$!
  wait_for 10 grep -qx listening "$seen" || fail "no listener on the control bus: $(cat "$seen")"
  (. "$DIR/system.env" && "$bus" notice 234) || fail "notice 234 not sent"
  loaded() {
    [ "$(fault_sql "SELECT COUNT(*) FROM c_schedule_task_v1 WHERE (id = 901 AND next_execute_time = '$(local_time $m '%F %T')') OR (id = 902 AND next_execute_time = '$(local_time $((m + 60)) '%F %T')')")" = 2 ]
  }
  wait_for $((m - $(date +%s) - 3)) loaded || fail "schedule did not load the fault check's tasks before their minute: $(fault_sql 'SELECT id, next_execute_time FROM c_schedule_task_v1')"

  # The table full, for the service too.
  fault_sql "INSERT INTO qx_check_fault VALUES (1)" || fail "cannot set the table-full flag"
  out="$(as_service "START TRANSACTION; INSERT INTO d_run_log (log_time, log_type, operator, content) VALUES ('', 0, '', 'probe'); ROLLBACK")" \
    && fail "the table-full trigger let the service's user insert: $out"
  [[ "$out" == *"ERROR 1114"* ]] || fail "the table-full trigger does not answer 1114: $out"
  echo "table full (1114 on d_run_log) from before $(local_time $m %T) to $(local_time $((m + 30)) %T)"
  sleep_until $((m + 30)) "the end of the table-full fault"
  fault_sql "DELETE FROM qx_check_fault" || fail "cannot remove the table-full flag"

  sleep_until $((m + 40)) "the start of read-only"
  fault_sql "SET GLOBAL read_only = 1" || fail "cannot make the server read-only"
  out="$(as_service "DELETE FROM qx_check_fault WHERE flag = -1")" && fail "the service's user writes while the server is read-only"
  [[ "$out" == *"ERROR 1290"* ]] || fail "read-only does not answer the service's user 1290: $out"
  echo "server read-only from $(local_time $((m + 40)) %T) to $(local_time $((m + 100)) %T)"
  sleep_until $((m + 100)) "the end of read-only"
  fault_sql "SET GLOBAL read_only = 0" || fail "cannot make the server writable again"

  sleep_until $((m + 103)) "the third task"
  fault_sql "INSERT INTO c_schedule_task_v1 VALUES $(task_row 903 $((m + 120)))" || fail "cannot add the third task"
  sleep_until $((m + 110)) "the backup lock"
  local held=$((m + 180 - $(date +%s)))
  timeout -k 5 $((held + 30)) "${FAULT_DB[@]}" --unbuffered \
    -e "SELECT CONNECTION_ID(); FLUSH TABLES WITH READ LOCK; SELECT 'locked'; SELECT SLEEP($held); UNLOCK TABLES" \
    >"$SCRATCH/backup-lock.out" 2>&1 &
  LOCK_PID=$!
  wait_for 10 grep -qx locked "$SCRATCH/backup-lock.out" || fail "no backup lock: $(cat "$SCRATCH/backup-lock.out")"
  LOCK_CONN="$(head -n 1 "$SCRATCH/backup-lock.out")"
  echo "backup lock (FLUSH TABLES WITH READ LOCK) from $(local_time "$((m + 110))" %T) to $(local_time $((m + 180)) %T)"
  sleep_until $((m + 113)) "the notice under the backup lock"
  (. "$DIR/system.env" && "$bus" notice 234) || fail "notice 234 not sent"
  # The lock ends with its session's sleep.
  i=0
  wait "$LOCK_PID" || i=$?
  LOCK_PID="" LOCK_CONN=""
  [ "$i" -eq 0 ] || fail "the backup lock's session ended with status $i: $(cat "$SCRATCH/backup-lock.out")"

  # Every kept write lands after the faults; then one more pass adds nothing.
  rows() {  # <epoch of the minute>: run-log rows of the stop command logged in it
    fault_sql "SELECT COUNT(*) FROM d_run_log WHERE content = 'stop discharge' AND log_time LIKE '$(local_time "$1" '%F %H:%M'):%'"
  }
  settled() {
    [ "$(fault_sql "SELECT COUNT(*) FROM d_run_log WHERE content = 'stop discharge'")" -ge 3 ] \
      && [ "$(fault_sql "SELECT COUNT(*) FROM c_schedule_task_v1 WHERE id IN (901, 902, 903) AND next_execute_time = ''")" = 3 ]
  }
  wait_for 30 settled || true
  sleep 11
  for k in 0 1 2; do
    local at=$((m + 60 * k)) id=$((901 + k)) due minute sent got
    due="task $id (due $(local_time $at %T))" minute="$(local_time $at '%F %H:%M'):"
    # Its command as the device framework gets it, stamped with the local time it came.
    sent="$(grep -F "CtrlType 1, dev 43.1, CmdID 334, Param1 2, Param3 fault-check-$id" "$seen" || true)"
    got="$(grep -c . <<<"$sent" || true)"
    [ "$got" -eq 1 ] || problems+=("$due: its command was sent $got times, not once")
    [ -z "$sent" ] || [[ "$sent" == "$minute"* ]] || problems+=("$due was sent outside its minute: $sent")
    got="$(rows $at)"
    [ "$got" = 1 ] || problems+=("$due: $got run-log rows, not 1")
  done
  i="$(fault_sql "SELECT COUNT(*) FROM d_run_log WHERE content = 'stop discharge'")"
  [ "$i" = 3 ] || problems+=("$i run-log rows of the stop command in all, not 3")
  out="$(fault_sql "SELECT id, next_execute_time FROM c_schedule_task_v1 WHERE id IN (901, 902, 903) AND next_execute_time <> ''")"
  [ -z "$out" ] || problems+=("next times not cleared after the runs: $out")
  out="$(since "$slog" "$log_at" | grep -E 'dropped|given up|missed' || true)"
  [ -z "$out" ] || problems+=("schedule.log: $out")
  grep -q "^service schedule $sched .* running$" "$DIR/system.state" && qx_alive "$sched" \
    || problems+=("schedule (pid $sched) did not run through the faults: $(grep '^service schedule ' "$DIR/system.state")")
  end_faults
  if [ ${#problems[@]} -gt 0 ]; then
    since "$slog" "$log_at" | tail -n 60 >&2
    fail "schedule under database faults that end:$(printf '\n  %s' "${problems[@]}")"
  fi
  echo "schedule through a full table, a read-only server and a backup lock: every command sent once in its"
  echo "  minute, every run-log row written once after the fault ended, nothing dropped or missed"
}
check_schedule_under_faults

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
# Other test processes on the host sweep a MariaDB directory whose owner has died (the
# fixture's clean-up after a crashed test) and would take the killed keeper's before
# status and down look. Its owner mark goes while the keeper still runs: a sweep leaves a
# fresh directory without one alone for ten minutes, and status and down find a listed
# server's directory through the state file, not through the mark.
mv "$mdb_dir/owner.pid" "$SCRATCH/mariadb-owner.pid" || fail "cannot take the owner mark of $mdb_dir"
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
  # A look at a process that has ended finds it gone, silently.
  [[ "$out" != *"No such file or directory"* ]] || fail "$action after the keeper was killed: an error of the shell: $out"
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
