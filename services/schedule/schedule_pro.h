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

#define SCHEDULE_TASK_SQL "select * from c_schedule_task_v1"
#define SCHEDULE_OPERATOR_TEXT "系统"

// The outside calls of the service; the platform's by default, replaced in tests. The two
// writes return 0 when made, RS_ERR_UNAVAILABLE when the database could not be reached
// or take the statement now (the write may pass later; it may also have reached the table
// when the answer was lost), any other value when the database refused it.
// pfnCountRunLog counts the run-log rows identical to an entry (time, type, operator,
// content): 0 = counted. pfnProbe asks the server for a statement that reads no table:
// 0 = it answered.
typedef struct SCHEDULE_IO_ST {
    time_t (*pfnNow)(void);
    int (*pfnSelectTasks)(const char *sql, acl::db_rows &rows);
    int (*pfnUpdateTime)(int id, const char *text);
    int (*pfnGetUsers)(acl::db_rows &rows, const char *name, int id);
    int (*pfnAddRunLog)(const RUN_LOG_INFO_ST *entry);
    int (*pfnSendCtrl)(const CTRL_MSG_ST *msg);
    int (*pfnCountRunLog)(const RUN_LOG_INFO_ST *entry, long long *count);
    int (*pfnProbe)(void);
} SCHEDULE_IO_ST;

extern const SCHEDULE_IO_ST g_stScheduleIoPlatform;

// A database write of the service that has not been made yet: the next time of a task or
// a run-log entry. Writes that fail while the server is away wait in the context, in the
// order they were made, at most SCHEDULE_PENDING_MAX of them; when one more comes, the
// oldest is dropped (logged). A newer next time of a task replaces the one that waits.
// The write at the head is tried once per pass; while the server cannot be reached or
// takes no write (read-only, full) it waits however long that lasts. When the head fails
// on a pass in which the server answers, the write behind it is tried out of turn; only
// when that one is made does the head's failure count: after SCHEDULE_WRITE_TRIES_MAX of
// those the head is given up (logged), so that one write the server keeps failing does
// not hold back the others for good. A write the database
// refuses is dropped at once (logged) and the writes behind it go on. A next time that is
// dropped or given up is written again by a later pass, once no write waits; one that was
// refused, after SCHEDULE_REFUSED_REWRITE_PASSES passes.
// A run-log entry is sent only after the identical rows were counted: a try whose answer
// was lost may have stored the row, and the entry is not sent again when the count grew
// since the count before its first send.
#define SCHEDULE_PENDING_MAX 128
#define SCHEDULE_WRITE_TRIES_MAX 360        // an hour of passes
#define SCHEDULE_REFUSED_REWRITE_PASSES 60  // ten minutes of passes
#define SCHEDULE_NEXT_TIME_LEN 64
enum {
    SCHEDULE_WRITE_NEXT_TIME = 1,
    SCHEDULE_WRITE_RUN_LOG = 2
};
typedef struct SCHEDULE_WRITE_ST {
    int iKind;                                 // SCHEDULE_WRITE_*
    int iTaskId;                               // next time: the task
    char caNextTime[SCHEDULE_NEXT_TIME_LEN];   // next time: the text, terminated
    RUN_LOG_INFO_ST stRunLog;                  // run log: the entry
    int iTries;                                // tries that failed while the server took other statements
    int bSent;                                 // run log: sent at least once, without an answer that it was stored
    long long llAlikeBefore;                   // run log: identical rows just before the first send
} SCHEDULE_WRITE_ST;
// Results of the write calls.
enum {
    SCHEDULE_WRITE_MADE = 0,
    SCHEDULE_WRITE_KEPT = 1,     // waits for a later pass
    SCHEDULE_WRITE_DROPPED = -1  // refused or given up: never made
};

// The task map (by id, owning its tasks), the user map (by id, records from the
// platform's allocator), the two reminder sockets, created on first use, and whether a
// map still waits for a reload that failed.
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
    std::deque<SCHEDULE_WRITE_ST> dqPending;  // database writes still to be made, oldest first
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

// The database writes: made at once when none waits, else kept behind those that wait
// (and kept when the database cannot be reached). SCHEDULE_WRITE_*.
int schedule_write_next_time(SCHEDULE_CTX_ST *ctx, int id, const char *text);
int schedule_write_run_log(SCHEDULE_CTX_ST *ctx, const RUN_LOG_INFO_ST *entry);
// Makes the writes that wait, oldest first, dropping those that are refused or given up,
// up to the first that cannot be made yet (it and the later ones wait for the next call).
// A next time waiting behind an outage is sent only after the server answered a probe or
// another statement of the same call.
// Returns how many still wait.
int schedule_flush_writes(SCHEDULE_CTX_ST *ctx);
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
