// Small helpers of the platform's base library.
#include "baseutil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

extern "C" {

uint64_t api_get_monotonic_time_ms(void) {
    struct timespec ts;
    // CLOCK_BOOTTIME in api_get_run_time_ms also counts time spent suspended, which this clock
    // leaves out, so the two results can drift apart.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

uint64_t api_get_run_time_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

uint64_t api_get_run_time_sec(void) { return api_get_run_time_ms() / 1000u; }

int zr_snprintf(char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // A null buffer or a zero size becomes the pair (nullptr, 0), so vsnprintf only measures: "x"
    // with size 0 returns 1 and writes nothing.
    int n = vsnprintf(size ? buf : nullptr, buf ? size : 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        if (buf && size) buf[0] = '\0';
        return -1;
    }
    return n;
}

char *api_strdup(const char *text) { return text ? strdup(text) : nullptr; }

}  // extern "C"
