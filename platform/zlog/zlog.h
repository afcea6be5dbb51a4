/* Logging library with the zlog C interface, as the unit's programs use it.
 *
 * Configuration (a compact subset of zlog's):
 *   # comment
 *   [formats]
 *   name = "pattern"          conversions: %d %d(strftime) %ms %us %V %v %c %F %U %L %m %n %p %t %%
 *   [rules]
 *   category.LEVEL  >stdout [; format]
 *   category.=LEVEL >stderr [; format]
 *   category.!LEVEL "/path/file.log" [; format]
 * category may be "*" (every category); LEVEL is DEBUG INFO NOTICE WARN ERROR FATAL or "*".
 * Anything else makes the load fail.
 *
 * zlog_get_category() returns NULL for a category that no rule names; logging to a NULL
 * category writes nothing. Handles stay valid across zlog_reload(); a failed reload keeps
 * the previous rules. Logging and reload are thread-safe.
 */
#ifndef QX_ZLOG_H
#define QX_ZLOG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZLOG_API __attribute__((visibility("default")))

typedef struct zlog_category_s zlog_category_t;

enum {
    ZLOG_LEVEL_DEBUG = 20,
    ZLOG_LEVEL_INFO = 40,
    ZLOG_LEVEL_NOTICE = 60,
    ZLOG_LEVEL_WARN = 80,
    ZLOG_LEVEL_ERROR = 100,
    ZLOG_LEVEL_FATAL = 120
};

ZLOG_API int zlog_init(const char *config);
ZLOG_API int zlog_reload(const char *config);
ZLOG_API void zlog_fini(void);
ZLOG_API zlog_category_t *zlog_get_category(const char *cname);

ZLOG_API void zlog(zlog_category_t *category, const char *file, size_t filelen,
                   const char *func, size_t funclen, long line, int level,
                   const char *format, ...) __attribute__((format(printf, 8, 9)));

#ifdef __cplusplus
}
#endif

#endif
