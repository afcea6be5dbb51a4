// The device host's run loop.
#include "dev_host.h"

#include <errno.h>
#include <stdio.h>
#include <time.h>

#include "TAV_DeviceMonitorAppLib.h"
#include "mdbif.h"
#include "qx_log.h"

// Repeats a caller-supplied pass and picks the pause from its result, with a nanosleep wrapper
// that fits the loop's pause parameter.
int dev_host_sleep_ms(unsigned ms) {
    // nanosleep wants tv_nsec below one second, so 1500 ms is split into 1 s and 500000000 ns.
    struct timespec req = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L}, rem = {0, 0};
    while (nanosleep(&req, &rem) != 0) {
        if (errno != EINTR) return -1;
        req = rem;
    }
    return 0;
}

long dev_host_loop(const volatile int *running, DEV_HOST_RUN_FN run, void *ctx, DEV_HOST_SLEEP_FN sleep_fn) {
    long passes = 0;
    while (*running) {
        int r = run(ctx);
        ++passes;
        char key[48];
        snprintf(key, sizeof key, DEV_HOST_DEBUG_KEY_FMT, g_iProcessPID, DEV_HOST_DEBUG_SUB);
        if (mdbif_get_int(key) == 1) LOG_DEBUG("%d", r);
        sleep_fn(r == 0 ? DEV_HOST_BUSY_PAUSE_MS : DEV_HOST_IDLE_PAUSE_MS);
    }
    return passes;
}
