// The platform's application services: start-up helpers, message bus, port-parameter
// cache, serial line mode, threads, run log and uart's pending-device list.
#ifndef QX_APPSVC_H
#define QX_APPSVC_H

#include <glib.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "appsvc_types.h"
#include "db_info.h"

#define APPSVC_API __attribute__((visibility("default")))

// Environment settings (see platform/README.md).
#define APPSVC_BUS_DIR_ENV "QX730_BUS_DIR"      // directory of the bus endpoints
#define APPSVC_BUS_DIR_DEFAULT "/tmp/qx730-bus"
#define APPSVC_LOCK_DIR_ENV "QX730_LOCK_DIR"    // single-instance lock files
#define APPSVC_LOCK_DIR_DEFAULT "/var/run"
#define APPSVC_DB_CONF_PATH "/home/root/config/db.conf"
#define APPSVC_RUN_LOG_PATH "/home/root/log/run.log"
#define APPSVC_READY_KEY "sys:appinit_ready"    // memory-database switch: 1 = system ready
#define APPSVC_4G_KEY "sys:4g_enable"
#define APPSVC_DI_KEY_FMT "hw:di.%d"            // digital input level
#define APPSVC_UART_PARAM_KEY_FMT "uart:param.%d"
#define APPSVC_ACTIVE_KEY_FMT "app:active:%s"
#define APPSVC_HW_VERSION 15

#ifdef __cplusplus
extern "C" {
#endif

APPSVC_API extern char g_caAppName[256];

// ---- start-up ----
APPSVC_API int app_argv_parse(int argc, char **argv);
// Returns only when no other instance of `name` runs (the lock stays held until exit).
APPSVC_API int app_existAndExit(const char *name);
// Overwrites `info` with the values of the database configuration file; fields that the
// file does not set keep their value. 0 = file read, -1 = missing, unsafe or unreadable.
APPSVC_API int app_conf_update_db_info(DB_INFO_ST *info);
APPSVC_API int signal_deal_ex(const char *name);
APPSVC_API int wait_for_appinit_ready(void);
APPSVC_API int daemon_active_task_create(const char *name, int flag);
APPSVC_API const char *get_software_ver(void);
APPSVC_API int get_hw_ver(int *ver, int flag);
APPSVC_API int get_model_4g_enable(int *enable, int flag);
APPSVC_API int get_di_data(SWITCH_DATA_ST *data, int input);
// Starts a detached thread; non-zero = started. A refused real-time priority falls back
// to the default policy.
APPSVC_API int os_task_create(const char *name, void *(*fn)(void *), void *arg, int priority,
                              size_t stack_bytes);
// Appends one time-stamped line to the unit's run log.
APPSVC_API int print_to_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Set-up calls the services make; the stand-in keeps no shared memory, semaphore or I/O
// thread because nothing in the system reads them.
APPSVC_API int shm_init(void);
APPSVC_API int shm_release(void);
APPSVC_API int sem_mutex_init(void);
APPSVC_API int io_thread(void);

// ---- message bus ----
APPSVC_API int msg_init(bool flag);
APPSVC_API int msg_release(void);
// A ZeroMQ socket of `kind` on bus service `service`, instance `instance`; NULL on
// failure. t1: receive time-out in ms (send time-out for push), t2: send time-out in ms;
// 0 or less = no time-out.
APPSVC_API void *mq_create(int kind, int service, int instance, int t1, int t2);
APPSVC_API int mq_subscribe(void *socket, int cmd_id);
// Bytes received (never more than `size`), -1 when nothing came within the wait (or the
// socket refused the receive). 0 is a message without a byte: on a reply socket it is a
// request like any other and owes its answer. flag 1 = do not wait.
APPSVC_API int mq_recv(void *socket, void *buffer, int size, int flag);
APPSVC_API int mq_send(void *socket, const void *data, int size, int flag);
APPSVC_API int mq_close(void *socket);
// Publishes on the control bus with the command id as topic.
APPSVC_API int msg_publish(const CTRL_MSG_ST *msg);
APPSVC_API int msg_send_notify_msg(const CTRL_MSG_ST *msg);
APPSVC_API int msg_send_notify_ex(int cmd_id, int dev_type, int dev_index, int param1, int param2,
                                  const char *param3, const char *param4, int param5);
APPSVC_API int msg_send_ctrl_msg(int cmd_id, const char *text);
// The endpoint text of a service (for tools and tests); 0 or -1 when it does not fit.
APPSVC_API int mq_endpoint(char *out, size_t size, const char *kind, int service, int instance);

// ---- serial ports ----
APPSVC_API int get_uart_com_param(COM_PARAM_ST *param, int index);
APPSVC_API int set_uart_com_param(const COM_PARAM_ST *param, int index);
APPSVC_API int io_uart_set(int fd, int port, int com_type);

// ---- pending-device list ----
APPSVC_API gint common_msg_find(gconstpointer a, gconstpointer b);
APPSVC_API COMMON_MSG_ST *common_msg_new(const COMMON_MSG_ST *entry);
APPSVC_API void common_msg_free(COMMON_MSG_ST *entry);
APPSVC_API int common_msg_push_tail_or_update(GQueue *queue, const COMMON_MSG_ST *entry);

#ifdef __cplusplus
}

// The two call forms of msg_send_notify.
inline int msg_send_notify(const CTRL_MSG_ST *msg) { return msg_send_notify_msg(msg); }
inline int msg_send_notify(int cmd_id, int dev_type, int dev_index, int param1, int param2,
                           const char *param3, const char *param4, int param5) {
    return msg_send_notify_ex(cmd_id, dev_type, dev_index, param1, param2, param3, param4, param5);
}
#endif

#endif
