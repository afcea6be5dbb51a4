// Log set-up of every process: finds the zlog configuration, opens the process category
// and the "sys" category, and reloads the configuration on SIGUSR1.
#ifndef QX_LOGSETUP_H
#define QX_LOGSETUP_H

#include "zlog.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LOGSETUP_API __attribute__((visibility("default")))

LOGSETUP_API extern zlog_category_t *zlog_cat;
LOGSETUP_API extern zlog_category_t *zlog_cat_sys;

// 0 = ready (also when it already was), -1 = no configuration loaded, -2 = no category.
LOGSETUP_API int log_init(const char *category);
// 0 = reloaded, -1 = neither the found nor the fixed configuration could be loaded.
LOGSETUP_API int log_reload(void);
LOGSETUP_API int log_fini(void);
// The SIGUSR1 handler that log_init installs.
LOGSETUP_API void catchSigUsr1(int signal);

#ifdef __cplusplus
}
#endif

#endif
