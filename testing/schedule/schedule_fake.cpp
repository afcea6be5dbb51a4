/*
 * Plays the database, the command sender and the clock for the schedule service, all from the one
 * static s_fake. A test fills in rows, scripted results and failure switches; the service calls
 * the fake_* functions through the table that schedule_fake_io() builds, and they count the calls
 * and record what was written or sent. Run-log writes also model a connection number: a write
 * without an answer changes it, and marks, lock looks and finds then tell whether that write was
 * stored, is still running or never arrived. schedule_fake_reset() must come first in a test,
 * since state is shared by the whole process.
 */
#include "schedule_fake.h"

#include <gtest/gtest.h>
#include <string.h>

#include "jobtimer.h"

namespace qxtest {

namespace {

ScheduleFake s_fake;

time_t fake_now() { return s_fake.now; }

int fake_select_tasks(const char *sql, acl::db_rows &rows) {
    EXPECT_STREQ("select * from c_schedule_task_v1", sql);
    ++s_fake.taskSelects;
    rows = make_rows(s_fake.tasks);
    // A failed select hands back no rows, even when the test has set some.
    if (s_fake.taskRc != 0) rows.clear();
    return s_fake.taskRc;
}

int fake_get_users(acl::db_rows &rows, const char *name, int id) {
    EXPECT_EQ(nullptr, name);
    EXPECT_EQ(-1, id);
    ++s_fake.userSelects;
    rows = make_rows(s_fake.users);
    if (s_fake.userRc != 0) rows.clear();
    return s_fake.userRc;
}

// The result of the next database write.
int next_write_rc() {
    // While serverDown or readOnly holds, writeRcs is left untouched: its scripted results wait
    // for the first write after the outage.
    int rc = s_fake.serverDown || s_fake.readOnly ? RS_ERR_UNAVAILABLE : 0;
    if (rc == 0 && !s_fake.writeRcs.empty()) {
        rc = s_fake.writeRcs.front();
        s_fake.writeRcs.pop_front();
    }
    if (rc != 0) ++s_fake.failedWrites;
    return rc;
}

int fake_update(int id, const char *text) {
    // This failure takes nothing from writeRcs. With serverDown set, the case is left to
    // next_write_rc(), so that the write is counted as failed just once.
    if (!s_fake.serverDown && s_fake.failTaskId != 0 && id == s_fake.failTaskId) {
        ++s_fake.failedWrites;
        return RS_ERR_UNAVAILABLE;
    }
    int rc = next_write_rc();
    if (rc == 0) s_fake.updates.emplace_back(id, text ? text : "(null)");
    return rc;
}

int fake_run_log(const RUN_LOG_INFO_ST *entry) {
    ++s_fake.runLogSends;
    if (!s_fake.serverDown && !s_fake.failRunLogTime.empty() &&
        strncmp(entry->caTime, s_fake.failRunLogTime.c_str(), sizeof entry->caTime) == 0) {
        ++s_fake.failedWrites;
        return RS_ERR_UNAVAILABLE;
    }
    int rc = next_write_rc();
    // Only a write that would have succeeded can lose its answer, and lost replies are used up
    // before stalls. With lostReplies = 1, stalls = 1 and conn = 1, the first entry is stored and
    // conn becomes 2; the second goes to stalledRows, 2 becomes busy and conn becomes 3.
    if (rc == 0 && (s_fake.lostReplies > 0 || s_fake.stalls > 0)) {
        // The back end drops the connection whose answer did not come.
        if (s_fake.lostReplies > 0) {
            --s_fake.lostReplies;
            s_fake.runLogs.push_back(*entry);
        } else {
            --s_fake.stalls;
            s_fake.stalledRows.push_back(*entry);
            // Must come before conn is raised: the busy session is the one that sent the row,
            // whose number the earlier mark holds.
            s_fake.busyConns.insert(s_fake.conn);
        }
        ++s_fake.conn;
        ++s_fake.failedWrites;
        return RS_ERR_UNAVAILABLE;
    }
    if (rc == 0) s_fake.runLogs.push_back(*entry);
    return rc;
}

int fake_run_log_in_session(const RUN_LOG_INFO_ST *entry) {
    ++s_fake.runLogSendsInSession;
    return fake_run_log(entry);
}

// The result of the next read of the run log.
int next_read_rc() {
    ++s_fake.runLogReads;
    // An absent server outranks a refusal, and either one leaves readRcs untouched for later
    // reads.
    int rc = s_fake.serverDown ? RS_ERR_UNAVAILABLE : s_fake.refuseReads ? RS_ERR_REFUSED : 0;
    if (rc == 0 && !s_fake.readRcs.empty()) {
        rc = s_fake.readRcs.front();
        s_fake.readRcs.pop_front();
    }
    if (rc != 0) ++s_fake.failedChecks;
    return rc;
}

int fake_mark_run_log(const char *token, SCHEDULE_RUN_LOG_MARK_ST *mark) {
    int rc = next_read_rc();
    if (rc != 0) return rc;
    s_fake.markTokens.emplace_back(token);
    // The lock name joins the connection number and the token: for conn 2 and token "abc" the
    // prefix is followed by "2.abc".
    snprintf(mark->caLock, sizeof mark->caLock, SCHEDULE_RUN_LOG_LOCK "%lld.%s", s_fake.conn, token);
    if (s_fake.takenLocks > 0) {
        --s_fake.takenLocks;
        // No valid top id comes with a taken lock. Cast to size_t in fake_find_run_log(), -1 would
        // lie past the last row, so nothing would be found.
        mark->llTopId = -1;
        mark->llConnId = kStrangerSession;
        return SCHEDULE_RUN_LOG_LOCK_TAKEN;
    }
    // Ids start at 1, so the row count is also the highest id. With two rows the mark is 2, and
    // the next row stored gets index 2 and id 3.
    mark->llTopId = (long long)s_fake.runLogs.size();
    mark->llConnId = s_fake.conn;
    return 0;
}

// Asks for no table: a user without the right to read the run log may ask it.
int fake_send_runs(const SCHEDULE_RUN_LOG_MARK_ST *mark) {
    if (s_fake.serverDown) {
        ++s_fake.failedChecks;
        return RS_ERR_UNAVAILABLE;
    }
    // Looks at the connection of the mark, not the current one, which has a new number once an
    // answer was lost.
    return s_fake.busyConns.count(mark->llConnId) ? SCHEDULE_RUN_LOG_BUSY : 0;
}

int fake_find_run_log(const RUN_LOG_INFO_ST *entry, const SCHEDULE_RUN_LOG_MARK_ST *mark, long long *found) {
    int rc = next_read_rc();
    if (rc != 0) return rc;
    const RUN_LOG_TEXTS_ST texts(*entry);
    long long n = 0;
    // Starting at index llTopId skips the rows that were there at the mark. Rows above it count
    // when their texts are equal, so one stored twice gives 2.
    for (size_t i = (size_t)mark->llTopId; i < s_fake.runLogs.size(); ++i)
        n += RUN_LOG_TEXTS_ST(s_fake.runLogs[i]) == texts;
    *found = n;
    return 0;
}

int fake_probe() {
    ++s_fake.probes;
    if (!s_fake.serverDown) return 0;
    ++s_fake.failedChecks;
    return RS_ERR_UNAVAILABLE;
}

int fake_send(const CTRL_MSG_ST *msg) {
    s_fake.sent.push_back(*msg);
    return 0;
}

}  // namespace

ScheduleFake &schedule_fake() { return s_fake; }

void schedule_fake_reset() {
    // Assigns into the same object, so references from schedule_fake() stay valid; now falls back
    // to 0 until set_now() is called.
    s_fake = ScheduleFake();
    jobtimer_set_clock(fake_now);
}

SCHEDULE_IO_ST schedule_fake_io(bool real_send) {
    // The entries are matched to the fields of SCHEDULE_IO_ST by position, so their order must
    // follow that struct.
    SCHEDULE_IO_ST io = {fake_now,       fake_select_tasks,       fake_update,       fake_get_users,
                         fake_run_log,   fake_run_log_in_session, fake_send,         fake_mark_run_log,
                         fake_send_runs, fake_find_run_log,       fake_probe};
    if (real_send) io.pfnSendCtrl = g_stScheduleIoPlatform.pfnSendCtrl;
    return io;
}

void set_now(const char *local_time) {
    s_fake.now = api_parse_datetime(local_time);
    // A time that does not parse gives 0. The assertion ends only this function; the calling test
    // runs on, marked as failed.
    ASSERT_NE(0, s_fake.now) << local_time;
}

void commit_stalled() {
    // The rows are appended in the order they were sent, above any mark taken before, so a later
    // find sees them.
    for (const RUN_LOG_INFO_ST &e : s_fake.stalledRows) s_fake.runLogs.push_back(e);
    s_fake.stalledRows.clear();
    s_fake.busyConns.clear();
}

Row task_row(int id) {
    return {{"id", std::to_string(id)},    {"name", "Pump"},
            {"dev_id", "12"},              {"dev_type", "5"},
            {"dev_index", "2"},            {"is_exist", "1"},
            {"notify_msg_en", "0"},        {"notify_email_en", "0"},
            {"notify_user", ""},           {"notify_start_time", "2024-01-01"},
            {"notify_time_type", "1"},     {"notify_date", ""},
            {"notify_hour", "08:00"},      {"remind_time", "0"},
            {"task_type", "301"},          {"task_param", "on"},
            {"next_execute_time", ""},     {"dev_name", "pump A"}};
}

Row user_row(int id, const std::string &name, const std::string &mail, const std::string &phone) {
    return {{"id", std::to_string(id)}, {"user_name", "u" + std::to_string(id)}, {"name_f", name},
            {"phone_f", phone},         {"voice_f", ""},                        {"mail_f", mail}};
}

acl::db_rows make_rows(const std::vector<Row> &rows) {
    acl::db_rows out;
    std::vector<std::string> names;
    // The first row decides the columns. A column missing from a later row becomes "", and one
    // that only a later row has is left out.
    if (!rows.empty())
        for (const auto &kv : rows[0]) names.push_back(kv.first);
    out.reset(names);
    for (const Row &r : rows) {
        acl::db_row &row = out.add_row();
        for (const std::string &n : names) {
            auto it = r.find(n);
            const std::string v = it == r.end() ? "" : it->second;
            row.push_back(v.c_str(), v.size());
        }
    }
    return out;
}

}  // namespace qxtest
