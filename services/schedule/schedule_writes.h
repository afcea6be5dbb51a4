// The schedule service's database writes: the next times of its tasks and its run-log
// entries, kept while the database cannot take them, and the guard that keeps a run-log
// entry whose send went unanswered from being stored twice or lost.
//
// A write that fails waits in the context, in the order the writes were made, at most
// SCHEDULE_PENDING_MAX of them; when one more comes, the oldest is dropped (logged). A
// newer next time of a task replaces the one that waits. A write the database refuses is
// dropped at once (logged). A next time that is dropped or given up is written again by a
// later pass, once no write waits for the server; one that was refused, after
// SCHEDULE_REFUSED_REWRITE_PASSES passes.
//
// A run-log entry whose send went unanswered may have stored its row all the same, and a
// send its client gave up on may still run in the server, under whatever account a
// trigger of the table runs as. The guard is a named lock of the server: every connection
// that sends an entry holds SCHEDULE_RUN_LOG_LOCK, its own id, '.' and the service's
// token, taken by the statement that reads the entry's mark just before each send. The
// server releases it only when that session ends, which is after its last statement has
// ended, whatever became of the client; a restart ends them all. So while the session an
// entry last went out on still holds that lock, the send may still store its row: the
// entry is held, and not sent again. That lasts until the server ends the session: at
// once when the client closed the connection, else once the server finds the client gone
// (at the latest after its wait_timeout). Then the rows identical to the entry above its
// mark are counted: a row found there is the one it stored; else it is sent again, after
// a new mark. A session holds its lock however many entries it sends, so none is ever
// released by hand; another client's connection that has the same number after a restart
// holds none, as long as the token is unknown to that client (below).
//
// Any client of the server may take any lock name, and one that took the service's would
// stop its run log: so the token is drawn at random (SCHEDULE_RUN_LOG_TOKEN_LEN hex
// digits) and no other client can know the name in advance, and an entry waits only on
// the session it went out on, whoever else holds the name. A mark that finds its name held
// by another session (the token has become known) logs it at ERROR, draws a new token and
// marks again under the new name.
//
// So two promises rest on the token staying unknown to other accounts: that a session of
// another client never holds an entry back, and that a held entry waits no longer than the
// session it went out on. A client that knows the token and whose session got that
// session's number after a server restart holds the entry for as long as it holds the
// name. The server keeps lock names from an account without privileges, but shows them
// to every account while its metadata_lock_info plugin is loaded and to one that may read
// performance_schema (metadata_locks); one with PROCESS sees the mark's text, token and
// all, as the general query log, when it is on, holds it.
//
// No entry identical to one whose send went unanswered is sent until that one is
// settled, and an unanswered one that leaves the queue (dropped or given up) holds the
// identical ones back until its own send has ended: so the row a count finds can only be
// the entry's own. A held entry is passed over and holds back nothing else.
//
// When the server refuses to let the service read the run log, entries are written
// without the check (logged once, and once when it works again); the check is tried again
// every SCHEDULE_CHECK_RETRY_SECONDS. Such an entry has no mark, and goes out like any
// other statement (db_main_add_run_log_info). An entry whose send went unanswered is then
// sent again unchecked, and may be stored twice: not sending it could lose it.
//
// The check relies on what the platform's back end does: one connection per process, kept
// until a statement finds it lost; a statement that finds it closed before going out (the
// server ended the session: idle past its wait_timeout, killed, a restart; by its socket
// or by TCP) sent once more on a new connection, the mark among them, which then takes
// that connection's lock; none sent again once it may have reached the server (a close
// that meets the statement on its way among them); and the entry after its mark
// (db_main_add_run_log_info_in_session) sent on the connection of the statements before
// it or not at all. An entry thus goes out on the connection its mark was read on, or not
// at all.
#ifndef QX_SCHEDULE_WRITES_H
#define QX_SCHEDULE_WRITES_H

#include <time.h>

#include "rowstore_schedule.h"

struct SCHEDULE_CTX_ST;

#define SCHEDULE_PENDING_MAX 128
#define SCHEDULE_WRITE_TRIES_MAX 360          // an hour of passes
#define SCHEDULE_REFUSED_REWRITE_PASSES 60    // ten minutes of passes
#define SCHEDULE_CHECK_RETRY_SECONDS 600
#define SCHEDULE_RUN_LOG_LOCK "qx730.schedule.run_log."  // then the connection's id, '.' and the token
#define SCHEDULE_RUN_LOG_TOKEN_LEN 20
#define SCHEDULE_RUN_LOG_ID_LEN 20  // the digits of the largest connection id
#define SCHEDULE_RUN_LOG_LOCK_SIZE 65   // the server's limit of 64 characters, and the terminator
static_assert(sizeof SCHEDULE_RUN_LOG_LOCK - 1 + SCHEDULE_RUN_LOG_ID_LEN + 1 + SCHEDULE_RUN_LOG_TOKEN_LEN <
                  SCHEDULE_RUN_LOG_LOCK_SIZE,
              "a lock name the server takes");
