// Every fixed absolute path of the unit ("/home/root/config/log.conf", ...) goes through
// qx_path(). On the unit it returns the path unchanged; tests and the host demo set
// QX730_ROOT to lay the unit's file tree under a directory of their own.
//
// The kernel's own trees, "/proc" and "/dev" with everything below them, are not part of
// the unit's file tree: a re-rooted host still runs on its own kernel, so QX730_ROOT never
// moves them. QX730_PROC_DIR and QX730_DEV_DIR name a directory that stands for "/proc" or
// "/dev" (test fixtures of the kernel's files, or a watchdog table private to one tree).
#ifndef QX_PATH_H
#define QX_PATH_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
#include <string>
#endif

#define QX_PATH_ROOT_ENV "QX730_ROOT"
#define QX_PATH_PROC_DIR_ENV "QX730_PROC_DIR"
#define QX_PATH_DEV_DIR_ENV "QX730_DEV_DIR"

// The directory that takes the place of the leading `*skip` characters of `path`, or NULL
// when the path is used as written.
static inline const char *qx_path_base(const char *path, size_t *skip) {
    static const struct {
        const char *pcDir;
        size_t ulLen;
        const char *pcEnv;
    } kernel_trees[] = {{"/proc", 5, QX_PATH_PROC_DIR_ENV}, {"/dev", 4, QX_PATH_DEV_DIR_ENV}};
    const char *base;
    size_t i;
    *skip = 0;
    if (!path || path[0] != '/') return NULL;
    for (i = 0; i < sizeof(kernel_trees) / sizeof(kernel_trees[0]); ++i) {
        size_t len = kernel_trees[i].ulLen;
        if (strncmp(path, kernel_trees[i].pcDir, len) == 0 && (path[len] == '/' || path[len] == '\0')) {
            base = getenv(kernel_trees[i].pcEnv);
            if (!base || !*base) return NULL;
            *skip = len;
            return base;
        }
    }
    base = getenv(QX_PATH_ROOT_ENV);
    return base && *base ? base : NULL;
}

// Writes the effective path of `path` into `out` (size `size`); returns `out`, or NULL when
// it does not fit (then `out` holds an empty text).
static inline const char *qx_path_r(const char *path, char *out, size_t size) {
    size_t skip;
    const char *base = qx_path_base(path, &skip);
    int n;
    if (!out || size == 0) return NULL;
    if (base)
        n = snprintf(out, size, "%s%s", base, path + skip);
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
    size_t skip;
    const char *base = qx_path_base(path, &skip);
    if (base) return std::string(base) + (path + skip);
    return path;
}
#endif

#endif
