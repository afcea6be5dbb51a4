// Helpers shared by the bus client and the broker program.
#ifndef QX_MSGBUS_INTERNAL_H
#define QX_MSGBUS_INTERNAL_H

#include <stddef.h>

#define APPSVC_INTERNAL __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// The endpoint directory from the environment (or its default).
APPSVC_INTERNAL int appsvc_bus_dir(char *out, size_t size);
// Creates the directory (mode 0700) and checks that only this user can use it.
APPSVC_INTERNAL int appsvc_bus_dir_ready(void);
APPSVC_INTERNAL void *appsvc_bus_context(void);
// Moves one whole multi-part message from `from` to `to` (dropped when `to` is null);
// nothing when no message is waiting.
APPSVC_INTERNAL void appsvc_forward_message(void *from, void *to);
// Creates the missing parents of `path` (mode 0755).
APPSVC_INTERNAL int appsvc_make_parents(const char *path);

#ifdef __cplusplus
}
#endif

#endif
