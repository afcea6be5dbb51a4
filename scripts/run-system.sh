#!/usr/bin/env bash
# The whole system on this host against simulated devices: a private MariaDB server with
# the tables the services read, the bus broker, simulated serial devices on
# pseudo-terminals, the unit tree with every service's configuration, the five services
# (uart, serial_bridge, schedule, db_guard, monitor) and dev_host.
#
#   scripts/run-system.sh up     [build-dir] [--prefix INSTALL_PREFIX]
#   scripts/run-system.sh status [build-dir]   (exit 0 only while every program runs)
#   scripts/run-system.sh env    [build-dir]   (export lines for the tools: eval "$(...)")
#   scripts/run-system.sh down   [build-dir]
#
# QX_UP_TIMEOUT: the seconds "up" waits for the start (default 300) before it stops it.
#
# build-dir defaults to build/normal (configured and built as far as needed by "up", which
# also builds the maintenance tools and the bus client qx_uart_ask); --prefix takes the
# services, dev_host, the device modules and the broker from an install prefix instead.
# The unit tree is $QX730_SYSTEM_DIR, default <build-dir>/system. Only "up" creates
# directories, and only once its arguments are known good. One start of a tree at a time:
# a second "up" of a tree whose start is under way or whose system runs is refused; one
# of another tree that needs the same build directory waits for the build under way there.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

USAGE="usage: $0 up|status|env|down [build-dir] [--prefix INSTALL_PREFIX]   (--prefix with up only)"
usage() {
  [ $# -eq 0 ] || echo "ERROR: $*" >&2
  echo "$USAGE" >&2
  exit 2
}

# Built by "up" beside the keeper (which builds everything it starts): the tools and the
# bus client used against the running system. Paths under the build directory.
TOOLS=(tools/devpoint_dump/devpoint_dump tools/kvstore_put/kvstore_put tools/kvstore_keys/kvstore_keys
       tools/unpack/unpack testing/system/qx_uart_ask)

# ---- arguments: all checked before anything is made -------------------------------------
[ $# -ge 1 ] || usage
ACTION="$1"
shift
case "$ACTION" in
  up | status | env | down) ;;
  -h | --help | help) echo "$USAGE"; exit 0 ;;
  *) usage "unknown action: $ACTION" ;;
esac
BUILD_ARG=""
PREFIX_ARG=""
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix)
      [ $# -ge 2 ] && [ -n "$2" ] || usage "--prefix needs a directory"
      [ -z "$PREFIX_ARG" ] || usage "--prefix given twice"
      PREFIX_ARG="$2"
      shift 2
      ;;
    -*) usage "unknown option: $1" ;;
    "") usage "empty build directory" ;;
    *)
      [ -z "$BUILD_ARG" ] || usage "one build directory only, not both $BUILD_ARG and $1"
      BUILD_ARG="$1"
      shift
      ;;
  esac
done
[ -z "$PREFIX_ARG" ] || [ "$ACTION" = up ] || usage "--prefix goes with up only"
UP_TIMEOUT="${QX_UP_TIMEOUT:-300}"
[[ "$UP_TIMEOUT" =~ ^[1-9][0-9]{0,5}$ ]] || usage "QX_UP_TIMEOUT is a number of seconds, not \"$UP_TIMEOUT\""

BUILD="${BUILD_ARG:-$QX_TOP/build/normal}"
# The tree's path goes into configuration files and the tools' environment, and its bus
# sockets must fit into a socket name: the keeper takes plain, short paths only. Checked
# here on the path as it will be, before anything is made.
absolute() {
  if [ -d "$1" ]; then (cd "$1" && pwd -P); else case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; fi
}
TREE_PATH="$(absolute "${QX730_SYSTEM_DIR:-$(absolute "$BUILD")/system}")"
[[ "$TREE_PATH" =~ ^[A-Za-z0-9/_.-]+$ ]] \
  || usage "the unit tree $TREE_PATH: use a path of letters, digits and \"/_-.\" only (QX730_SYSTEM_DIR names the tree, default <build-dir>/system)"
