// Small helpers of the platform's base library.
#ifndef QX_BASEUTIL_H
#define QX_BASEUTIL_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "mdbif.h"

#ifdef __cplusplus
extern "C" {
#endif

// Milliseconds of the monotonic clock.
BASEUTIL_API uint64_t api_get_monotonic_time_ms(void);
// Run time of the unit (monotonic clock since boot) in milliseconds and in seconds.
BASEUTIL_API uint64_t api_get_run_time_ms(void);
BASEUTIL_API uint64_t api_get_run_time_sec(void);
// snprintf that always terminates the text and returns the length it needed (a result
// of size or more means the text was cut; -1 on a format error).
BASEUTIL_API int zr_snprintf(char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Heap copy of a text (free with free()); NULL for NULL.
BASEUTIL_API char *api_strdup(const char *text);

#ifdef __cplusplus
}
#endif

#endif
