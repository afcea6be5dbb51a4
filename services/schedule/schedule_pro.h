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

// Where the run log stood just before an entry was first sent: the rows of that send have
// higher ids, and it went to the server on that connection.
typedef struct SCHEDULE_RUN_LOG_MARK_ST {
    long long llTopId;   // the highest id in the run log (0: empty); -1: not known
    long long llConnId;  // the server's id of the connection the entry was sent on
} SCHEDULE_RUN_LOG_MARK_ST;

// Result of pfnFindRunLog: the connection of the mark still runs a statement in the server,
// so a send that went unanswered may still store its row; nothing was counted.
#define SCHEDULE_RUN_LOG_BUSY 1

// The outside calls of the service; the platform's by default, replaced in tests. The two
// writes return 0 when made, RS_ERR_UNAVAILABLE when the database could not be reached
// or take the statement now (the write may pass later; it may also have reached the table
// when the answer was lost), any other value when the database refused it.
// pfnMarkRunLog reads the mark of an entry about to be sent; pfnFindRunLog counts the rows
// identical to an entry (time, type, operator, content) above its mark, once the mark's
// connection runs no statement: 0 = read or counted, SCHEDULE_RUN_LOG_BUSY, else RS_ERR_*
// as the writes. pfnProbe asks the server for a statement that reads no table: 0 = it
// answered.
typedef struct SCHEDULE_IO_ST {
    time_t (*pfnNow)(void);
    int (*pfnSelectTasks)(const char *sql, acl::db_rows &rows);
    int (*pfnUpdateTime)(int id, const char *text);
    int (*pfnGetUsers)(acl::db_rows &rows, const char *name, int id);
    int (*pfnAddRunLog)(const RUN_LOG_INFO_ST *entry);
    int (*pfnSendCtrl)(const CTRL_MSG_ST *msg);
    int (*pfnMarkRunLog)(SCHEDULE_RUN_LOG_MARK_ST *mark);
    int (*pfnFindRunLog)(const RUN_LOG_INFO_ST *entry, const SCHEDULE_RUN_LOG_MARK_ST *mark, long long *found);
    int (*pfnProbe)(void);
} SCHEDULE_IO_ST;

extern const SCHEDULE_IO_ST g_stScheduleIoPlatform;

// A database write of the service that has not been made yet: the next time of a task or
// a run-log entry. Writes that fail wait in the context, in the order they were made, at
// most SCHEDULE_PENDING_MAX of them; when one more comes, the oldest is dropped (logged).
// A newer next time of a task replaces the one that waits. A write the database refuses is
// dropped at once (logged). A next time that is dropped or given up is written again by a
// later pass, once no write waits; one that was refused, after
// SCHEDULE_REFUSED_REWRITE_PASSES passes.
// What becomes of the write at the head of the queue is stated at schedule_flush_writes.
// A run-log entry whose send went unanswered may have stored its row all the same. Before
// it is sent again, the rows identical to it above its mark are counted, once the
// connection of that send runs no statement in the server: a row found there is the one it
// stored. Meanwhile no entry identical to it is sent, so the row found is its own. When the
// server refuses to let the service read the run log, entries are written without the check
// (logged once).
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
    SCHEDULE_RUN_LOG_MARK_ST stMark;           // run log: read before its first send
    int bUnanswered;                           // run log: a send went unanswered (it may have stored the row)
    int iFailsWhileOthersMade;                 // passes it failed at the head while the write behind was made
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
    bool bRunLogCheckRefused = false;         // the server refused the last read of the run log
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
// Makes the writes that wait, oldest first, up to the first that cannot be made yet (it
// and the later ones wait for the next call). Returns how many still wait.
// A server that does not answer a probe costs one statement per call, and no write a try.
// Otherwise the write at the head, by the outcome of its try:
//   made     it leaves the queue;
//   dropped  the database refused it (logged): sent again it would fail the same way, so
//            it leaves the queue;
//   kept     it stays, and the writes behind it wait with it, but for the one right behind
//            it: that one is tried once out of turn, to tell whether the server takes writes
//            now. When it is not made, the server takes none (read-only, full, locked) and
//            the head waits however long that lasts. When it is made, the head's failure
//            counts; at SCHEDULE_WRITE_TRIES_MAX the head is given up (logged) and leaves the
//            queue, so that one write the server keeps failing does not hold back the others
//            for good.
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
