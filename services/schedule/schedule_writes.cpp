// The write queue of the schedule service and its run-log check (rule in schedule_writes.h).
#include "schedule_writes.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "qx_log.h"
#include "rowstore.h"
#include "schedule_pro.h"

namespace {

// The numbers of the one row a SELECT gives, by column: 0 when read. An answer of another
// shape is taken as one that may be right next time.
template <size_t N>
int select_numbers(const char *sql, const char *const *params, int nparams, long long (&out)[N]) {
    acl::db_rows rows;
    int rc = db_main_select_bound(sql, params, nparams, rows);
    if (rc != 0) return rc;
    if (rows.size() != 1) return RS_ERR_UNAVAILABLE;
    for (size_t i = 0; i < N; ++i) {
        out[i] = rows[0]->field_int64((int)i, -1);
        if (out[i] < 0) return RS_ERR_UNAVAILABLE;
    }
    return 0;
}

// Whether `token` is what draw_token makes: SCHEDULE_RUN_LOG_TOKEN_LEN hex digits. Only
// such a text is written into a statement.
bool is_run_log_token(const char *token) {
    return token && strspn(token, "0123456789abcdef") == SCHEDULE_RUN_LOG_TOKEN_LEN &&
           token[SCHEDULE_RUN_LOG_TOKEN_LEN] == '\0';
}

}  // namespace

// One statement reads the mark and takes the lock, so that a write costs it and the INSERT.
// The highest id is read through the primary key, however long the run log is: in a
// subquery of its own, as a function such as GET_LOCK beside MAX() makes the server read
// every row. The lock, taken again by each mark, is only counted up. Whichever order the
// server reads the last two columns in, they name the session that holds the lock when
// the mark could not take it. A text statement, the token written in: one round trip,
// and the back end sends it once more on a new connection when it finds the old one
// closed (the mark then takes that connection's lock), which it does not for the entry.
int schedule_mark_run_log(const char *token, SCHEDULE_RUN_LOG_MARK_ST *mark) {
    if (!is_run_log_token(token)) return RS_ERR_REFUSED;
    char sql[320];
    snprintf(sql, sizeof sql,
             "SELECT (SELECT COALESCE(MAX(id), 0) FROM d_run_log), CONNECTION_ID(), "
             "GET_LOCK(CONCAT('" SCHEDULE_RUN_LOG_LOCK "', CONNECTION_ID(), '.%s'), 0), "
             "COALESCE(IS_USED_LOCK(CONCAT('" SCHEDULE_RUN_LOG_LOCK "', CONNECTION_ID(), '.%s')), 0)",
             token, token);
    long long v[4];
    int rc = select_numbers(sql, nullptr, 0, v);
    if (rc != 0) return rc;
    const bool taken = v[2] == 1;
    mark->llTopId = taken ? v[0] : -1;
    mark->llConnId = taken ? v[1] : v[3];
    snprintf(mark->caLock, sizeof mark->caLock, SCHEDULE_RUN_LOG_LOCK "%lld.%s", v[1], token);
    return taken ? 0 : SCHEDULE_RUN_LOG_LOCK_TAKEN;
}

// Asks the lock by name, which needs no privilege: it is in use by whichever account the
// session's statement runs as. Only the mark's own session holding it says that a send
// may still run; this statement's own connection may be the mark's: then its sends have
// long been answered.
int schedule_run_log_send_runs(const SCHEDULE_RUN_LOG_MARK_ST *mark) {
    char sql[160];
    long long busy[1];
    const char *params[] = {mark->caLock};
    snprintf(sql, sizeof sql, "SELECT COALESCE(IS_USED_LOCK(?), 0) = %lld AND CONNECTION_ID() <> %lld",
             mark->llConnId, mark->llConnId);
    int rc = select_numbers(sql, params, 1, busy);
    if (rc != 0) return rc;
    return busy[0] ? SCHEDULE_RUN_LOG_BUSY : 0;
}

