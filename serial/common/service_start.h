// The start-up, control notices and stop shared by the services serial_bridge, uart,
// schedule, db_guard and monitor. What differs between them is data (SVC_PROFILE_ST).
#ifndef QX_SERVICE_START_H
#define QX_SERVICE_START_H

#include <stddef.h>

#include "appsvc_types.h"
#include "db_info.h"

// Hardware version text of the stdout start line.
#define SVC_HW_VERSION_TEXT "QX730_HW_QX730_V3.0"

// Platform set-up of the bus and shared memory (step 6).
enum {
    SVC_BUS_NONE = 0,
    SVC_BUS_MSG_SHM,         // msg_init(false), shm_init()
    SVC_BUS_MSG_SHM_SEM,     // the same, then sem_mutex_init()
    SVC_BUS_MSG_CACHE_MDB    // msg_init(false), cache_init(0), mdbif_init(0)
};
// Where the service waits for the system to be ready.
enum {
    SVC_READY_NEVER = 0,
    SVC_READY_AFTER_BUS,     // step 8
    SVC_READY_BEFORE_DB_INIT // after app_conf_update_db_info, right before db_init
};
// The database connection (step 10).
enum {
    SVC_DB_NONE = 0,
    SVC_DB_INIT,             // app_conf_update_db_info, db_init
    SVC_DB_INIT_OPEN         // the same, then db_common_open
};
// Log form of a received control message.
enum {
    SVC_CTRL_LOG_FULL = 0,   // "Type=%ld, CtrlType=%d, CmdID=%d, ..."
    SVC_CTRL_LOG_UART        // "Type=%d, CmdID=%d, ..." with CtrlType first
};

typedef struct SVC_PROFILE_ST {
    const char *pcName;         // service name
    const char *pcLogName;      // log category
    int iMdbAfterLog;           // mdbif_init(0) right after log_init
    int iStartLine;             // start line on standard output
    int iInfoWithVersion;       // INFO start line with the software version
    int iBus;                   // SVC_BUS_*
    int iOwnStop;               // SIGTERM/SIGINT stop sequence
    int iReady;                 // SVC_READY_*
    int iActivityAfterPrep;     // activity task after the service's preparation
    int iDatabase;              // SVC_DB_*
    int iAppValue;              // DB_INFO_ST.appValue
    const char *pcWatchdogName; // main loop's watchdog name
    int iWatchdogPeriodS;
    int iLoopPassMs;            // length of one loop pass
    int iCtrlLog;               // SVC_CTRL_LOG_*
    const char *pcMainModule;   // log module of the start and stop lines (the program's main file)
    const char *pcLoopModule;   // log module of the main loop's lines (notices, "exit")
} SVC_PROFILE_ST;

#define SVC_PROFILE_COUNT 5
extern const SVC_PROFILE_ST g_astSvcProfile[SVC_PROFILE_COUNT];

// The default database record; the password has no built-in value.
extern const DB_INFO_ST g_stSvcDbDefault;

#ifdef __cplusplus
extern "C" {
#endif

// The profile of a service by name, NULL when unknown.
const SVC_PROFILE_ST *svc_profile(const char *name);

// Service-specific preparation (step 11), called with `arg`.
typedef void (*SVC_PREP_FN)(void *arg);

// Outcome of the start.
enum {
    SVC_START_DONE = 0,    // every step ran: on to the main loop
    SVC_START_STOPPED = 1  // a stop request came first: straight to svc_stop_exit
};

// Steps 1 to 11 of the start. `build_date` and `build_time` are the program's own
// compile-time texts (use SVC_START). `db` receives the database record (may be NULL).
// From here on the shared lines (notices, stop, exit) carry the profile's module names.
// A service with its own stop takes SIGTERM and SIGINT from the first step on; a stop
// request, whenever it came, ends the start with SVC_START_STOPPED after the step under
// way (the waits for the system to be ready and for the database are cut short), and the
// rest of the start is skipped.
int svc_start(const SVC_PROFILE_ST *profile, int argc, char **argv, const char *build_date,
              const char *build_time, SVC_PREP_FN prep, void *prep_arg, DB_INFO_ST *db);
#define SVC_START(profile, argc, argv, prep, arg, db) \
    svc_start((profile), (argc), (argv), __DATE__, __TIME__, (prep), (arg), (db))

// Main loop and watchdog: register once, then svc_loop_active at the top of every pass.
int svc_loop_register(const SVC_PROFILE_ST *profile);
void svc_loop_active(const SVC_PROFILE_ST *profile, int watchdog_id);

// ---- control notices on bus 19 ----
// Room for the escaped form of `len` bytes: every byte may become "\xNN".
#define SVC_ESCAPED_SIZE(len) (4 * (len) + 1)
// Copies the text in `text` (at most `len` bytes, up to its first zero byte) into `out` as
// printable text for a log line: printable ASCII and well-formed UTF-8 of printable
// characters stay as they are, a backslash becomes "\\" and every other byte "\xNN"
// (two hex digits); so do the bytes of the characters that a viewer would obey without
// showing them (C1 controls, and Unicode's format characters and line and paragraph
// separators: categories Cf, Zl, Zp). Stops where the next piece would not fit; `out` is
// always terminated when `out_size` is not 0. Returns the length written.
size_t svc_escape_text(const char *text, size_t len, char *out, size_t out_size);

// Subscriber socket with the given command ids; NULL when the bus is unavailable.
void *svc_ctrl_open(const int *cmd_ids, int count);
// One non-waiting receive. Every message is logged at INFO; returns 1 and fills *out
// only for a configuration notice (CtrlType 2) with a subscribed command id, else 0.
int svc_ctrl_poll(void *socket, const int *cmd_ids, int count, int log_form, CTRL_MSG_ST *out);

// ---- stop of serial_bridge and schedule ----
// SIGTERM and SIGINT only record the request; a stop thread logs, clears the running flag
// and waits (bounded) for the loop to report that it stopped. Installs the handler again
// when called again (after a platform call that may have taken the signals).
int svc_stop_install(void);
// Running flag, tested once per pass.
int svc_running(void);
// Sleeps up to `ms`; returns early (1) when a stop was requested, else 0.
int svc_loop_sleep_ms(int ms);
// End of the loop: closes the bus socket (may be NULL), logs WARN "exit", sets the
// stopped flag.
void svc_loop_exit(void *ctrl_socket);
// Back in main: ends the stop thread, then db_common_close, msg_release, shm_release,
// WARN "<name> exit", log_fini. Returns 0, the process's exit status.
int svc_stop_exit(const SVC_PROFILE_ST *profile);

// Handles one stop signal as the stop thread does (exposed for tests); returns when the
// loop reported stopped or the wait ran out.
void svc_stop_on_signal(int sig);
// Wait bounds of the stop: first pause and later checks (defaults 100 ms, 99 more).
void svc_stop_set_wait(int step_ms, int checks);

#ifdef __cplusplus
}
#endif

#endif
