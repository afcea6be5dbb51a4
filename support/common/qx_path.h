// Every fixed absolute path of the unit ("/home/root/config/log.conf", ...) goes through
// qx_path(). On the unit it returns the path unchanged; tests and the host demo set
// QX730_ROOT to lay the unit's file tree under a directory of their own.
#ifndef QX_PATH_H
#define QX_PATH_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
#include <string>
#endif

// Writes the effective path of `path` into `out` (size `size`); returns `out`, or NULL when
// it does not fit (then `out` holds an empty text).
static inline const char *qx_path_r(const char *path, char *out, size_t size) {
    const char *root = getenv("QX730_ROOT");
    int n;
    if (!out || size == 0) return NULL;
    if (root && *root && path[0] == '/')
        n = snprintf(out, size, "%s%s", root, path);
    else
        n = snprintf(out, size, "%s", path);
    if (n < 0 || (size_t)n >= size) {
        out[0] = '\0';
        return NULL;
    }
    return out;
}

#ifdef __cplusplus
static inline std::string qx_path(const char *path) {
    const char *root = getenv("QX730_ROOT");
    if (root && *root && path[0] == '/') return std::string(root) + path;
    return path;
}
#endif

#endif
