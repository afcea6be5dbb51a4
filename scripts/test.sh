#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitized configuration, and runs
# every test in both.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

qx_install_packages
mkdir -p "$QX_TOP/build"
status=0

# A configure of a built tree leaves it up to date: files that the configure writes are
# dependencies of the build (a library's export map, say), and one written anew each time
# would relink what depends on it on every run of every script.
check_reconfigure_is_clean() {
  local dir="$1" plan
  shift
  qx_configure "$dir" "$@"
  plan="$(ninja -C "$dir" -n -d explain 2>&1)" || { echo "$plan"; die "ninja -n failed ($dir)"; }
  grep -qx "ninja: no work to do." <<<"$plan" && return 0
  echo "ERROR: a second configure of $dir leaves work to do ($(grep -c '^\[' <<<"$plan") step(s)); the first reasons:" >&2
  grep '^ninja explain:' <<<"$plan" | grep -v 'of phony edge with no inputs' | head -n 10 >&2
  return 1
}

NORMAL_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_TESTS=ON)
# build/normal is also the build of "run-system.sh up": a start in another terminal takes
# turns with this build rather than building into it at the same time.
qx_lock_build "$QX_TOP/build/normal" "scripts/test.sh"
echo "=== normal build"
qx_build "$QX_TOP/build/normal" "${NORMAL_OPTIONS[@]}"
echo "=== a second configure of the built tree leaves nothing to build"
check_reconfigure_is_clean "$QX_TOP/build/normal" "${NORMAL_OPTIONS[@]}" || status=1
echo "=== install layout (deliverables, and the platform stand-ins in a prefix of their own; both in one prefix)"
rm -rf "$QX_TOP/build/install"
for component in deliverables platform; do
  for prefix in "$QX_TOP/build/install/$component" "$QX_TOP/build/install/one"; do
    cmake --install "$QX_TOP/build/normal" --prefix "$prefix" --component "$component" \
      >/dev/null || die "install of the $component component into $prefix failed"
  done
done
"$QX_TOP/scripts/check_install.sh" "$QX_TOP/build/install/deliverables" "$QX_TOP/build/install/platform" \
  || status=1
"$QX_TOP/scripts/check_install.sh" --build "$QX_TOP/build/normal" "$QX_TOP/build/install/one" || status=1
qx_unlock_build
echo "=== sanitized build (AddressSanitizer + UndefinedBehaviorSanitizer)"
qx_build "$QX_TOP/build/asan" -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON -DQX_TESTS=ON

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "=== tests, normal build"
(cd "$QX_TOP/build/normal" && ctest -j "$QX_JOBS" --no-tests=error --output-on-failure --timeout 300) || status=1
echo "=== the whole system on this host: arguments, up, exchanges through uart, the tools, a program that dies, down"
"$QX_TOP/testing/system/check_system.sh" "$QX_TOP/build/normal" || status=1
echo "=== tests, sanitized build"
(cd "$QX_TOP/build/asan" && ctest -j "$QX_JOBS" --no-tests=error --output-on-failure --timeout 600) || status=1

[ $status -eq 0 ] || die "some tests failed (see above)"
echo "All tests passed in both configurations."