[ ${#TREE_PATH} -le 80 ] \
  || usage "the unit tree $TREE_PATH is too long for its bus sockets (at most 80 characters; QX730_SYSTEM_DIR names the tree)"
PREFIX=""
if [ "$ACTION" = up ]; then
  if [ -n "$PREFIX_ARG" ]; then
    [ -d "$PREFIX_ARG" ] || die "no such prefix: $PREFIX_ARG"
    PREFIX="$(cd "$PREFIX_ARG" && pwd)"
  fi
  mkdir -p "$BUILD"
elif [ ! -d "$BUILD" ]; then
  die "no build directory $BUILD (\"$0 up${BUILD_ARG:+ $BUILD_ARG}\" makes and builds one)"
fi
BUILD="$(cd "$BUILD" && pwd)"
DIR="${QX730_SYSTEM_DIR:-$BUILD/system}"
[ "$ACTION" != up ] || mkdir -p "$DIR"
[ ! -d "$DIR" ] || DIR="$(cd "$DIR" && pwd)"
KEEPER="$BUILD/testing/system/qx_system"
STATE="$DIR/system.state"
LOCK="$DIR/system.lock"               # the tree's: kept by the keeper's fresh layout

# ---- helpers -------------------------------------------------------------------------------
state() { sed -n 's/^state //p' "$STATE" 2>/dev/null || true; }
failure() { sed -n 's/^failure //p' "$STATE" 2>/dev/null || true; }

# proc_words <pid> <file> <separator>: a NUL-separated file of /proc/<pid> (cmdline,
# environ) with <separator> between its words; nothing, and silently, when the process has
# ended, also between a look that found it and the read.
proc_words() { tr '\0' "$3" 2>/dev/null <"/proc/$1/$2" || true; }

# The keeper of this tree, when it runs: its pid, checked against its command line so
# that a stale state file never names another process.
keeper_pid() {
  local pid
  pid="$(sed -n 's/^keeper //p' "$STATE" 2>/dev/null || true)"
  [ -n "$pid" ] || return 1
  proc_words "$pid" cmdline ' ' | grep -qF -- "qx_system --dir $DIR " || return 1
  echo "$pid"
}

# wait_gone <pid> <seconds>: true once the process has ended.
wait_gone() {
  local i
  for ((i = 0; i < $2 * 4; i++)); do
    qx_alive "$1" || return 0
    sleep 0.25
  done
  ! qx_alive "$1"
}

# "msgbroker, upssim, ..." of the programs the state file lists, or "none yet".
programs_listed() {
  awk '$1 == "service" || $1 == "helper" { printf "%s%s", sep, $2; sep = ", " } END { if (!sep) printf "none yet" }' \
    "$STATE" 2>/dev/null || true
}

# ---- what a keeper that was killed left -------------------------------------------------------
# Its programs die with it, but a program that outlived it, its MariaDB server's directory
# (under /tmp, some 90 MB) and the tree's watchdog table stay until they are removed.
# The keeper's last state names no end: it never stopped.
keeper_lost() {
  case "$(state)" in
    "" | down | failed | failed-unclean | down-failed) return 1 ;;
  esac
  ! grep -q '^cleared ' "$STATE"
}

# A pid of the state file that still runs the program of this tree: its executable has the
# name and its environment the tree, so that a pid used again by another process is
# never taken for it.
tree_program() {
  local exe
  qx_alive "$1" || return 1
  exe="$(readlink "/proc/$1/exe" 2>/dev/null)" || return 1
  [[ "${exe##*/}" == "$2"* ]] || return 1
  proc_words "$1" environ '\n' | grep -qxF "QX730_ROOT=$DIR"
}

# System V key of ftok(path, id), as the watchdog table takes it.
ipc_key() {
  local dev ino
  read -r dev ino < <(stat -c '%d %i' "$1")
  printf '0x%08x' $(((($2 & 0xff) << 24) | ((dev & 0xff) << 16) | (ino & 0xffff)))
}

LEFT_PIDS=()  # "pid name"
LEFT_DIRS=()
LEFT_SHM="" LEFT_SEM=""
find_leftovers() {
  local keeper kind name p log d
  keeper="$(sed -n 's/^keeper //p' "$STATE")"
  while read -r kind name p _ log _; do
    [ "$kind" = service ] || [ "$kind" = helper ] || continue
    ! tree_program "$p" "$name" || LEFT_PIDS+=("$p $name")
    # The server's directory, as the keeper listed it.
    if [ "$name" = mariadb ] && [[ "$log" == /tmp/qxmdb.*/error.log ]] && [ -d "${log%/error.log}" ]; then
      LEFT_DIRS+=("${log%/error.log}")
    fi
  done <"$STATE"
  # A server still being set up is not listed yet: its directory names its owner.
  if [ -n "$keeper" ] && ! kill -0 "$keeper" 2>/dev/null; then
    for d in /tmp/qxmdb.*; do
      [ -d "$d" ] && [ "$(cat "$d/owner.pid" 2>/dev/null)" = "$keeper" ] || continue
      [[ " ${LEFT_DIRS[*]-} " == *" $d "* ]] || LEFT_DIRS+=("$d")
    done
  fi
  # The key is the platform's: made from the path's inode, so that another table may
  # share it. A table that a process still has attached is never taken for the tree's.
  if [ -d "$DIR/dev" ]; then
    local key attached
    key="$(ipc_key "$DIR/dev" $((0x62)))"  # 'b'
    attached="$(ipcs -m | awk -v k="$key" '$1 == k { print $6 }')"
    [ "$attached" != 0 ] || LEFT_SHM="$key"
    key="$(ipc_key "$DIR/dev" 0)"
    [ -n "$attached" ] && [ "$attached" != 0 ] || ! ipcs -s | awk -v k="$key" '$1 == k { f = 1 } END { exit !f }' \
      || LEFT_SEM="$key"
  fi
}

# <heading>, then one line per thing left; false when there is none.
list_leftovers() {
  local e
  if [ ${#LEFT_PIDS[@]} -eq 0 ] && [ ${#LEFT_DIRS[@]} -eq 0 ] && [ -z "$LEFT_SHM$LEFT_SEM" ]; then
    echo "it left nothing behind"
    return 1
  fi
  echo "$1"
  for e in "${LEFT_PIDS[@]}"; do echo "  ${e#* } (pid ${e%% *}) still runs"; done
  for e in "${LEFT_DIRS[@]}"; do echo "  the MariaDB server's directory $e ($(du -sh "$e" 2>/dev/null | cut -f1))"; done
  [ -z "$LEFT_SHM$LEFT_SEM" ] || echo "  the tree's watchdog table (System V shared memory ${LEFT_SHM:-none}, semaphore ${LEFT_SEM:-none})"
}

clear_leftovers() {
  local e pid
  for e in "${LEFT_PIDS[@]}"; do kill -TERM "${e%% *}" 2>/dev/null || true; done
  for e in "${LEFT_PIDS[@]}"; do
    pid="${e%% *}"
    wait_gone "$pid" 20 || { kill -KILL "$pid" 2>/dev/null || true; wait_gone "$pid" 5; } \
      || die "${e#* } (pid $pid) did not end"
  done
  for e in "${LEFT_DIRS[@]}"; do rm -rf -- "$e"; done
  [ -z "$LEFT_SHM" ] || ipcrm -M "$LEFT_SHM"
  [ -z "$LEFT_SEM" ] || ipcrm -S "$LEFT_SEM"
  echo "cleared by down at $(date '+%F %T')" >>"$STATE"
}

# ---- one start of a tree at a time -----------------------------------------------------------
# "up" takes the tree's lock as its first step and the keeper it starts inherits it, so
# that it is held from then until both have ended, however they end. Nothing else gets
# it: the build runs without it and the keeper passes it on to none of its programs, so
# that neither a build nor a program that outlives them keeps the tree locked. "down"
# takes it while it clears what a killed keeper left. The file names the run-system.sh
# that took it ("<pid> <action>"). The others only look, with a shared lock held for an
# instant; a taker waits a second for such a look to end.
TREE_FD=""

# lock_tree <action>: takes the tree's lock for this run; false when something holds it.
lock_tree() {
  exec {TREE_FD}>>"$LOCK"
  if ! flock -x -w 1 "$TREE_FD"; then
    exec {TREE_FD}>&-
    TREE_FD=""
    return 1
  fi
  echo "$$ $1" >"$LOCK"
}

# True while something holds the tree's lock.
tree_busy() {
  local fd
  [ -e "$LOCK" ] || return 1
  exec {fd}<"$LOCK"
  if flock -s -n "$fd"; then
    exec {fd}<&-
    return 1
  fi
  exec {fd}<&-
}

# "up" or "down": the action of the run-system.sh that holds the tree's lock.
holder_action() {
  local pid action
  read -r pid action <<<"$(qx_lock_holder "$LOCK")" || true
  [ "${action:-up}" = down ] && echo down || echo up
}

# What holds the tree's lock: "the start is under way in DIR (run-system.sh up, pid N)".
busy_text() {
  local pid action who k
  read -r pid action <<<"$(qx_lock_holder "$LOCK")" || true
  who="run-system.sh ${action:-up}, pid ${pid:-unknown}"
  if k="$(keeper_pid)"; then who+="; keeper pid $k"; fi
  case "$action" in
    down) echo "down is clearing what a killed keeper left in $DIR ($who)" ;;
    *) echo "the start is under way in $DIR ($who)" ;;
  esac
}


# The keeper's own lines, without their date and time.
keeper_lines() { sed 's/^[0-9-]* [0-9:]* //' "$DIR/system.log"; }

# A path below the current directory as a relative one, as the README writes them.
shown() {
  case "$1" in
    "$PWD"/*) echo "${1#"$PWD"/}" ;;
    *) echo "$1" ;;
  esac
}

# This script again, for the same tree and build, as the closing lines show it: quoted
# for a shell where a path needs it.
SELF="$(printf '%q' "$0")"
[ -z "${QX730_SYSTEM_DIR:-}" ] || SELF="QX730_SYSTEM_DIR=$DIR $SELF"
SHOWN_BUILD="$(printf '%q' "$(shown "$BUILD")")"

# In a process of its own, without the tree's lock (see up).
build_system() {
  qx_lock_build "$BUILD" "run-system.sh up for the tree $DIR"
  qx_install_packages
  if [ ! -f "$BUILD/build.ninja" ]; then
    echo "=== configuring $BUILD (log: $BUILD.configure.log)"
    qx_configure "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_TESTS=ON
  fi
  local log="$BUILD.system-build.log" targets=(qx_system) t
  for t in "${TOOLS[@]}"; do targets+=("${t##*/}"); done
  echo "=== building the services, dev_host and its modules, the simulators, the tools and qx_uart_ask"
  echo "    in $BUILD with $QX_JOBS jobs (log: $log; a minute or more on a fresh clone)"
  cmake --build "$BUILD" -j "$QX_JOBS" --target "${targets[@]}" >"$log" 2>&1 \
    || { tail -n 40 "$log"; die "building the system failed (a build with QX_TESTS=ON is needed; log: $log)"; }
}

