#!/usr/bin/env bash
# Builds the system and runs its main job on this host against simulated devices.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

qx_install_packages
mkdir -p "$QX_TOP/build"
qx_build "$QX_TOP/build/normal" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_TESTS=OFF

DEMO="$QX_TOP/build/normal/demo"
if [ -x "$QX_TOP/testing/demo/run_demo.sh" ]; then
  exec "$QX_TOP/testing/demo/run_demo.sh" "$QX_TOP/build/normal"
fi
echo "No device demo is built yet." >&2
exit 1