#define SCHEDULE_NEXT_TIME_LEN 64

// Where the run log stood just before an entry was last sent: the rows of that send have
// higher ids, and it went to the server on the connection that holds the lock caLock.
typedef struct SCHEDULE_RUN_LOG_MARK_ST {
    long long llTopId;                        // the highest id in the run log (0: empty); -1: not known
    long long llConnId;                       // the server's id of the session that holds caLock
    char caLock[SCHEDULE_RUN_LOG_LOCK_SIZE];  // the lock of the connection the entry was sent on
} SCHEDULE_RUN_LOG_MARK_ST;

// Result of pfnRunLogSendRuns: the session of the mark's connection still holds its lock,
// so a send on it may still store its row.
#define SCHEDULE_RUN_LOG_BUSY 1
// Result of pfnMarkRunLog: another session holds the lock the mark would take (named in
// caLock; that session in llConnId).
#define SCHEDULE_RUN_LOG_LOCK_TAKEN 2

enum {
    SCHEDULE_WRITE_NEXT_TIME = 1,
    SCHEDULE_WRITE_RUN_LOG = 2
};
typedef struct SCHEDULE_WRITE_ST {
    int iKind;                                 // SCHEDULE_WRITE_*
    int iTaskId;                               // next time: the task
    char caNextTime[SCHEDULE_NEXT_TIME_LEN];   // next time: the text, terminated
    RUN_LOG_INFO_ST stRunLog;                  // run log: the entry
    SCHEDULE_RUN_LOG_MARK_ST stMark;           // run log: read before its last send
    int bUnanswered;                           // run log: its last send went unanswered (it may store the row)
    int bHeld;                                 // run log: its last try found it held
    int iFailsWhileOthersMade;                 // passes it failed at the head while a write behind was made
} SCHEDULE_WRITE_ST;
// Results of the write calls.
enum {
    SCHEDULE_WRITE_MADE = 0,
    SCHEDULE_WRITE_KEPT = 1,     // waits for a later pass (held ones too)
    SCHEDULE_WRITE_DROPPED = -1  // refused or given up: never made
};

// The database writes: made at once when no write waits for the server (none waits, or
// all that wait are held), else kept behind those that wait (and kept when the database
// cannot be reached). SCHEDULE_WRITE_*.
int schedule_write_next_time(SCHEDULE_CTX_ST *ctx, int id, const char *text);
int schedule_write_run_log(SCHEDULE_CTX_ST *ctx, const RUN_LOG_INFO_ST *entry);
// Whether a write waits for the server to take it (one that is not held).
bool schedule_writes_wait(const SCHEDULE_CTX_ST *ctx);
// Makes the writes that wait, oldest first; returns how many still wait.
// A server that does not answer a probe costs one statement per call, and no write a try.
// Otherwise each write in turn, by the outcome of its try:
//   held     it stays and is passed over;
//   made     it leaves the queue;
//   dropped  the database refused it (logged): sent again it would fail the same way, so
//            it leaves the queue;
//   kept     it stays, and the writes behind it wait with it, but for the first of them
//            that is not held: that one is tried once out of turn, to tell whether the
//            server takes writes now. When it is not made, the server takes none
//            (read-only, full, locked) and the kept one waits however long that lasts.
//            When it is made, the kept one's failure counts; at SCHEDULE_WRITE_TRIES_MAX it
//            is given up (logged) and leaves the queue, so that one write the server keeps
//            failing does not hold back the others for good.
int schedule_flush_writes(SCHEDULE_CTX_ST *ctx);

// The platform's side of the run-log check (g_stScheduleIoPlatform), 0 = done, else
// RS_ERR_*: the mark, read just before a send, with the connection's lock of `token`
// taken (SCHEDULE_RUN_LOG_LOCK_TAKEN when another session holds it); whether the session
// of a mark's connection still holds its lock (SCHEDULE_RUN_LOG_BUSY, 0 when it does not);
// the count of the rows identical to an entry above its mark; a statement that reads no
// table.
int schedule_mark_run_log(const char *token, SCHEDULE_RUN_LOG_MARK_ST *mark);
int schedule_run_log_send_runs(const SCHEDULE_RUN_LOG_MARK_ST *mark);
int schedule_find_run_log(const RUN_LOG_INFO_ST *entry, const SCHEDULE_RUN_LOG_MARK_ST *mark, long long *found);
int schedule_probe_database(void);

#endif
