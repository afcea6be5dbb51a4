/* Preloaded into a program under test: time() runs $QX_CLOCK_SHIFT_S seconds off the real
 * clock (a whole number, at most a day either way; anything else leaves it unshifted), so
 * that a test can start the program at a chosen second of a minute. */
#include <stdlib.h>
#include <time.h>

#define CLOCK_SHIFT_MAX_S 86400L

static long clock_shift_s(void) {
    const char *text = getenv("QX_CLOCK_SHIFT_S");
    if (!text || !*text) return 0;
    char *end = NULL;
    long v = strtol(text, &end, 10);
    if (*end != '\0' || v > CLOCK_SHIFT_MAX_S || v < -CLOCK_SHIFT_MAX_S) return 0;
    return v;
}

__attribute__((visibility("default"))) time_t time(time_t *out) {
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return (time_t)-1;
    time_t now = ts.tv_sec + clock_shift_s();
    if (out) *out = now;
    return now;
}
