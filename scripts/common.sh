# Shared by the README's commands: finds the tree and installs what the build needs.
set -euo pipefail

QX_TOP="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QX_JOBS="${QX_JOBS:-$(nproc)}"

QX_PACKAGES=(
  build-essential cmake ninja-build pkg-config iproute2 g++-arm-linux-gnueabihf
  googletest libgtest-dev
  libglib2.0-dev libzmq3-dev liblmdb-dev lmdb-utils nlohmann-json3-dev qtbase5-dev
  libmodbus-dev libcjson-dev libsqlite3-dev libmariadb-dev mariadb-server
)

die() { echo "ERROR: $*" >&2; exit 1; }

qx_install_packages() {
  local missing=()
  for p in "${QX_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  command -v apt-get >/dev/null || die "apt-get not found: install ${missing[*]} by hand"
  $sudo apt-get update -qq || die "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    || die "could not install: ${missing[*]}"
}

# True while the process exists and is no zombie.
qx_alive() {
  local s
  s="$(ps -o stat= -p "$1" 2>/dev/null || true)"
  [ -n "$s" ] && [ "${s:0:1}" != Z ]
}

# qx_lock_holder <lock file>: its first line, as its holder wrote it just after taking it
# (a look at that moment may find it still empty).
qx_lock_holder() {
  local line="" i
  for ((i = 0; i < 20; i++)); do
    line="$(head -n 1 "$1" 2>/dev/null || true)"
    [ -z "$line" ] || break
    sleep 0.05
  done
  echo "$line"
}

# qx_lock_build <build dir> <who>: one build at a time in a build directory, whoever
# builds there (the test command, a start of any tree): two builds at once in one directory
# spoil each other's files. One that finds another build under way waits for it, saying
# so: it needs the same build, and its own then has little left to do. This shell and
# every process it starts hold the lock, so that a build that outlives a killed caller
# keeps the others out until it has ended; qx_unlock_build lets it go earlier.
QX_BUILD_LOCK_FD=""
qx_lock_build() {
  local build="$1" who="$2" fd pid holder
  mkdir -p "$build"
  exec {fd}>>"$build/system-build.lock"
  if ! flock -n "$fd"; then
    read -r pid holder <<<"$(qx_lock_holder "$build/system-build.lock")" || true
    holder="${holder:-unknown}, pid ${pid:-unknown}"
    qx_alive "${pid:-0}" || holder+=", which has ended while its build goes on"
    echo "=== waiting for the build under way in $build ($holder)"
    flock "$fd"
  fi
  echo "$$ $who" >"$build/system-build.lock"
  QX_BUILD_LOCK_FD="$fd"
}

qx_unlock_build() {
  [ -n "$QX_BUILD_LOCK_FD" ] || return 0
  flock -u "$QX_BUILD_LOCK_FD"
  exec {QX_BUILD_LOCK_FD}>&-
  QX_BUILD_LOCK_FD=""
}

# qx_configure <dir> [cmake options...]
qx_configure() {
  local dir="$1"; shift
  cmake -S "$QX_TOP" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; die "configure failed ($dir)"; }
}

# qx_build <dir> [cmake options...]: configures and builds every target.
qx_build() {
  qx_configure "$@"
  cmake --build "$1" -j "$QX_JOBS" || die "build failed ($1)"
}