# ---- up -----------------------------------------------------------------------------------
STARTED=""  # the keeper this run started

# Ctrl-C (or SIGTERM) during "up" stops what was started: the keeper runs in its own
# session and would otherwise bring the system up after the script has gone.
on_interrupt() {
  trap - INT TERM
  echo >&2
  if [ -z "$STARTED" ]; then
    echo "interrupted: nothing of the system was started" >&2
    exit 130
  fi
  if ! qx_alive "$STARTED"; then
    echo "interrupted: the keeper had already ended, nothing of the system runs (log: $DIR/system.log)" >&2
    exit 130
  fi
  echo "interrupted: stopping what was started (keeper pid $STARTED) ..." >&2
  kill -TERM "$STARTED" 2>/dev/null || true
  wait_gone "$STARTED" 180 || die "interrupted, but the keeper (pid $STARTED) did not end; see $DIR/system.log"
  keeper_lines | sed -n '/^ERROR: /,$p' >&2
  case "$(state)" in
    failed | down) echo "interrupted: the system was stopped, nothing of it runs (log: $DIR/system.log)" >&2 ;;
    *) die "interrupted, and the stop was not clean (log: $DIR/system.log)" ;;
  esac
  exit 130
}

up() {
  trap on_interrupt INT TERM
  local pid held=""
  lock_tree up || held=yes
  if pid="$(keeper_pid)" && [ "$(state)" != starting ]; then
    die "the system already runs in $DIR (keeper pid $pid): $SELF down $SHOWN_BUILD first"
  fi
  [ -z "$held" ] || die "$(busy_text): one start of a tree at a time"
  # A keeper that holds no lock (started before the tree had one).
  [ -z "$pid" ] || die "the start is under way in $DIR (keeper pid $pid): one start of a tree at a time"
  # The build in a process that has closed the tree's lock: a build that outlives this
  # script, killed, must not keep the tree locked.
  (
    exec {TREE_FD}>&-
    build_system
  )
  rm -f "$STATE"
  local args=(--dir "$DIR")
  [ -z "$PREFIX" ] || args+=(--prefix "$PREFIX")
  echo "=== starting the system in $DIR (Ctrl-C stops it again)"
  [ -z "$PREFIX" ] || echo "    the services, dev_host, its modules and the broker from the install prefix $PREFIX"
  setsid "$KEEPER" "${args[@]}" </dev/null >"$DIR/system.log" 2>&1 &
  STARTED=$!
  local s="" i
  for ((i = 0; i < UP_TIMEOUT * 4; i++)); do
    s="$(state)"
    [ -z "$s" ] || [ "$s" = starting ] || break
    qx_alive "$STARTED" || break
    sleep 0.25
  done
  s="$(state)"
  if { [ -z "$s" ] || [ "$s" = starting ]; } && qx_alive "$STARTED"; then
    # Given up: the keeper must not bring the system up after this script has gone.
    echo "the start did not finish within $UP_TIMEOUT s: stopping it (keeper pid $STARTED) ..." >&2
    kill -TERM "$STARTED" 2>/dev/null || true
    wait_gone "$STARTED" 180 || die "the start did not finish within $UP_TIMEOUT s, and the keeper (pid $STARTED) did not end; see $DIR/system.log"
    trap - INT TERM
    cat "$DIR/system.log" >&2
    die "the system did not come up within $UP_TIMEOUT s and was stopped (QX_UP_TIMEOUT; the keeper's output is above, the logs in $DIR/home/root/log)"
  fi
  if [ "$s" != up ] && [ "$s" != degraded ]; then
    # A failed start stops what it started; wait for that before reporting.
    wait_gone "$STARTED" 180 || true
    trap - INT TERM
    cat "$DIR/system.log" >&2
    if keeper_lost; then
      find_leftovers
      list_leftovers "it left behind:" >&2 || true
      die "the system did not come up: its keeper ended without a stop; $SELF down $SHOWN_BUILD removes what it left"
    fi
    die "the system did not come up (the keeper's output is above, the logs in $DIR/home/root/log)"
  fi
  trap - INT TERM
  keeper_lines
  local t
  echo "The tools and the bus client, after eval \"\$($SELF env $SHOWN_BUILD)\":"
  for t in "${TOOLS[@]}"; do echo "  $SHOWN_BUILD/$t"; done
  echo "Status: $SELF status $SHOWN_BUILD"
  echo "Stop:   $SELF down $SHOWN_BUILD"
  if [ "$s" = degraded ]; then
    echo "WARNING: a program ended since the start:" >&2
    status >&2 || true
    return 1
  fi
}

