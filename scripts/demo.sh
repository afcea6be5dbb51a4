#!/usr/bin/env bash
# Builds what the demo runs and runs the system's main job on this host against a
# simulated device.
#   scripts/demo.sh [--raw]     (--raw: the record as stored instead of with units)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

USAGE="usage: $0 [--raw]   (--raw: the record as stored instead of with units)"
case "${1-}" in
  -h | --help) echo "$USAGE"; exit 0 ;;
esac
# Refused before anything is installed or built.
[ $# -eq 0 ] || { [ $# -eq 1 ] && [ "$1" = "--raw" ]; } || { echo "$USAGE" >&2; exit 2; }

qx_install_packages
mkdir -p "$QX_TOP/build"
# A build of its own: the test command's build keeps its tests whichever ran first. Only
# what testing/demo/run_demo.sh runs is built (the simulated UPS, the polling host, the
# plug-in and what they link), so a fresh clone reaches the demo quickly.
qx_configure "$QX_TOP/build/demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_TESTS=OFF
cmake --build "$QX_TOP/build/demo" -j "$QX_JOBS" --target upssim upshost ups_zorla_qn3p \
  || die "build failed ($QX_TOP/build/demo)"
exec "$QX_TOP/testing/demo/run_demo.sh" "$QX_TOP/build/demo" "$@"
