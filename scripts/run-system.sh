#!/usr/bin/env bash
# The whole system on this host against simulated devices: a private MariaDB server with
# the tables the services read, the bus broker, simulated serial devices on
# pseudo-terminals, the unit tree with every service's configuration, the five services
# (uart, serial_bridge, schedule, db_guard, monitor) and dev_host.
#
#   scripts/run-system.sh up     [build-dir] [--prefix INSTALL_PREFIX]
#   scripts/run-system.sh status [build-dir]
#   scripts/run-system.sh env    [build-dir]    (export lines for the tools: eval "$(...)")
#   scripts/run-system.sh down   [build-dir]
#
# build-dir defaults to build/normal (configured and built as far as needed by "up");
# --prefix takes the services, dev_host, the device modules and the broker from an
# install prefix instead. The unit tree is $QX730_SYSTEM_DIR, default <build-dir>/system.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

usage() { die "usage: $0 up|status|env|down [build-dir] [--prefix INSTALL_PREFIX]"; }

[ $# -ge 1 ] || usage
ACTION="$1"
shift
BUILD="$QX_TOP/build/normal"
PREFIX=""
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || usage; PREFIX="$(cd "$2" && pwd)" || die "no such prefix: $2"; shift 2 ;;
    -*) usage ;;
    *) BUILD="$1"; shift ;;
  esac
done
mkdir -p "$BUILD"
BUILD="$(cd "$BUILD" && pwd)"
DIR="${QX730_SYSTEM_DIR:-$BUILD/system}"
mkdir -p "$DIR"
DIR="$(cd "$DIR" && pwd)"
KEEPER="$BUILD/testing/system/qx_system"
STATE="$DIR/system.state"

state() { sed -n 's/^state //p' "$STATE" 2>/dev/null || true; }

# The keeper of this tree, when it runs: its pid, checked against its command line so
# that a stale state file never names another process.
keeper_pid() {
  local pid
  pid="$(sed -n 's/^keeper //p' "$STATE" 2>/dev/null || true)"
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "qx_system --dir $DIR " || return 1
  echo "$pid"
}

build_keeper() {
  if [ ! -f "$BUILD/build.ninja" ]; then
    echo "=== configuring $BUILD"
    qx_configure "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_TESTS=ON
  fi
  cmake --build "$BUILD" -j "$QX_JOBS" --target qx_system >"$BUILD.system-build.log" 2>&1 \
    || { tail -n 40 "$BUILD.system-build.log"; die "building the system failed (a build with QX_TESTS=ON is needed)"; }
}

up() {
  qx_install_packages
  if pid="$(keeper_pid)"; then die "the system already runs in $DIR (keeper pid $pid): $0 down first"; fi
  echo "=== building what the system runs ($BUILD)"
  build_keeper
  rm -f "$STATE"
  local args=(--dir "$DIR")
  [ -z "$PREFIX" ] || args+=(--prefix "$PREFIX")
  echo "=== starting the system in $DIR"
  setsid "$KEEPER" "${args[@]}" </dev/null >"$DIR/system.log" 2>&1 &
  local keeper=$! s=""
  for _ in $(seq 1200); do
    s="$(state)"
    [ "$s" = up ] || [ "$s" = failed ] && break
    kill -0 "$keeper" 2>/dev/null || break
    sleep 0.25
  done
  if [ "$(state)" != up ]; then
    # A failed start stops what it started; wait for that before reporting.
    for _ in $(seq 240); do kill -0 "$keeper" 2>/dev/null || break; sleep 0.25; done
    cat "$DIR/system.log" >&2
    die "the system did not come up (the keeper's output is above, the logs in $DIR/home/root/log)"
  fi
  sed 's/^[0-9-]* [0-9:]* //' "$DIR/system.log"
  local again="$0"
  [ -z "${QX730_SYSTEM_DIR:-}" ] || again="QX730_SYSTEM_DIR=$DIR $0"
  echo "Tools against this system: eval \"\$($again env $BUILD)\""
  echo "Status: $again status $BUILD   Stop: $again down $BUILD"
}

down() {
  local pid
  if ! pid="$(keeper_pid)"; then
    echo "the system does not run in $DIR"
    return 0
  fi
  echo "=== stopping the system in $DIR (keeper pid $pid)"
  kill -TERM "$pid"
  for _ in $(seq 720); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
  kill -0 "$pid" 2>/dev/null && die "the keeper (pid $pid) did not end; see $DIR/system.log"
  sed -n '/ stopping$/,$p' "$DIR/system.log" | sed 's/^[0-9-]* [0-9:]* //'
  [ "$(state)" = down ] || die "the stop was not clean: $(sed -n 's/^failure //p' "$STATE")"
}

status() {
  local pid
  if ! pid="$(keeper_pid)"; then
    echo "the system does not run in $DIR (last state: $(state))"
    return 1
  fi
  echo "system in $DIR: $(state), keeper pid $pid"
  local kind name p lock log
  while read -r kind name p lock log; do
    [ "$kind" = service ] || [ "$kind" = helper ] || continue
    if [ "$p" -gt 0 ] && kill -0 "$p" 2>/dev/null; then
      printf '  %-14s pid %-7s running   %s\n' "$name" "$p" "$log"
    else
      printf '  %-14s pid %-7s ENDED     %s\n' "$name" "${p#-}" "$log"
    fi
  done <"$STATE"
}

case "$ACTION" in
  up) up ;;
  down) down ;;
  status) status ;;
  env)
    keeper_pid >/dev/null || die "the system does not run in $DIR"
    cat "$DIR/system.env"
    ;;
  *) usage ;;
esac
