// The unit's logging convention: every line goes to the process category `zlog_cat` with
// the module name (source file name without extension), the function name, the line and
// one of four levels. Device and configuration texts are always arguments, never formats.
#ifndef QX_LOG_H
#define QX_LOG_H

#include <stddef.h>

#include "zlog.h"

#ifdef __cplusplus
extern "C" {
#endif
// Defined by liblogsetup (or by the host process that loads a plug-in).
extern zlog_category_t *zlog_cat;
#ifdef __cplusplus
}
#endif

enum {
    QX_LOG_DEBUG = 20,
    QX_LOG_INFO = 40,
    QX_LOG_WARN = 80,
    QX_LOG_ERROR = 100
};

#ifdef __cplusplus
namespace qx_log_detail {
constexpr const char *base_name(const char *path) {
    const char *base = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/') base = p + 1;
    return base;
}
constexpr size_t stem_length(const char *name) {
    size_t len = 0, dot = 0;
    bool has_dot = false;
    for (; name[len]; ++len)
        if (name[len] == '.') {
            dot = len;
            has_dot = true;
        }
    return has_dot ? dot : len;
}
}  // namespace qx_log_detail

// Module name and its length, computed at compile time from the source file name.
#define QX_LOG_MODULE (::qx_log_detail::base_name(__FILE__))
#define QX_LOG_MODULE_LEN \
    ([] { constexpr size_t n = ::qx_log_detail::stem_length(::qx_log_detail::base_name(__FILE__)); return n; }())
#endif

// Log into an explicit category under an explicit module and function name: for lines
// that belong to another step than the helper that writes them.
#define QX_LOG_AT(cat, module, module_len, func, func_len, level, ...) \
    zlog((cat), (module), (module_len), (func), (func_len), __LINE__, (level), __VA_ARGS__)

// Log into an explicit category under an explicit module name.
#define QX_LOG_CAT_MOD(cat, module, module_len, level, ...) \
    QX_LOG_AT(cat, module, module_len, __func__, sizeof(__func__) - 1, level, __VA_ARGS__)

#define QX_LOG(level, ...) QX_LOG_CAT_MOD(zlog_cat, QX_LOG_MODULE, QX_LOG_MODULE_LEN, level, __VA_ARGS__)
#define LOG_DEBUG(...) QX_LOG(QX_LOG_DEBUG, __VA_ARGS__)
#define LOG_INFO(...) QX_LOG(QX_LOG_INFO, __VA_ARGS__)
#define LOG_WARN(...) QX_LOG(QX_LOG_WARN, __VA_ARGS__)
#define LOG_ERROR(...) QX_LOG(QX_LOG_ERROR, __VA_ARGS__)

#endif
