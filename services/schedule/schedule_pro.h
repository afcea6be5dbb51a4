// The schedule service: tasks and users from the SQL database, the due check of every
// task, the command sent to the device and the reminders before a run.
#ifndef QX_SCHEDULE_PRO_H
#define QX_SCHEDULE_PRO_H

#include <time.h>

#include <deque>
#include <map>
#include <memory>

#include "acl_db.h"
#include "appsvc_types.h"
#include "rowstore_schedule.h"
#include "schedule_types.h"
#include "schedule_writes.h"

#define SCHEDULE_TASK_SQL "select * from c_schedule_task_v1"
#define SCHEDULE_OPERATOR_TEXT "系统"

// The outside calls of the service; the platform's by default, replaced in tests. The two
// writes return 0 when made, RS_ERR_UNAVAILABLE when the database could not be reached
// or take the statement now (the write may pass later; it may also have reached the table
// when the answer was lost), any other value when the database refused it. The run-log
// check's calls and the probe are described at schedule_mark_run_log (schedule_writes.h).
typedef struct SCHEDULE_IO_ST {
    time_t (*pfnNow)(void);
    int (*pfnSelectTasks)(const char *sql, acl::db_rows &rows);
    int (*pfnUpdateTime)(int id, const char *text);
    int (*pfnGetUsers)(acl::db_rows &rows, const char *name, int id);
    int (*pfnAddRunLog)(const RUN_LOG_INFO_ST *entry);
    int (*pfnAddRunLogInSession)(const RUN_LOG_INFO_ST *entry);  // after its mark, on the mark's connection
    int (*pfnSendCtrl)(const CTRL_MSG_ST *msg);
    int (*pfnMarkRunLog)(const char *token, SCHEDULE_RUN_LOG_MARK_ST *mark);
    int (*pfnRunLogSendRuns)(const SCHEDULE_RUN_LOG_MARK_ST *mark);
    int (*pfnFindRunLog)(const RUN_LOG_INFO_ST *entry, const SCHEDULE_RUN_LOG_MARK_ST *mark, long long *found);
    int (*pfnProbe)(void);
} SCHEDULE_IO_ST;

extern const SCHEDULE_IO_ST g_stScheduleIoPlatform;

// The task map (by id, owning its tasks), the user map (by id, records from the
// platform's allocator), the two reminder sockets, created on first use, whether a map
// still waits for a reload that failed, and the database writes (schedule_writes.h).
struct SCHEDULE_CTX_ST {
    explicit SCHEDULE_CTX_ST(const SCHEDULE_IO_ST &io) : stIo(io) {}
    ~SCHEDULE_CTX_ST();
    SCHEDULE_CTX_ST(const SCHEDULE_CTX_ST &) = delete;
    SCHEDULE_CTX_ST &operator=(const SCHEDULE_CTX_ST &) = delete;

    SCHEDULE_IO_ST stIo;
    std::map<int, std::unique_ptr<SCHEDULE_TASK_ST_>> mapTasks;
    std::map<int, USER_INFO_ST *> mapUsers;
    void *pEmailSock = nullptr;
    void *pSmsSock = nullptr;
    bool bTasksStale = false;
    bool bUsersStale = false;
    std::deque<SCHEDULE_WRITE_ST> dqPending;        // writes still to be made, oldest first
    std::deque<SCHEDULE_WRITE_ST> dqLeftUnsettled;  // run-log entries that left it unanswered
    bool bRunLogCheckRefused = false;               // the server refused the last read of the run log
    time_t tRunLogCheckTried = 0;                   // when it was refused last
    char caRunLogToken[SCHEDULE_RUN_LOG_TOKEN_LEN + 1] = {};  // of the run-log lock's name; drawn when empty
};

// Reload the maps. A task keeps its run state across the reload (and across a restart,
// through the memory database). A failed query keeps the map as it was and marks it
// stale: schedule_pass repeats the reload until it succeeds. 0 = loaded.
int schedule_task_init(SCHEDULE_CTX_ST *ctx);
int schedule_user_init(SCHEDULE_CTX_ST *ctx);
void schedule_task_release(SCHEDULE_CTX_ST *ctx);
void schedule_user_release(SCHEDULE_CTX_ST *ctx);
// Releases both maps and closes the reminder sockets.
void schedule_release(SCHEDULE_CTX_ST *ctx);

// One evaluation of every task: first the writes that still wait, then next times, due
// commands, reminders.
void schedule_tasks(SCHEDULE_CTX_ST *ctx);

// Sends the task's command and writes its run-log entry.
void sendCtrlMsg(SCHEDULE_CTX_ST *ctx, const SCHEDULE_TASK_ST_ &task);

// Reminder text of a task into out (size bytes).
void get_send_des(const SCHEDULE_TASK_ST_ &task, char *out, size_t size);
// Zeroes msg and fills its recipients from the task's user list.
void schedule_get_users(const SCHEDULE_CTX_ST *ctx, const SCHEDULE_TASK_ST_ &task, NOTIFY_COMMON_MSG_ST *msg);
// Push one reminder when the channel is enabled for the task. 0 = sent or not enabled.
int schedule_send_email(SCHEDULE_CTX_ST *ctx, const SCHEDULE_TASK_ST_ &task);
int schedule_send_sms(SCHEDULE_CTX_ST *ctx, const SCHEDULE_TASK_ST_ &task);

// Main loop: schedule_pass once per 10 s until a stop is requested.
struct SVC_PROFILE_ST;
void schedule_process(SCHEDULE_CTX_ST *ctx, const SVC_PROFILE_ST *profile);
// One pass without the watchdog and the pause: at most one notice, a reload that is still
// due, then the tasks.
void schedule_pass(SCHEDULE_CTX_ST *ctx, void *ctrl_socket);
// The program: start, main loop, exit sequence.
int schedule_main(int argc, char **argv);

#endif
