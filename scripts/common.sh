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
