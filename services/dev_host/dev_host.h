// dev_host: drives the platform's device host in a loop.
#ifndef QX_DEV_HOST_H
#define QX_DEV_HOST_H

#define DEV_HOST_BUSY_PAUSE_MS 5      // after a pass that returned 0
#define DEV_HOST_IDLE_PAUSE_MS 1000   // after any other result
#define DEV_HOST_DEBUG_KEY_FMT "debug:%d.%d"  // with the host's process number and 99
#define DEV_HOST_DEBUG_SUB 99

// One pass of the device host, and the pause between passes.
typedef int (*DEV_HOST_RUN_FN)(void *ctx);
typedef int (*DEV_HOST_SLEEP_FN)(unsigned ms);

// Calls `run` while `*running` is not 0; after each pass logs the result at DEBUG when
// the debug key is 1 and pauses 5 ms after 0, else 1 s. Returns the number of passes.
long dev_host_loop(const volatile int *running, DEV_HOST_RUN_FN run, void *ctx, DEV_HOST_SLEEP_FN sleep_fn);

// Sleeps `ms`; a signal does not cut it short (the rest is slept). 0, or -1 when the
// sleep failed for another reason (it then ends early).
int dev_host_sleep_ms(unsigned ms);

#endif
