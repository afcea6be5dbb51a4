#!/usr/bin/env bash
# Times schedule's run-log writes on a private MariaDB server whose run log holds 10,000
# and then 2,000,000 rows (or the sizes given as arguments): a write, the check of a send
# that went unanswered, and one pass making 60 writes kept through an outage. Builds what
# it runs in build/normal, as the test command configures it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

qx_install_packages
qx_lock_build "$QX_TOP/build/normal" "scripts/bench-runlog.sh"
qx_configure "$QX_TOP/build/normal" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_TESTS=ON
cmake --build "$QX_TOP/build/normal" -j "$QX_JOBS" --target schedule_run_log_bench || die "build failed"
qx_unlock_build
exec "$QX_TOP/build/normal/testing/schedule/schedule_run_log_bench" "$@"
