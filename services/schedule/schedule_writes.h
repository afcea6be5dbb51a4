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
// that sends an entry holds SCHEDULE_RUN_LOG_LOCK followed by its own id, taken by the
// statement that reads the entry's mark just before each send. The server releases it
// only when that session ends, which is after its last statement has ended, whatever
// became of the client; a restart ends them all. So while another session holds the lock
// of the connection an entry last went out on, that send may still store its row: the
// entry is held, and not sent again. Once the lock is free, the rows identical to the
// entry above its mark are counted: a row found there is the one it stored; else it is
// sent again, after a new mark. One lock per connection, named by its id: a session
// holds one lock however many entries it sends, so none is ever released by hand, and
// another client's connection that has the same number after a restart holds none.
//
// No entry identical to one whose send went unanswered is sent until that one is
// settled, and an unanswered one that leaves the queue (dropped or given up) holds the
// identical ones back until its own send has ended: so the row a count finds can only be
// the entry's own. A held entry is passed over and holds back nothing else.
//
// When the server refuses to let the service read the run log, entries are written
// without the check (logged once, and once when it works again); the check is tried again
// every SCHEDULE_CHECK_RETRY_SECONDS.
//
// The check relies on what the platform's back end does: one connection per process, kept
// until a statement finds it lost, and no statement sent again on another connection
// once it may have reached the server. An entry thus goes out on the connection its mark
// was read on, or not at all.
#ifndef QX_SCHEDULE_WRITES_H
#define QX_SCHEDULE_WRITES_H

#include <time.h>

#include "rowstore_schedule.h"

struct SCHEDULE_CTX_ST;

#define SCHEDULE_PENDING_MAX 128
#define SCHEDULE_WRITE_TRIES_MAX 360          // an hour of passes
#define SCHEDULE_REFUSED_REWRITE_PASSES 60    // ten minutes of passes
#define SCHEDULE_CHECK_RETRY_SECONDS 600
#define SCHEDULE_RUN_LOG_LOCK "qx730.schedule.run_log."  // followed by the connection's id
#define SCHEDULE_NEXT_TIME_LEN 64

// Where the run log stood just before an entry was last sent: the rows of that send have
// higher ids, and it went to the server on that connection.
typedef struct SCHEDULE_RUN_LOG_MARK_ST {
    long long llTopId;   // the highest id in the run log (0: empty); -1: not known
    long long llConnId;  // the server's id of the connection the entry was sent on
} SCHEDULE_RUN_LOG_MARK_ST;

// Result of pfnRunLogSendRuns: a session still holds the lock of the mark's connection,
// so a send on it may still store its row.
#define SCHEDULE_RUN_LOG_BUSY 1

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
// RS_ERR_*: the mark, read just before a send, with the connection's lock taken; whether
// a session still holds the lock of a mark's connection (SCHEDULE_RUN_LOG_BUSY, 0 when
// none does); the count of the rows identical to an entry above its mark; a statement
// that reads no table.
int schedule_mark_run_log(SCHEDULE_RUN_LOG_MARK_ST *mark);
int schedule_run_log_send_runs(const SCHEDULE_RUN_LOG_MARK_ST *mark);
int schedule_find_run_log(const RUN_LOG_INFO_ST *entry, const SCHEDULE_RUN_LOG_MARK_ST *mark, long long *found);
int schedule_probe_database(void);

#endif