// Reads only the rows added since the mark, through the primary key.
int schedule_find_run_log(const RUN_LOG_INFO_ST *entry, const SCHEDULE_RUN_LOG_MARK_ST *mark, long long *found) {
    char sql[160];
    long long n[1];
    const RUN_LOG_TEXTS_ST t(*entry);
    snprintf(sql, sizeof sql,
             "SELECT COUNT(*) FROM d_run_log "
             "WHERE id > %lld AND log_time=? AND log_type=? AND operator=? AND content=?",
             mark->llTopId);
    int rc = select_numbers(sql, t.params, 4, n);
    if (rc == 0) *found = n[0];
    return rc;
}

int schedule_probe_database(void) {
    acl::db_rows rows;
    return db_main_select("SELECT 1", rows);
}

namespace {

// Outcome of a try besides SCHEDULE_WRITE_*: the write waits for an earlier send (its own
// or an identical entry's) that may still store a row.
const int kWriteHeld = 2;
// What the check says besides SCHEDULE_WRITE_* and kWriteHeld: send the entry now.
const int kRunLogSend = 3;

bool alike(const SCHEDULE_WRITE_ST &a, const RUN_LOG_TEXTS_ST &texts) {
    return a.iKind == SCHEDULE_WRITE_RUN_LOG && RUN_LOG_TEXTS_ST(a.stRunLog) == texts;
}

// An entry whose send may still store its row goes on guarding the identical ones once it
// has left the queue, until that send has ended. Past the bound the oldest is forgotten:
// that takes as many stalled sends dropped, each given up on after the back end's wait.
void keep_unsettled(SCHEDULE_CTX_ST *ctx, const SCHEDULE_WRITE_ST &w) {
    if (w.iKind != SCHEDULE_WRITE_RUN_LOG || !w.bUnanswered || w.stMark.llTopId < 0) return;
    if (ctx->dqLeftUnsettled.size() >= SCHEDULE_PENDING_MAX) ctx->dqLeftUnsettled.pop_front();
    ctx->dqLeftUnsettled.push_back(w);
}

enum { DROP_QUEUE_FULL, DROP_REFUSED, DROP_GIVEN_UP };

// Logs a write that will never be made. The task whose next time it held writes that
// again on a later pass, as the table keeps the older one.
void drop_write(SCHEDULE_CTX_ST *ctx, const SCHEDULE_WRITE_ST &w, int reason, int rc) {
    char what[160];
    if (w.iKind == SCHEDULE_WRITE_NEXT_TIME)
        snprintf(what, sizeof what, "next time \"%s\" of task %d", w.caNextTime, w.iTaskId);
    else
        snprintf(what, sizeof what, "run-log entry of %.*s", (int)sizeof w.stRunLog.caTime, w.stRunLog.caTime);
    const char *may = w.bUnanswered ? " (its unanswered send may still store it)" : "";
    if (reason == DROP_QUEUE_FULL)
        LOG_ERROR("%d database writes waiting: %s dropped%s", SCHEDULE_PENDING_MAX, what, may);
    if (reason == DROP_REFUSED) LOG_ERROR("database refused the %s (%d): dropped", what, rc);
    if (reason == DROP_GIVEN_UP)
        LOG_ERROR("database failed the %s %d times while it took other writes: given up%s", what,
                  w.iFailsWhileOthersMade, may);
    keep_unsettled(ctx, w);
    if (w.iKind != SCHEDULE_WRITE_NEXT_TIME) return;
    auto it = ctx->mapTasks.find(w.iTaskId);
    if (it == ctx->mapTasks.end() || it->second->next_execute_time != w.caNextTime) return;
    it->second->next_rewrite_in = reason == DROP_REFUSED ? SCHEDULE_REFUSED_REWRITE_PASSES : 1;
}

// The outcome of a write call: made, kept for another try (the database could not take it
// now), or dropped (refused, logged).
int write_outcome(SCHEDULE_CTX_ST *ctx, const SCHEDULE_WRITE_ST &w, int rc) {
    if (rc == 0) return SCHEDULE_WRITE_MADE;
    if (rc == RS_ERR_UNAVAILABLE) return SCHEDULE_WRITE_KEPT;
    drop_write(ctx, w, DROP_REFUSED, rc);
    return SCHEDULE_WRITE_DROPPED;
}

// Held while an identical entry may still store a row: one in the queue whose send went
// unanswered, until it is settled; one that left the queue so, until its send has ended
// (then it is forgotten). 0 when none does; kept when the server cannot tell.
int alike_may_store(SCHEDULE_CTX_ST *ctx, const SCHEDULE_WRITE_ST &w) {
    const RUN_LOG_TEXTS_ST texts(w.stRunLog);
    for (const SCHEDULE_WRITE_ST &o : ctx->dqPending)
        if (&o != &w && o.bUnanswered && alike(o, texts)) return kWriteHeld;
    std::deque<SCHEDULE_WRITE_ST> &left = ctx->dqLeftUnsettled;
    for (auto it = left.begin(); it != left.end();) {
        if (!alike(*it, texts)) {
            ++it;
            continue;
        }
        int rc = ctx->stIo.pfnRunLogSendRuns(&it->stMark);
        if (rc == SCHEDULE_RUN_LOG_BUSY) return kWriteHeld;
        if (rc != 0) return SCHEDULE_WRITE_KEPT;
        it = left.erase(it);
    }
    return 0;
}

// Whether the check is left out for now: the server refused it, and it is not yet time to
// ask again. A clock that went back asks at once.
bool check_left_out(const SCHEDULE_CTX_ST *ctx) {
    if (!ctx->bRunLogCheckRefused) return false;
    time_t now = ctx->stIo.pfnNow();
    return now >= ctx->tRunLogCheckTried && now - ctx->tRunLogCheckTried < SCHEDULE_CHECK_RETRY_SECONDS;
}

// A read the server could not answer keeps the entry. One it refused is left out, and the
// entry is sent without it: the check guards against a row written twice, and is no reason
// to hold back the run log.
int check_failed(SCHEDULE_CTX_ST *ctx, SCHEDULE_WRITE_ST *w, int rc) {
    if (rc == RS_ERR_UNAVAILABLE) return SCHEDULE_WRITE_KEPT;
    if (!ctx->bRunLogCheckRefused) LOG_WARN("database refused the run-log check (%d): entries written without it", rc);
    ctx->bRunLogCheckRefused = true;
    ctx->tRunLogCheckTried = ctx->stIo.pfnNow();
    w->stMark.llTopId = -1;
    return kRunLogSend;
}

// A token no other client of the server can know in advance. /dev/urandom does not wait,
// also just after boot; should it fail, the nanosecond of the draw stands in.
void draw_token(char (&token)[SCHEDULE_RUN_LOG_TOKEN_LEN + 1]) {
    unsigned char raw[SCHEDULE_RUN_LOG_TOKEN_LEN / 2];
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    ssize_t got = fd >= 0 ? read(fd, raw, sizeof raw) : -1;
    if (fd >= 0) close(fd);
    if (got == (ssize_t)sizeof raw) {
        for (size_t i = 0; i < sizeof raw; ++i) snprintf(token + 2 * i, 3, "%02x", raw[i]);
        return;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long long ns = (unsigned long long)now.tv_sec * 1000000000ull + (unsigned long long)now.tv_nsec;
    snprintf(token, sizeof token, "%016llx%04x", ns, (unsigned)getpid() & 0xffffu);
}

// The mark, under the lock of the service's token. A lock held by another session means
// that its token has become known: logged, and marked again under a new one.
int mark_under_own_lock(SCHEDULE_CTX_ST *ctx, SCHEDULE_RUN_LOG_MARK_ST *mark) {
    for (int tries = 0; tries < 2; ++tries) {
        if (!ctx->caRunLogToken[0]) draw_token(ctx->caRunLogToken);
        int rc = ctx->stIo.pfnMarkRunLog(ctx->caRunLogToken, mark);
        if (rc != SCHEDULE_RUN_LOG_LOCK_TAKEN) return rc;
        LOG_ERROR("run-log lock \"%s\" is held by session %lld, not by the service: a new name is drawn", mark->caLock,
                  mark->llConnId);
        ctx->caRunLogToken[0] = '\0';
    }
    return RS_ERR_UNAVAILABLE;
}

// Before each send of a run-log entry. After a send that went unanswered, the row it may
// have stored is looked for, once that send has ended: made when found, held while it may
// still run. Then the mark is read, on the connection the entry goes out on. Kept while a
// read cannot be answered; kRunLogSend otherwise.
int run_log_check(SCHEDULE_CTX_ST *ctx, SCHEDULE_WRITE_ST *w) {
    if (check_left_out(ctx)) {
        w->stMark.llTopId = -1;
        return kRunLogSend;
    }
    if (w->bUnanswered && w->stMark.llTopId >= 0) {
        int rc = ctx->stIo.pfnRunLogSendRuns(&w->stMark);
        if (rc == SCHEDULE_RUN_LOG_BUSY) {
            LOG_INFO("run-log entry of %.*s: the server keeps session %lld of its unanswered send, which may still "
                     "store it: waiting until that session ends",
                     (int)sizeof w->stRunLog.caTime, w->stRunLog.caTime, w->stMark.llConnId);
            return kWriteHeld;
        }
        long long found = 0;
        if (rc == 0) rc = ctx->stIo.pfnFindRunLog(&w->stRunLog, &w->stMark, &found);
        if (rc != 0) return check_failed(ctx, w, rc);
        if (found > 0) {
            LOG_INFO("run-log entry of %.*s found in the table (%lld rows alike above id %lld): an earlier try "
                     "stored it",
                     (int)sizeof w->stRunLog.caTime, w->stRunLog.caTime, found, w->stMark.llTopId);
            return SCHEDULE_WRITE_MADE;
        }
    }
    SCHEDULE_RUN_LOG_MARK_ST mark;
    int rc = mark_under_own_lock(ctx, &mark);
    if (rc != 0) return check_failed(ctx, w, rc);
    if (ctx->bRunLogCheckRefused) LOG_INFO("database allows the run-log check again: entries written with it");
    ctx->bRunLogCheckRefused = false;
    w->stMark = mark;
    return kRunLogSend;
}

// One try of a write: made, kept for another try, held, or dropped (refused, logged).
int try_write(SCHEDULE_CTX_ST *ctx, SCHEDULE_WRITE_ST *w) {
    if (w->iKind == SCHEDULE_WRITE_NEXT_TIME)
        return write_outcome(ctx, *w, ctx->stIo.pfnUpdateTime(w->iTaskId, w->caNextTime));
    int rc = alike_may_store(ctx, *w);
    if (rc == 0) rc = run_log_check(ctx, w);
    w->bHeld = rc == kWriteHeld;
    if (rc != kRunLogSend) return rc;
    // After a mark, on the mark's connection or not at all; without one, like any statement.
    rc = w->stMark.llTopId >= 0 ? ctx->stIo.pfnAddRunLogInSession(&w->stRunLog) : ctx->stIo.pfnAddRunLog(&w->stRunLog);
    w->bUnanswered = rc == RS_ERR_UNAVAILABLE;
    return write_outcome(ctx, *w, rc);
}

void keep_write(SCHEDULE_CTX_ST *ctx, const SCHEDULE_WRITE_ST &w) {
    std::deque<SCHEDULE_WRITE_ST> &q = ctx->dqPending;
    if (w.iKind == SCHEDULE_WRITE_NEXT_TIME)
        for (auto it = q.begin(); it != q.end();)
            it = it->iKind == SCHEDULE_WRITE_NEXT_TIME && it->iTaskId == w.iTaskId ? q.erase(it) : it + 1;
    if (q.size() >= SCHEDULE_PENDING_MAX) {
        SCHEDULE_WRITE_ST oldest = q.front();
        q.pop_front();
        drop_write(ctx, oldest, DROP_QUEUE_FULL, 0);
    }
    if (!schedule_writes_wait(ctx) && !w.bHeld) LOG_WARN("database write failed: kept for the next passes");
    q.push_back(w);
}

// Writes in the order they were made: nothing overtakes a write that waits for the server.
int submit_write(SCHEDULE_CTX_ST *ctx, SCHEDULE_WRITE_ST w) {
    int rc = schedule_writes_wait(ctx) ? SCHEDULE_WRITE_KEPT : try_write(ctx, &w);
    if (rc == SCHEDULE_WRITE_MADE || rc == SCHEDULE_WRITE_DROPPED) return rc;
    keep_write(ctx, w);
    return SCHEDULE_WRITE_KEPT;
}

// Takes a write that is made or dropped out of the queue, never to be written again.
void take_out(std::deque<SCHEDULE_WRITE_ST> &q, size_t i, int outcome, int *made) {
    q.erase(q.begin() + (long)i);
    if (outcome == SCHEDULE_WRITE_MADE) ++*made;
}

// The write at `kept` was kept: the first write behind it that is not held is tried out of
// turn, by the rule at schedule_flush_writes. Returns the kept one's outcome: kept, or
// dropped when given up.
int try_one_behind(SCHEDULE_CTX_ST *ctx, size_t kept, int *made) {
    std::deque<SCHEDULE_WRITE_ST> &q = ctx->dqPending;
    for (size_t i = kept + 1; i < q.size(); ++i) {
        int behind = try_write(ctx, &q[i]);
        if (behind == kWriteHeld) continue;
        if (behind != SCHEDULE_WRITE_KEPT) take_out(q, i, behind, made);
        if (behind != SCHEDULE_WRITE_MADE || ++q[kept].iFailsWhileOthersMade < SCHEDULE_WRITE_TRIES_MAX)
            return SCHEDULE_WRITE_KEPT;
        drop_write(ctx, q[kept], DROP_GIVEN_UP, RS_ERR_UNAVAILABLE);
        return SCHEDULE_WRITE_DROPPED;
    }
    return SCHEDULE_WRITE_KEPT;
}

}  // namespace

int schedule_write_next_time(SCHEDULE_CTX_ST *ctx, int id, const char *text) {
    SCHEDULE_WRITE_ST w;
    memset(&w, 0, sizeof w);
    w.iKind = SCHEDULE_WRITE_NEXT_TIME;
    w.iTaskId = id;
    snprintf(w.caNextTime, sizeof w.caNextTime, "%s", text ? text : "");
    return submit_write(ctx, w);
}

int schedule_write_run_log(SCHEDULE_CTX_ST *ctx, const RUN_LOG_INFO_ST *entry) {
    if (!entry) return -1;
    SCHEDULE_WRITE_ST w;
    memset(&w, 0, sizeof w);
    w.iKind = SCHEDULE_WRITE_RUN_LOG;
    w.stRunLog = *entry;
    return submit_write(ctx, w);
}

bool schedule_writes_wait(const SCHEDULE_CTX_ST *ctx) {
    const std::deque<SCHEDULE_WRITE_ST> &q = ctx->dqPending;
    return std::any_of(q.begin(), q.end(), [](const SCHEDULE_WRITE_ST &w) { return !w.bHeld; });
}

int schedule_flush_writes(SCHEDULE_CTX_ST *ctx) {
    std::deque<SCHEDULE_WRITE_ST> &q = ctx->dqPending;
    // A server that does not answer costs one statement per pass, and no write a try.
    if (q.empty() || ctx->stIo.pfnProbe() != 0) return (int)q.size();
    int made = 0;
    for (size_t i = 0; i < q.size();) {
        int rc = try_write(ctx, &q[i]);
        if (rc == kWriteHeld) {
            ++i;
            continue;
        }
        if (rc == SCHEDULE_WRITE_KEPT) rc = try_one_behind(ctx, i, &made);
        if (rc == SCHEDULE_WRITE_KEPT) break;
        take_out(q, i, rc, &made);
    }
    if (made) LOG_INFO("%d kept database writes made, %d still waiting", made, (int)q.size());
    return (int)q.size();
}