# ---- down, status, env --------------------------------------------------------------------
down() {
  local pid
  if ! pid="$(keeper_pid)"; then
    if tree_busy; then
      [ "$(holder_action)" != up ] \
        || die "$(busy_text), before its keeper runs: Ctrl-C in that up stops it, down once its keeper runs"
      die "$(busy_text)"
    fi
    if ! keeper_lost; then
      echo "the system does not run in $DIR"
      return 0
    fi
    lock_tree down || die "$(busy_text)"
    find_leftovers
    echo "the system does not run in $DIR: its keeper ended without a stop (last state: $(state); see $DIR/system.log)"
    list_leftovers "removing what it left:" || true
    clear_leftovers
    return 0
  fi
  echo "=== stopping the system in $DIR (keeper pid $pid)"
  kill -TERM "$pid"
  wait_gone "$pid" 180 || die "the keeper (pid $pid) did not end; see $DIR/system.log"
  keeper_lines | sed -n '/^stopping$\|stop requested during the start$/,$p'
  case "$(state)" in
    down) ;;
    failed) [ "$(failure)" = "stop requested during the start" ] || die "the start had failed: $(failure)" ;;
    *) die "the stop was not clean: $(failure)" ;;
  esac
}

status() {
  local pid last
  if ! pid="$(keeper_pid)"; then
    # A start before its keeper runs, or a down clearing what a killed keeper left.
    if tree_busy; then
      echo "$(busy_text); nothing of the system runs yet"
      return 1
    fi
    last="$(state)"
    if [ -z "$last" ]; then
      echo "the system does not run in $DIR (never started there)"
    elif ! keeper_lost; then
      echo "the system does not run in $DIR (last state: $last$(grep -q '^cleared ' "$STATE" && echo "; its keeper had ended without a stop, down cleared what it left"))"
    else
      echo "the system does not run in $DIR: its keeper ended without a stop (last state: $last; see $DIR/system.log)"
      find_leftovers
      ! list_leftovers "it left behind:" || echo "$SELF down $SHOWN_BUILD removes them"
    fi
    return 1
  fi
  local s
  s="$(state)"
  case "$s" in
    starting) echo "system in $DIR: the start is under way (keeper pid $pid); started so far:" ;;
    *) echo "system in $DIR: $s, keeper pid $pid" ;;
  esac
  local kind name p log out run how ended=0
  while read -r kind name p _ log out run how; do
    [ "$kind" = service ] || [ "$kind" = helper ] || continue
    if [ "$run" = running ] && ! qx_alive "$p"; then
      run=ended
      how="just now (not reaped yet)"
    fi
    if [ "$run" = running ]; then
      printf '  %-14s pid %-7s running   %s\n' "$name" "$p" "$log"
    else
      ended=$((ended + 1))
      # A crash's last words are in the program's output, not in its log.
      [ "$out" = "$log" ] || out="$out and $log"
      printf '  %-14s pid %-7s ENDED     %s; see %s\n' "$name" "$p" "$how" "$out"
    fi
  done <"$STATE"
  case "$s" in
    starting)
      [ "$(programs_listed)" != "none yet" ] || echo "  none yet"
      echo "not up yet: up returns once every service is ready; status exits 0 only then"
      return 1
      ;;
    up | degraded) ;;
    *) echo "the system is $s: the keeper is stopping it"; return 1 ;;
  esac
  [ "$ended" -eq 0 ] || { echo "$ended program(s) of the system ended; $SELF down $SHOWN_BUILD stops the rest"; return 1; }
}

env_lines() {
  local pid s
  if ! pid="$(keeper_pid)"; then
    ! tree_busy || die "$(busy_text); nothing of the system runs yet, the environment is there once up returns"
    die "the system does not run in $DIR"
  fi
  s="$(state)"
  case "$s" in
    up | degraded) ;;
    starting)
      die "the start is under way in $DIR (keeper pid $pid); started so far: $(programs_listed); the environment is there once up returns"
      ;;
    *) die "the system in $DIR is $s: the keeper is stopping it" ;;
  esac
  [ -f "$DIR/system.env" ] || die "the keeper of $DIR wrote no system.env; see $DIR/system.log"
  cat "$DIR/system.env"
}

case "$ACTION" in
  up) up ;;
  down) down ;;
  status) status ;;
  env) env_lines ;;
esac
