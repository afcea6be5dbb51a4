#!/usr/bin/env bash
# Cross-builds the tree for the unit's 32-bit ARM target (armhf) with its tests and runs
# them under qemu-user. Installs what is missing first: the armhf architecture, the :armhf
# development packages, the cross compilers and the emulator. The build is build/arm.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

QX_ARM_ARCH=armhf
QX_ARM_TRIPLET=arm-linux-gnueabihf
QX_ARM_BUILD="$QX_TOP/build/arm"
# Packages that are not multi-arch and so cannot be installed beside the host's own: they
# are unpacked into this folder of the build and found through their relocated .pc files.
QX_ARM_UNPACKED="$QX_TOP/build/arm-unpacked"

# Host tools first, then the target's libraries. The MariaDB client's development files
# come unpacked (above); its run-time library installs as usual. The tests start the
# host's mariadbd, so the server is the host's.
QX_PACKAGES=(
  cmake ninja-build pkg-config iproute2 g++-$QX_ARM_TRIPLET qemu-user
  googletest nlohmann-json3-dev qtbase5-dev-tools lmdb-utils mariadb-server
  libstdc++6:$QX_ARM_ARCH libgtest-dev:$QX_ARM_ARCH libglib2.0-dev:$QX_ARM_ARCH
  libzmq3-dev:$QX_ARM_ARCH liblmdb-dev:$QX_ARM_ARCH qtbase5-dev:$QX_ARM_ARCH
  libmodbus-dev:$QX_ARM_ARCH libcjson-dev:$QX_ARM_ARCH libsqlite3-dev:$QX_ARM_ARCH
  libmariadb3:$QX_ARM_ARCH
)

qx_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

add_target_architecture() {
  dpkg --print-foreign-architectures | grep -qx "$QX_ARM_ARCH" && return 0
  echo "Adding the $QX_ARM_ARCH architecture"
  qx_root dpkg --add-architecture "$QX_ARM_ARCH" || die "dpkg --add-architecture $QX_ARM_ARCH failed"
}

# unpack_dev_package <package>: the package's files under $QX_ARM_UNPACKED/root, its .pc
# files rewritten to that place, and its development links pointed at the installed
# run-time library.
unpack_dev_package() {
  local pkg="$1" libdir="usr/lib/$QX_ARM_TRIPLET"
  local root="$QX_ARM_UNPACKED/root" debs="$QX_ARM_UNPACKED/debs"
  mkdir -p "$root" "$debs" "$QX_ARM_UNPACKED/pkgconfig"
  # Run as root, apt downloads as its own user: the folder must be writable for it.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$debs"; fi
  (cd "$debs" && rm -f "${pkg}"_*.deb && apt-get download -qq "$pkg:$QX_ARM_ARCH") \
    || { qx_root apt-get update -qq && (cd "$debs" && apt-get download -qq "$pkg:$QX_ARM_ARCH"); } \
    || die "could not download $pkg:$QX_ARM_ARCH"
  dpkg-deb -x "$debs/${pkg}"_*.deb "$root" || die "could not unpack $pkg"
  local pc link target
  for pc in "$root/$libdir/pkgconfig"/*.pc; do
    sed "s|^prefix=.*|prefix=$root/usr|" "$pc" >"$QX_ARM_UNPACKED/pkgconfig/$(basename "$pc")"
  done
  for link in "$root/$libdir"/*.so; do
    [ -L "$link" ] || continue
    target="$(readlink "$link")"
    [ -e "/$libdir/$target" ] || die "$pkg: /$libdir/$target is not installed"
    ln -sfn "/$libdir/$target" "$link"
  done
}

# Probe whether this host starts ARM programs by itself (binfmt_misc with qemu-arm).
host_runs_arm_programs() {
  local probe="$QX_ARM_BUILD/arm-probe"
  echo 'int main(void) { return 0; }' | $QX_ARM_TRIPLET-gcc -x c - -o "$probe" || return 1
  "$probe" 2>/dev/null
}

# run_with_arm_children <command...>: tests start ARM child programs (services, fake outside
# programs), which needs qemu-arm registered with binfmt_misc. Where the host has no such
# registration, it is made for this command only, inside a private user and mount
# namespace (binfmt_misc is per user namespace since Linux 6.7); the host's is never changed.
run_with_arm_children() {
  if host_runs_arm_programs; then
    "$@"
    return
  fi
  local qemu
  qemu="$(command -v qemu-arm)" || die "qemu-arm not found"
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
  local mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo "Registering qemu-arm with binfmt_misc inside a private user namespace for the run"
  unshare --user --map-root-user --mount bash -c '
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null \
      || { echo "ERROR: binfmt_misc cannot be mounted in a user namespace (needs Linux 6.7 or later)" >&2; exit 1; }
    printf "%s" ":qemu-arm:M::$1:$2:$3:F" >/proc/sys/fs/binfmt_misc/register || exit 1
    shift 3
    exec "$@"' run "$magic" "$mask" "$qemu" "$@"
}

SECONDS=0
add_target_architecture
qx_install_packages
mkdir -p "$QX_ARM_BUILD"
unpack_dev_package libmariadb-dev
export PKG_CONFIG_PATH="$QX_ARM_UNPACKED/pkgconfig"

echo "=== $QX_ARM_ARCH cross build"
qx_build "$QX_ARM_BUILD" -DCMAKE_TOOLCHAIN_FILE="$QX_TOP/cmake/$QX_ARM_ARCH-linux-gnueabihf.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_TESTS=ON
echo "built in ${SECONDS} s"

# What qemu-user cannot do (kernel interfaces it does not emulate) is labelled needs-kernel
# beside the test, with the reason; those tests are left out here and run on the unit.
echo "=== tests under qemu-arm (label needs-kernel left out)"
status=0
(cd "$QX_ARM_BUILD" && run_with_arm_children ctest -j "$QX_JOBS" -LE needs-kernel --no-tests=error \
  --output-on-failure --timeout 600) || status=1
left_out="$(cd "$QX_ARM_BUILD" && ctest -N -L needs-kernel | sed -n 's/^Total Tests: //p')"
echo "left out (label needs-kernel): ${left_out:-0} tests; whole run ${SECONDS} s"
[ $status -eq 0 ] || die "some tests failed under emulation (see above)"
echo "All tests passed under emulation."
