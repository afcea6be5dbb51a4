// Debug output of the plug-ins that log: a memory-database switch read afresh at every
// point, and DEBUG lines into the host's category. Both functions come from the process
// that loads the plug-in.
#ifndef UPS_DEBUG_H
#define UPS_DEBUG_H

#include "qx_log.h"

#ifdef __cplusplus
extern "C" {
#endif
// Platform memory database: the integer under key (resolved from the host).
int mdbif_get_int(const char *key);
#ifdef __cplusplus
}
#endif

static inline int ups_debug_on(const char *key) { return mdbif_get_int(key) == 1; }

// Writes one DEBUG line when the switch `key` reads 1. Device texts go in as arguments.
#define UPS_DEBUG(key, ...)                       \
    do {                                          \
        if (ups_debug_on(key)) LOG_DEBUG(__VA_ARGS__); \
    } while (0)

#endif
