#!/usr/bin/env bash
# Builds the system and runs its main job on this host against simulated devices.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

qx_install_packages
mkdir -p "$QX_TOP/build"
# A build of its own: the test command's build keeps its tests whichever ran first.
qx_build "$QX_TOP/build/demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_TESTS=OFF
exec "$QX_TOP/testing/demo/run_demo.sh" "$QX_TOP/build/demo"
