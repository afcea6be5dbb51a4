// Task loading, due checks over passes, the command and its run-log entry, with the
// outside calls recorded and a fixed clock (TZ=UTC).
#include <gtest/gtest.h>
#include <string.h>

#include <set>

#include "acl_glue.h"
#include "devstore_fixture.h"
#include "jobtimer.h"
#include "mdbif.h"
#include "schedule_fake.h"
#include "schedule_pro.h"
#include "logsetup.h"
#include "qx_log.h"
#include "testkit.h"
#include "texttrans.h"

namespace {

using qxtest::schedule_fake;
using qxtest::set_now;
using Updates = std::vector<std::pair<int, std::string>>;

class ScheduleTasks : public ::testing::Test {
protected:
    void SetUp() override { qxtest::schedule_fake_reset(); }
    void TearDown() override { jobtimer_set_clock(nullptr); }

    // Loads the rows and runs one evaluation at `when`.
    void load(std::vector<qxtest::Row> rows) {
        schedule_fake().tasks = std::move(rows);
        ASSERT_EQ(0, schedule_task_init(&ctx_));
    }
    void pass_at(const char *when) {
        set_now(when);
        schedule_tasks(&ctx_);
    }
    Updates take_updates() {
        Updates u = schedule_fake().updates;
        schedule_fake().updates.clear();
        return u;
    }

    qxtest::DevStoreEnv store_;
    qxtest::TestLog log_{&zlog_cat};
    SCHEDULE_CTX_ST ctx_{qxtest::schedule_fake_io()};
};

TEST_F(ScheduleTasks, LoadReadsColumnsWithDefaultsAndLowBytes) {
    qxtest::Row full = qxtest::task_row(4);
    full["notify_time_type"] = "257";  // one-byte field: the low byte
    full["remind_time"] = "266";
    full["notify_user"] = "3,7";
    qxtest::Row dup = qxtest::task_row(4);
    dup["name"] = "later row";
    load({full, qxtest::task_row(9), dup});
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "rows.size()====3"));
    ASSERT_EQ(2u, ctx_.mapTasks.size());
    const SCHEDULE_TASK_ST_ &t = *ctx_.mapTasks.at(4);
    EXPECT_EQ("later row", t.name);  // a later row of the same id replaces the earlier
    EXPECT_EQ(1, t.notify_time_type);
    EXPECT_EQ(12, t.dev_id);
    EXPECT_EQ("pump A", t.dev_name);
    EXPECT_EQ(0, t.last_run);

    // Columns that are missing or not numbers read as 0 and "".
    load({{{"id", "5"}, {"dev_type", "x"}}});
    const SCHEDULE_TASK_ST_ &bare = *ctx_.mapTasks.at(5);
    EXPECT_EQ(0, bare.dev_type);
    EXPECT_EQ("", bare.notify_hour);
    EXPECT_EQ(0, bare.is_exist);
    EXPECT_EQ(1u, ctx_.mapTasks.size());

    schedule_fake().taskRc = -1;
    EXPECT_NE(0, schedule_task_init(&ctx_));
    EXPECT_EQ(1u, ctx_.mapTasks.size());  // a failed select keeps the tasks
}

TEST_F(ScheduleTasks, DailyTaskOverOneRunAndTheFollowingPasses) {
    load({qxtest::task_row(1)});
    pass_at("2024-01-31 07:59:50");
    EXPECT_EQ((Updates{{1, "2024-01-31 08:00:00"}}), take_updates());
    pass_at("2024-01-31 07:59:55");
    EXPECT_TRUE(take_updates().empty());  // unchanged text is not written again
    EXPECT_TRUE(schedule_fake().sent.empty());

    pass_at("2024-01-31 08:00:00");
    ASSERT_EQ(1u, schedule_fake().sent.size());
    EXPECT_EQ((Updates{{1, ""}}), take_updates());  // cleared after the run ...
    pass_at("2024-01-31 08:00:10");
    EXPECT_EQ((Updates{{1, "2024-02-01 08:00:00"}}), take_updates());  // ... set one pass later
    for (const char *t : {"2024-01-31 08:00:20", "2024-01-31 08:00:50"}) pass_at(t);
    EXPECT_TRUE(take_updates().empty());
    EXPECT_EQ(1u, schedule_fake().sent.size());  // six passes a minute, one run
    EXPECT_EQ(1u, schedule_fake().runLogs.size());
}

struct KindCase {
    const char *what;
    const char *type;
    const char *date;
    const char *start;
    const char *hour;
    const char *now;
    const char *next;  // text written first ("" = none written or empty)
    bool runs;
};

TEST_F(ScheduleTasks, NextTimeTextPerKind) {
    const KindCase cases[] = {
        {"daily over the month end", "1", "", "2024-01-01", "08:00", "2024-01-31 09:00:00", "2024-02-01 08:00:00",
         false},
        {"every 3 days", "2", "3", "2024-01-01", "08:00", "2024-01-02 09:00:00", "2024-01-04 08:00:00", false},
        {"day count not a number", "2", "abc", "2024-01-01", "08:00", "2024-01-02 09:00:00", "", false},
        {"weekdays Tue and Thu", "3", "2,4", "2024-01-01", "08:00", "2024-02-27 09:00:00", "2024-02-29 08:00:00",
         false},
        {"once, ahead", "4", "", "2024-03-01", "12:30:00", "2024-02-27 09:00:00", "2024-03-01 12:30:00", false},
        {"once, past", "4", "", "2024-01-01", "12:30:00", "2024-02-27 09:00:00", "", false},
        {"once, this minute", "4", "", "2024-02-27", "09:00:00", "2024-02-27 09:00:59", "2024-02-27 09:00:00", true},
        {"daily, due", "1", "", "2024-01-01", "09:00", "2024-02-27 09:00:30", "2024-02-27 09:00:00", true},
    };
    int id = 0;
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.what);
        qxtest::Row r = qxtest::task_row(++id);  // a task of its own: run state is kept by id
        r["notify_time_type"] = c.type;
        r["notify_date"] = c.date;
        r["notify_start_time"] = c.start;
        r["notify_hour"] = c.hour;
        r["next_execute_time"] = "stale";
        load({r});
        schedule_fake().sent.clear();
        take_updates();
        pass_at(c.now);
        Updates u = take_updates();
        ASSERT_FALSE(u.empty());
        EXPECT_EQ(c.next, u[0].second);
        EXPECT_EQ(c.runs ? 1u : 0u, schedule_fake().sent.size());
    }
}

TEST_F(ScheduleTasks, IgnoredAndUnknownTasksAreNotTouched) {
    qxtest::Row off = qxtest::task_row(1), unknown = qxtest::task_row(2);
    off["is_exist"] = "0";
    off["next_execute_time"] = "stale";
    unknown["notify_time_type"] = "9";
    unknown["next_execute_time"] = "stale";
    load({off, unknown});
    pass_at("2024-01-31 08:00:00");
    EXPECT_TRUE(schedule_fake().updates.empty());
    EXPECT_TRUE(schedule_fake().sent.empty());
}

TEST_F(ScheduleTasks, OnceTaskRunsInItsMinuteOnly) {
    qxtest::Row r = qxtest::task_row(1);
    r["notify_time_type"] = "4";
    r["notify_start_time"] = "2024-02-27";
    r["notify_hour"] = "09:00:00";
    load({r});
    pass_at("2024-02-27 08:59:55");
    EXPECT_TRUE(schedule_fake().sent.empty());
    for (const char *t : {"2024-02-27 09:00:05", "2024-02-27 09:00:15", "2024-02-27 09:00:55"}) pass_at(t);
    EXPECT_EQ(1u, schedule_fake().sent.size());
    EXPECT_EQ((Updates{{1, "2024-02-27 09:00:00"}, {1, ""}}), take_updates());  // and stays empty
    pass_at("2024-02-27 09:01:05");
    EXPECT_EQ(1u, schedule_fake().sent.size());
    EXPECT_TRUE(take_updates().empty());
}

// The recurring rules ignore the seconds of the time of day; the once rule must do the
// same, or a time with seconds never equals a minute and the task never runs.
TEST_F(ScheduleTasks, SecondsOfTheTimeOfDayAreDroppedByEveryKind) {
    int id = 0;
    for (const char *seconds : {"00", "30"}) {
        for (const char *type : {"4", "1"}) {
            SCOPED_TRACE(std::string("type ") + type + ", seconds " + seconds);
            qxtest::Row r = qxtest::task_row(++id);
            r["notify_time_type"] = type;
            r["notify_start_time"] = "2024-02-27";
            r["notify_hour"] = std::string("18:09:") + seconds;
            load({r});
            schedule_fake().sent.clear();
            take_updates();
            pass_at("2024-02-27 18:08:50");
            EXPECT_EQ((Updates{{id, "2024-02-27 18:09:00"}}), take_updates());
            for (const char *t : {"2024-02-27 18:09:00", "2024-02-27 18:09:10", "2024-02-27 18:09:40"}) pass_at(t);
            EXPECT_EQ(1u, schedule_fake().sent.size());
        }
    }
}

// Commands sent so far, by command id.
std::map<int, int> sent_by_command() {
    std::map<int, int> out;
    for (const CTRL_MSG_ST &m : schedule_fake().sent) ++out[m.CmdID];
    return out;
}

// A task of each kind due at 09:00 on Tuesday 2024-02-27, command 300 + id.
std::vector<qxtest::Row> tasks_due_at_nine() {
    struct Kind {
        const char *type, *date, *start;
    } kinds[] = {{"4", "", "2024-02-27"}, {"1", "", "2024-01-01"}, {"2", "2", "2024-02-25"}, {"3", "2,4", "2024-01-01"}};
    std::vector<qxtest::Row> rows;
    int id = 0;
    for (const Kind &k : kinds) {
        qxtest::Row r = qxtest::task_row(++id);
        r["notify_time_type"] = k.type;
        r["notify_date"] = k.date;
        r["notify_start_time"] = k.start;
        r["notify_hour"] = "09:00";
        r["task_type"] = std::to_string(300 + id);
        rows.push_back(r);
    }
    return rows;
}

// Each occurrence is sent once, whatever the reloads and restarts of the service within
// its minute; a task whose time is edited runs at its new time.
TEST_F(ScheduleTasks, NoOccurrenceRunsTwiceAcrossReloadsAndRestarts) {
    std::vector<qxtest::Row> rows = tasks_due_at_nine();
    qxtest::Row edited = qxtest::task_row(5);  // daily at 08:00, later moved to 09:00
    edited["task_type"] = "305";
    rows.push_back(edited);
    load(rows);
    pass_at("2024-02-27 08:00:05");
    EXPECT_EQ((std::map<int, int>{{305, 1}}), sent_by_command());

    pass_at("2024-02-27 09:00:05");
    const std::map<int, int> once_each = {{301, 1}, {302, 1}, {303, 1}, {304, 1}, {305, 1}};
    EXPECT_EQ(once_each, sent_by_command());
    load(rows);  // notice 234
    pass_at("2024-02-27 09:00:15");
    EXPECT_EQ(once_each, sent_by_command());

    rows[4]["notify_hour"] = "09:00";
    load(rows);  // notice 234 after the edit
    pass_at("2024-02-27 09:00:25");
    const std::map<int, int> edited_ran = {{301, 1}, {302, 1}, {303, 1}, {304, 1}, {305, 2}};
    EXPECT_EQ(edited_ran, sent_by_command());

    {
        // A restart: a new service with empty maps on the same memory database.
        SCHEDULE_CTX_ST restarted(qxtest::schedule_fake_io());
        ASSERT_EQ(0, schedule_task_init(&restarted));
        for (const char *t : {"2024-02-27 09:00:35", "2024-02-27 09:00:45"}) {
            set_now(t);
            schedule_tasks(&restarted);
        }
    }
    EXPECT_EQ(edited_ran, sent_by_command());
    EXPECT_EQ(6u, schedule_fake().runLogs.size());
}

// Occurrences missed while the service was down are not caught up.
TEST_F(ScheduleTasks, RestartAfterTheMinuteDoesNotCatchUp) {
    load(tasks_due_at_nine());
    pass_at("2024-02-27 09:01:00");
    EXPECT_TRUE(schedule_fake().sent.empty());
}

// The run state outlives the service but not the task: a task deleted from the table
// takes its memory-database record with it.
TEST_F(ScheduleTasks, DeletedTaskDropsItsRunState) {
    load(tasks_due_at_nine());
    pass_at("2024-02-27 09:00:05");
    SCHEDULE_RUN_STATE_ST st;
    int len = (int)sizeof st;
    ASSERT_EQ(MDBIF_OK, mdbif_get("schedule:task.1", &st, &len));
    EXPECT_EQ(api_parse_datetime("2024-02-27 09:00:00"), st.llLastRun);
    load({tasks_due_at_nine()[1]});
    len = (int)sizeof st;
    EXPECT_EQ(MDBIF_ERR_NOTFOUND, mdbif_get("schedule:task.1", &st, &len));
    len = (int)sizeof st;
    EXPECT_EQ(MDBIF_OK, mdbif_get("schedule:task.2", &st, &len));
}

// A reload whose query fails keeps the tasks; the query is repeated on the following
// passes until it succeeds, without waiting for another notice.
TEST_F(ScheduleTasks, FailedReloadKeepsTheTasksUntilTheNextSuccessfulOne) {
    std::vector<qxtest::Row> rows = tasks_due_at_nine();
    load({rows[0]});
    schedule_fake().taskRc = -1;
    EXPECT_NE(0, schedule_task_init(&ctx_));  // notice 234 during the outage
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "tasks not reloaded, keeping 1"));
    ASSERT_EQ(1u, ctx_.mapTasks.size());
    set_now("2024-02-27 09:00:05");
    schedule_pass(&ctx_, nullptr);
    EXPECT_EQ((std::map<int, int>{{301, 1}}), sent_by_command());
    EXPECT_EQ(3, schedule_fake().taskSelects);  // tried again on that pass

    schedule_fake().taskRc = 0;
    schedule_fake().tasks = rows;
    set_now("2024-02-27 09:00:15");
    schedule_pass(&ctx_, nullptr);
    EXPECT_EQ(4u, ctx_.mapTasks.size());
    EXPECT_EQ((std::map<int, int>{{301, 1}, {302, 1}, {303, 1}, {304, 1}}), sent_by_command());
    schedule_pass(&ctx_, nullptr);
    EXPECT_EQ(4, schedule_fake().taskSelects);  // loaded: no further query
}

TEST_F(ScheduleTasks, CommandMessageAndRunLogEntry) {
    std::string name(sizeof(((TAV_DEV_CMD_ST *)nullptr)->Name), 'N');  // fills the field, no zero byte
    TAV_DEV_CMD_ST cmd = qxtest::make_cmd(301, "", 1, {});
    memcpy(cmd.Name, name.data(), name.size());
    ASSERT_EQ(0, mdb_dev_set_cmd(65541, 2, &cmd));  // looked up with the task's own type
    qxtest::Row r = qxtest::task_row(1);
    r["task_param"] = std::string(300, 'p');
    r["dev_type"] = "65541";  // 16-bit fields on the bus
    load({r});
    pass_at("2024-01-31 08:00:07");
    ASSERT_EQ(1u, schedule_fake().sent.size());
    const CTRL_MSG_ST &m = schedule_fake().sent[0];
    EXPECT_EQ(0, m.Type);
    EXPECT_EQ(CTRL_TYPE_CONTROL, m.CtrlType);
    EXPECT_EQ(5, m.DevType);
    EXPECT_EQ(2, m.DevIndex);
    EXPECT_EQ(301, m.CmdID);
    EXPECT_EQ(2, m.Param1);
    EXPECT_EQ(0, m.Param2);
    EXPECT_EQ(0, m.Param5);
    EXPECT_EQ(std::string(255, 'p'), std::string(m.Param3));
    EXPECT_EQ(name, std::string(m.Param4));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "type 65541, ctrl 2.301, name " + std::string(300, 'p')));

    ASSERT_EQ(1u, schedule_fake().runLogs.size());
    const RUN_LOG_INFO_ST &e = schedule_fake().runLogs[0];
    EXPECT_STREQ("2024-01-31 08:00:07", e.caTime);
    EXPECT_EQ(RUN_LOG_TYPE_SCHEDULE, e.iType);
    EXPECT_STREQ("系统", e.caOperator);
    EXPECT_EQ(name, std::string(e.caContent));
    // Everything else of the entry is zero.
    RUN_LOG_INFO_ST zero;
    memset(&zero, 0, sizeof zero);
    RUN_LOG_INFO_ST rest = e;
    memset(rest.caTime, 0, sizeof rest.caTime);
    rest.iType = 0;
    memset(rest.caOperator, 0, sizeof rest.caOperator);
    memset(rest.caContent, 0, sizeof rest.caContent);
    EXPECT_EQ(0, memcmp(&zero, &rest, sizeof zero));
}

TEST_F(ScheduleTasks, CommandWithoutDefinitionAndTranslatedOperator) {
    ASSERT_EQ(0, mdbif_set(TEXTTRANS_LANG_KEY, "en", 2));
    load({qxtest::task_row(1)});
    pass_at("2024-01-31 08:00:00");
    ASSERT_EQ(1u, schedule_fake().sent.size());
    EXPECT_STREQ("", schedule_fake().sent[0].Param4);
    ASSERT_EQ(1u, schedule_fake().runLogs.size());
    EXPECT_STREQ("System", schedule_fake().runLogs[0].caOperator);
    EXPECT_STREQ("", schedule_fake().runLogs[0].caContent);
}

TEST_F(ScheduleTasks, UsersLoadCutTextsAndFreeTheirRecords) {
    long before = acl_glue_live_blocks();
    schedule_fake().users = {qxtest::user_row(3, std::string(100, 'n'), "a@x", "1"),
                             qxtest::user_row(7, "Bob", "b@x", "2"), qxtest::user_row(3, "Ann", "a2@x", "3")};
    ASSERT_EQ(0, schedule_user_init(&ctx_));
    ASSERT_EQ(2u, ctx_.mapUsers.size());
    EXPECT_EQ(before + 2, acl_glue_live_blocks());
    EXPECT_STREQ("Ann", ctx_.mapUsers.at(3)->caName);  // the later row fills the same record
    EXPECT_STREQ("a2@x", ctx_.mapUsers.at(3)->caMail);
    EXPECT_STREQ("u7", ctx_.mapUsers.at(7)->caUserName);

    schedule_fake().users = {qxtest::user_row(1, std::string(100, 'n'), std::string(300, 'm'), "")};
    ASSERT_EQ(0, schedule_user_init(&ctx_));
    EXPECT_EQ(before + 1, acl_glue_live_blocks());
    EXPECT_EQ(std::string(63, 'n'), ctx_.mapUsers.at(1)->caName);
    EXPECT_EQ(std::string(255, 'm'), ctx_.mapUsers.at(1)->caMail);

    schedule_fake().userRc = -1;
    EXPECT_NE(0, schedule_user_init(&ctx_));  // a failed query keeps the users
    EXPECT_EQ(1u, ctx_.mapUsers.size());
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "users not reloaded, keeping 1"));
    schedule_fake().userRc = 0;
    schedule_fake().users.clear();
    schedule_pass(&ctx_, nullptr);  // tried again on the next pass
    EXPECT_TRUE(ctx_.mapUsers.empty());
    EXPECT_EQ(before, acl_glue_live_blocks());
}

// The run log and the next time of a command sent while the database server is away reach
// the table once it is back: each once, the table ending with the newest next time, and
// one statement per pass meanwhile.
TEST_F(ScheduleTasks, WritesOfAnOutageAreMadeOnceWhenTheServerIsBack) {
    load({qxtest::task_row(1)});
    pass_at("2024-01-31 07:59:50");
    EXPECT_EQ((Updates{{1, "2024-01-31 08:00:00"}}), take_updates());

    schedule_fake().serverDown = true;
    pass_at("2024-01-31 08:00:00");
    ASSERT_EQ(1u, schedule_fake().sent.size());  // the command goes out at its time
    pass_at("2024-01-31 08:00:10");               // the following occurrence is known now
    EXPECT_EQ(2, schedule_fake().failedWrites + schedule_fake().failedChecks);  // one statement per pass
    EXPECT_TRUE(log_.has(QX_LOG_WARN, "database write failed: kept for the next passes"));
    EXPECT_TRUE(schedule_fake().runLogs.empty());
    EXPECT_TRUE(schedule_fake().updates.empty());

    schedule_fake().serverDown = false;
    for (const char *t : {"2024-01-31 08:00:20", "2024-01-31 08:00:30", "2024-01-31 08:00:40"}) pass_at(t);
    ASSERT_EQ(1u, schedule_fake().runLogs.size());
    EXPECT_STREQ("2024-01-31 08:00:00", schedule_fake().runLogs[0].caTime);
    // The cleared time that waited gave way to the newer one.
    EXPECT_EQ((Updates{{1, "2024-02-01 08:00:00"}}), take_updates());
    EXPECT_EQ(1u, schedule_fake().sent.size());
    EXPECT_TRUE(ctx_.dqPending.empty());
}

// A run-log entry told apart by its time text.
int write_run_log(SCHEDULE_CTX_ST *ctx, const std::string &time) {
    RUN_LOG_INFO_ST e;
    memset(&e, 0, sizeof e);
    snprintf(e.caTime, sizeof e.caTime, "%s", time.c_str());
    e.iType = RUN_LOG_TYPE_SCHEDULE;
    return schedule_write_run_log(ctx, &e);
}

std::vector<std::string> run_log_times() {
    std::vector<std::string> out;
    for (const RUN_LOG_INFO_ST &e : schedule_fake().runLogs) out.push_back(e.caTime);
    return out;
}

// Writes are made in the order they came, but for the one behind a write that fails while
// the server answers: it is tried out of turn, to see whether the server takes writes. A
// write that succeeds is never made again, also when a later one of the same retry fails.
TEST_F(ScheduleTasks, KeptWritesAreMadeOnceAcrossAFailureInTheMiddleOfARetry) {
    schedule_fake().serverDown = true;
    ASSERT_NE(0, write_run_log(&ctx_, "t1"));
    ASSERT_NE(0, schedule_write_next_time(&ctx_, 7, "A"));
    ASSERT_NE(0, write_run_log(&ctx_, "t2"));
    ASSERT_NE(0, schedule_write_next_time(&ctx_, 8, "B"));
    ASSERT_NE(0, write_run_log(&ctx_, "t3"));
    // The first failed (its count before the send); the others waited behind it.
    EXPECT_EQ(1, schedule_fake().failedWrites + schedule_fake().failedChecks);
    schedule_fake().serverDown = false;

    // Back, but the third write of the retry fails: the one behind it goes on, the
    // rest wait behind it.
    schedule_fake().writeRcs = {0, 0, RS_ERR_UNAVAILABLE};
    EXPECT_EQ(2, schedule_flush_writes(&ctx_));
    EXPECT_EQ((std::vector<std::string>{"t1"}), run_log_times());
    EXPECT_EQ((Updates{{7, "A"}, {8, "B"}}), schedule_fake().updates);
    // A new write waits behind them.
    EXPECT_NE(0, schedule_write_next_time(&ctx_, 9, "C"));
    EXPECT_EQ(0, schedule_flush_writes(&ctx_));
    EXPECT_EQ((std::vector<std::string>{"t1", "t2", "t3"}), run_log_times());
    EXPECT_EQ((Updates{{7, "A"}, {8, "B"}, {9, "C"}}), schedule_fake().updates);
    EXPECT_EQ(0, schedule_flush_writes(&ctx_));
    EXPECT_EQ(3u, schedule_fake().runLogs.size());

    // Nothing waits: a write is made at once.
    EXPECT_EQ(0, write_run_log(&ctx_, "t4"));
    EXPECT_EQ(4u, schedule_fake().runLogs.size());
}

// A task's newer next time replaces the one that waits; run-log entries are never merged.
TEST_F(ScheduleTasks, NewerNextTimeOfATaskReplacesTheWaitingOne) {
    schedule_fake().serverDown = true;
    schedule_write_next_time(&ctx_, 1, "A");
    write_run_log(&ctx_, "t1");
    schedule_write_next_time(&ctx_, 2, "B");
    write_run_log(&ctx_, "t1");
    schedule_write_next_time(&ctx_, 1, "");
    schedule_write_next_time(&ctx_, 1, "C");
    EXPECT_EQ(4u, ctx_.dqPending.size());  // t1, B, t1, C
    schedule_fake().serverDown = false;
    EXPECT_EQ(0, schedule_flush_writes(&ctx_));
    EXPECT_EQ((std::vector<std::string>{"t1", "t1"}), run_log_times());
    EXPECT_EQ((Updates{{2, "B"}, {1, "C"}}), schedule_fake().updates);
}

// At most SCHEDULE_PENDING_MAX writes wait: one more drops the oldest, with an ERROR line.
TEST_F(ScheduleTasks, KeptWritesAreBoundedAndTheOldestIsDropped) {
    schedule_fake().serverDown = true;
    std::vector<std::string> times;
    for (int i = 0; i < SCHEDULE_PENDING_MAX + 2; ++i) {
        times.push_back("t" + std::to_string(i));
        write_run_log(&ctx_, times.back());
    }
    EXPECT_EQ((size_t)SCHEDULE_PENDING_MAX, ctx_.dqPending.size());
    const std::string full = std::to_string(SCHEDULE_PENDING_MAX) + " database writes waiting: ";
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, full + "run-log entry of t0 dropped"));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, full + "run-log entry of t1 dropped"));
    EXPECT_FALSE(log_.has(QX_LOG_ERROR, full + "run-log entry of t2 dropped"));
    schedule_write_next_time(&ctx_, 5, "X");
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, full + "run-log entry of t2 dropped"));

    schedule_fake().serverDown = false;
    EXPECT_EQ(0, schedule_flush_writes(&ctx_));
    EXPECT_EQ(std::vector<std::string>(times.begin() + 3, times.end()), run_log_times());
    EXPECT_EQ((Updates{{5, "X"}}), schedule_fake().updates);
}

// A failed write by the kind of failure: one the database could not take waits, and the
// writes behind it with it; one it refused is dropped with one ERROR line, and the writes
// behind it are made at once. Both for the first try of a write and for a kept write
// that fails at the head of the queue.
struct FailureCase {
    const char *name;
    int rc;
    bool waits;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class ScheduleWriteFailure : public ScheduleTasks, public ::testing::WithParamInterface<FailureCase> {
protected:
    size_t refusal_lines(const std::string &what) {
        return log_.count(QX_LOG_ERROR,
                          "database refused the " + what + " (" + std::to_string(GetParam().rc) + "): dropped");
    }
};

TEST_P(ScheduleWriteFailure, WaitsOrIsDroppedAndLetsTheLaterWritesThrough) {
    const FailureCase &c = GetParam();
    const size_t refused = c.waits ? 0 : 1;
    // A new write, while none waits.
    schedule_fake().writeRcs = {c.rc};
    EXPECT_EQ(c.waits ? SCHEDULE_WRITE_KEPT : SCHEDULE_WRITE_DROPPED, write_run_log(&ctx_, "t1"));
    EXPECT_EQ(c.waits ? SCHEDULE_WRITE_KEPT : SCHEDULE_WRITE_MADE, schedule_write_next_time(&ctx_, 7, "A"));
    EXPECT_EQ(c.waits ? 2u : 0u, ctx_.dqPending.size());
    EXPECT_EQ(refused, refusal_lines("run-log entry of t1"));
    EXPECT_EQ(0, schedule_flush_writes(&ctx_));
    EXPECT_EQ(c.waits ? std::vector<std::string>{"t1"} : std::vector<std::string>{}, run_log_times());
    EXPECT_EQ((Updates{{7, "A"}}), take_updates());

    // Kept writes; the first fails again when the server is back.
    schedule_fake().serverDown = true;
    write_run_log(&ctx_, "t2");
    schedule_write_next_time(&ctx_, 8, "B");
    write_run_log(&ctx_, "t3");
    schedule_fake().serverDown = false;
    schedule_fake().writeRcs = {c.rc};
    // A kept one holds back all but the write behind it, which is tried out of turn.
    EXPECT_EQ(c.waits ? 2 : 0, schedule_flush_writes(&ctx_));
    EXPECT_EQ(refused, refusal_lines("run-log entry of t2"));
    EXPECT_EQ(0, schedule_flush_writes(&ctx_));
    std::vector<std::string> want = {"t2", "t3"};
    if (c.waits) want.insert(want.begin(), "t1");
    else want.erase(want.begin());
    EXPECT_EQ(want, run_log_times());
    EXPECT_EQ((Updates{{8, "B"}}), take_updates());
    EXPECT_EQ(refused, refusal_lines("run-log entry of t2"));  // logged once
}

INSTANTIATE_TEST_SUITE_P(Kinds, ScheduleWriteFailure,
                         ::testing::Values(FailureCase{"Unreachable", RS_ERR_UNAVAILABLE, true},
                                           FailureCase{"Refused", RS_ERR_REFUSED, false},
                                           FailureCase{"OtherCode", -5, false}),
                         [](const ::testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

// A daily task every 10 minutes from 08:00, the server away (or read-only: it answers the
// service's reads and fails its writes) from 07:30 for a while, then three hours of passes:
// every command sent has its run-log row, once, and the table ends with the newest next
// times, however long the outage was.
struct OutageCase {
    int minutes;  // the server is away from 07:30 for so long
    int tasks;
    size_t runs;  // commands sent in all
    const char *nextDay;  // of every task's next time in the end
    bool readOnly;
};

void PrintTo(const OutageCase &c, std::ostream *os) {
    *os << c.minutes << " min" << (c.readOnly ? " read-only, " : ", ") << c.tasks << " tasks";
}

class ScheduleOutage : public ScheduleTasks, public ::testing::WithParamInterface<OutageCase> {};

TEST_P(ScheduleOutage, EveryRowIsWrittenOnceTheServerIsBack) {
    const OutageCase &c = GetParam();
    std::vector<qxtest::Row> rows;
    for (int i = 0; i < c.tasks; ++i) {
        qxtest::Row r = qxtest::task_row(i + 1);
        char hour[16];
        snprintf(hour, sizeof hour, "%02d:%02d", 8 + i / 6, i % 6 * 10);
        r["notify_hour"] = hour;
        rows.push_back(r);
    }
    load(rows);
    set_now("2024-01-31 07:00:00");
    const time_t down = schedule_fake().now + 30 * 60, up = down + c.minutes * 60, end = up + 3 * 3600;
    for (; schedule_fake().now < end; schedule_fake().now += 10) {
        const bool out = schedule_fake().now >= down && schedule_fake().now < up;
        schedule_fake().serverDown = out && !c.readOnly;
        schedule_fake().readOnly = out && c.readOnly;
        schedule_tasks(&ctx_);
    }
    EXPECT_EQ(c.runs, schedule_fake().sent.size());
    std::multiset<std::string> times;
    for (const RUN_LOG_INFO_ST &e : schedule_fake().runLogs) times.insert(e.caTime);
    EXPECT_EQ(c.runs, times.size());
    EXPECT_EQ(times.size(), std::set<std::string>(times.begin(), times.end()).size());  // none twice
    EXPECT_TRUE(ctx_.dqPending.empty());
    for (const auto &r : log_.records()) EXPECT_NE(QX_LOG_ERROR, r.level) << r.msg;
    // The table holds each task's next run.
    std::map<int, std::string> last;
    for (const auto &u : schedule_fake().updates) last[u.first] = u.second;
    for (int i = 1; i <= c.tasks; ++i) EXPECT_EQ(c.nextDay + std::string(" ") + rows[i - 1]["notify_hour"] + ":00", last[i]);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ScheduleOutage,
                         ::testing::Values(OutageCase{95, 1, 1, "2024-02-01", false},
                                           OutageCase{300, 4, 4, "2024-02-01", false},
                                           OutageCase{600, 12, 12, "2024-02-01", false},
                                           OutageCase{1500, 7, 14, "2024-02-02", false},
                                           OutageCase{95, 1, 1, "2024-02-01", true},
                                           OutageCase{300, 4, 4, "2024-02-01", true}),
                         [](const ::testing::TestParamInfo<OutageCase> &info) {
                             return "Min" + std::to_string(info.param.minutes) + (info.param.readOnly ? "ReadOnly" : "");
                         });

// A write that the server alone keeps failing while it takes the service's other writes
// is given up after SCHEDULE_WRITE_TRIES_MAX such passes, with an ERROR line; on each of
// them the write behind it is made out of turn, so it holds nothing back meanwhile.
// Passes on which the server was away or read-only count no try, however many. Both for
// a run-log entry and for a next time at the head.
struct StuckCase {
    const char *name;
    bool runLog;  // else a next time
    const char *line;
};

void PrintTo(const StuckCase &c, std::ostream *os) { *os << c.name; }

class ScheduleStuckWrite : public ScheduleTasks, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(ScheduleStuckWrite, IsGivenUpOnlyAfterTriesWhileOthersPassAndHoldsNothingBack) {
    const StuckCase &c = GetParam();
    if (c.runLog) {
        schedule_fake().failRunLogTime = "t1";
        ASSERT_EQ(SCHEDULE_WRITE_KEPT, write_run_log(&ctx_, "t1"));
    } else {
        schedule_fake().failTaskId = 4;
        ASSERT_EQ(SCHEDULE_WRITE_KEPT, schedule_write_next_time(&ctx_, 4, "S"));
    }
    std::vector<std::string> made;
    // Passes on which the server takes writes, each with one new write behind the head.
    auto passes_taking_writes = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const std::string t = "w" + std::to_string(made.size());
            ASSERT_EQ(SCHEDULE_WRITE_KEPT, write_run_log(&ctx_, t.c_str()));  // behind the head
            made.push_back(t);
            ASSERT_EQ(1, schedule_flush_writes(&ctx_)) << t;
        }
    };
    passes_taking_writes(200);
    schedule_fake().serverDown = true;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(1, schedule_flush_writes(&ctx_)) << i << " away";
    schedule_fake().serverDown = false;
    schedule_fake().readOnly = true;
    ASSERT_EQ(SCHEDULE_WRITE_KEPT, write_run_log(&ctx_, "r"));
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(2, schedule_flush_writes(&ctx_)) << i << " read-only";
    schedule_fake().readOnly = false;
    ASSERT_EQ(1, schedule_flush_writes(&ctx_));  // "r" made: the 201st counted try
    made.push_back("r");
    passes_taking_writes(SCHEDULE_WRITE_TRIES_MAX - 202);
    EXPECT_EQ(made, run_log_times());
    EXPECT_TRUE(schedule_fake().updates.empty());
    EXPECT_FALSE(log_.has(QX_LOG_ERROR, c.line));
    ASSERT_EQ(SCHEDULE_WRITE_KEPT, write_run_log(&ctx_, "last"));
    made.push_back("last");
    EXPECT_EQ(0, schedule_flush_writes(&ctx_));  // the 360th: given up
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, c.line));
    EXPECT_EQ(made, run_log_times());
    EXPECT_TRUE(schedule_fake().updates.empty());
    // A write made now goes through at once.
    EXPECT_EQ(SCHEDULE_WRITE_MADE, write_run_log(&ctx_, "t3"));
}

static_assert(SCHEDULE_WRITE_TRIES_MAX == 360, "the counts in the lines below");
INSTANTIATE_TEST_SUITE_P(
    Heads, ScheduleStuckWrite,
    ::testing::Values(
        StuckCase{"RunLog", true, "database failed the run-log entry of t1 360 times while it took other writes: given "
                                  "up (its unanswered send may still store it)"},
        StuckCase{"NextTime", false, "database failed the next time \"S\" of task 4 360 times while it took other "
                                     "writes: given up"}),
    [](const ::testing::TestParamInfo<StuckCase> &info) { return info.param.name; });

// A run-log write whose send went unanswered (its answer lost, or the server still ran it
// when the call gave up) is not made twice: before it is sent again, the rows identical to
// it above its mark are counted, once no session holds the lock of the connection of that
// send, and a row found there is the one it stored. An identical entry behind it is not
// sent meanwhile, so that the row found is its own. Entries alike in every column still
// give a row each.
// A server that refuses every read of the run log gets the entries without the check.
struct LostReplyCase {
    const char *name;
    int entries;              // alike entries, written one after the other
    int lost;                 // answers lost (rows stored all the same)
    int stalls;               // sends the server still runs; their rows are stored before the third flush
    std::deque<int> rcs;      // results of the following writes (not stored when not 0)
    std::deque<int> readRcs;  // results of the marks and finds (the entry is not sent after a failed one)
    bool refuseReads;
    int rows;
    int sends;
    bool found;  // the row of an unanswered send was found in the table
};

void PrintTo(const LostReplyCase &c, std::ostream *os) { *os << c.name; }

class ScheduleLostReply : public ScheduleTasks, public ::testing::WithParamInterface<LostReplyCase> {};

TEST_P(ScheduleLostReply, RowIsStoredOncePerEntry) {
    const LostReplyCase &c = GetParam();
    schedule_fake().lostReplies = c.lost;
    schedule_fake().stalls = c.stalls;
    schedule_fake().writeRcs = c.rcs;
    schedule_fake().readRcs = c.readRcs;
    schedule_fake().refuseReads = c.refuseReads;
    for (int i = 0; i < c.entries; ++i) write_run_log(&ctx_, "t1");
    for (int i = 0; i < 6 && !ctx_.dqPending.empty(); ++i) {
        if (i == 2 && c.stalls > 0) {
            EXPECT_EQ(1, schedule_fake().runLogSends) << "sent again while the first send still ran";
            qxtest::commit_stalled();
        }
        schedule_flush_writes(&ctx_);
    }
    EXPECT_TRUE(ctx_.dqPending.empty());
    EXPECT_EQ(c.rows, (int)schedule_fake().runLogs.size());
    EXPECT_EQ(c.sends, schedule_fake().runLogSends);
    EXPECT_EQ(c.found, log_.has(QX_LOG_INFO, "run-log entry of t1 found in the table (1 rows alike above id 0): an "
                                             "earlier try stored it"));
    EXPECT_EQ(c.refuseReads ? 1u : 0u,
              log_.count(QX_LOG_WARN, "database refused the run-log check (-1): entries written without it"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleLostReply,
    ::testing::Values(
        LostReplyCase{"LostReply", 1, 1, 0, {}, {}, false, 1, 1, true},
        LostReplyCase{"LostReplyThenAFailedFind", 1, 1, 0, {}, {0, RS_ERR_UNAVAILABLE}, false, 1, 1, true},
        LostReplyCase{"FailedMarkThenALostReply", 1, 1, 0, {}, {RS_ERR_UNAVAILABLE}, false, 1, 1, true},
        LostReplyCase{"LostReplyOfTheFirstOfTwoAlike", 2, 1, 0, {}, {}, false, 2, 2, true},
        LostReplyCase{"FailureBeforeTheTable", 1, 0, 0, {RS_ERR_UNAVAILABLE}, {}, false, 1, 2, false},
        LostReplyCase{"FailureBeforeTheTableOfTheFirstOfTwoAlike", 2, 0, 0, {RS_ERR_UNAVAILABLE}, {}, false, 2, 3,
                      false},
        // The second waits until the first is made, however often that one fails.
        LostReplyCase{"AlikeBehindAnUnansweredSendWaitsForIt", 2, 0, 0,
                      {RS_ERR_UNAVAILABLE, RS_ERR_UNAVAILABLE, RS_ERR_UNAVAILABLE}, {}, false, 2, 5, false},
        LostReplyCase{"FailedMarkSendsNothing", 1, 0, 0, {}, {RS_ERR_UNAVAILABLE}, false, 1, 1, false},
        LostReplyCase{"TwoAlike", 2, 0, 0, {}, {}, false, 2, 2, false},
        LostReplyCase{"StalledSendIsWaitedFor", 1, 0, 1, {}, {}, false, 1, 1, true},
        LostReplyCase{"StalledSendOfTheFirstOfTwoAlike", 2, 0, 1, {}, {}, false, 2, 2, true},
        LostReplyCase{"RefusedReadsLeaveTheCheckOut", 2, 0, 0, {}, {}, true, 2, 2, false},
        // Without the check an unanswered send is sent again: the row may be there twice.
        LostReplyCase{"RefusedReadsSendALostOneAgain", 1, 1, 0, {}, {}, true, 2, 2, false}),
    [](const ::testing::TestParamInfo<LostReplyCase> &info) { return info.param.name; });

// An entry whose send still runs in the server is dropped at the bound while an identical
// one waits behind it (its send a failure that stores nothing): the writes behind them are
// made while the first one's send runs, and the identical one is not sent before that send
// has ended, so that the row it stores is not taken for the second one's. Two rows.
TEST_F(ScheduleTasks, EntryDroppedWhileItsSendRunsIsNotTakenForAnIdenticalOne) {
    schedule_fake().stalls = 1;
    ASSERT_EQ(SCHEDULE_WRITE_KEPT, write_run_log(&ctx_, "t1"));
    ASSERT_EQ(SCHEDULE_WRITE_KEPT, write_run_log(&ctx_, "t1"));
    EXPECT_EQ(2, schedule_flush_writes(&ctx_));  // both held
    schedule_fake().serverDown = true;
    for (int i = 0; i < SCHEDULE_PENDING_MAX - 1; ++i) write_run_log(&ctx_, "w" + std::to_string(i));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, std::to_string(SCHEDULE_PENDING_MAX) +
                                           " database writes waiting: run-log entry of t1 dropped (its unanswered "
                                           "send may still store it)"));
    schedule_fake().serverDown = false;
    schedule_fake().failRunLogTime = "t1";
    EXPECT_EQ(1, schedule_flush_writes(&ctx_));
    EXPECT_EQ((size_t)SCHEDULE_PENDING_MAX - 1, schedule_fake().runLogs.size());
    EXPECT_EQ(1, schedule_fake().runLogSends - (SCHEDULE_PENDING_MAX - 1));  // the second is not sent yet

    qxtest::commit_stalled();
    EXPECT_EQ(1, schedule_flush_writes(&ctx_));  // sent now, and it fails
    schedule_fake().failRunLogTime.clear();
    EXPECT_EQ(0, schedule_flush_writes(&ctx_));
    size_t t1 = 0;
    for (const std::string &t : run_log_times()) t1 += t == "t1";
    EXPECT_EQ(2u, t1);
    for (const auto &r : log_.records()) EXPECT_EQ(std::string::npos, r.msg.find("found in the table")) << r.msg;
}

// While the server refuses to let the service read the run log, the check is left out and
// asked again every ten minutes, not for every entry (the back end logs each refusal);
// once it is allowed again, that is logged once and every entry is checked again. An
// entry goes out in the session of its mark when it has one, else like any statement.
TEST_F(ScheduleTasks, RefusedCheckIsAskedAgainEveryTenMinutes) {
    schedule_fake().refuseReads = true;
    const std::string allowed = "database allows the run-log check again: entries written with it";
    struct Step {
        const char *at;
        bool refused;
        int reads;   // reads of the run log so far
        int marked;  // entries sent in the session of their mark so far
    };
    const Step steps[] = {{"2024-01-31 08:00:00", true, 1, 0},  {"2024-01-31 08:01:00", true, 1, 0},
                          {"2024-01-31 08:09:50", true, 1, 0},  {"2024-01-31 08:10:00", true, 2, 0},
                          {"2024-01-31 08:15:00", false, 2, 0}, {"2024-01-31 08:20:00", false, 3, 1},
                          {"2024-01-31 08:20:10", false, 4, 2}, {"2024-01-31 08:20:20", false, 5, 3}};
    for (const Step &s : steps) {
        set_now(s.at);
        schedule_fake().refuseReads = s.refused;
        EXPECT_EQ(SCHEDULE_WRITE_MADE, write_run_log(&ctx_, s.at)) << s.at;
        EXPECT_EQ(s.reads, schedule_fake().runLogReads) << s.at;
        EXPECT_EQ(s.marked, schedule_fake().runLogSendsInSession) << s.at;
    }
    EXPECT_EQ(8u, schedule_fake().runLogs.size());
    EXPECT_EQ(1u, log_.count(QX_LOG_WARN, "database refused the run-log check (-1): entries written without it"));
    EXPECT_EQ(1u, log_.count(QX_LOG_INFO, allowed));
}

// A mark whose lock another client's session holds (it has learnt the token): logged at
// ERROR with the lock and that session, and marked again under a new token, drawn at
// random; twice in a row, the entry waits for the next pass. The token that took its lock
// is kept.
struct TakenLockCase {
    const char *name;
    int taken;  // marks in a row that find their lock held
    int outcome;
};

void PrintTo(const TakenLockCase &c, std::ostream *os) { *os << c.name; }

class ScheduleTakenLock : public ScheduleTasks, public ::testing::WithParamInterface<TakenLockCase> {};

TEST_P(ScheduleTakenLock, MarksUnderANewName) {
    const TakenLockCase &c = GetParam();
    schedule_fake().takenLocks = c.taken;
    EXPECT_EQ(c.outcome, write_run_log(&ctx_, "t1"));
    EXPECT_EQ(0, schedule_flush_writes(&ctx_));
    EXPECT_EQ(SCHEDULE_WRITE_MADE, write_run_log(&ctx_, "t2"));
    EXPECT_EQ(2u, schedule_fake().runLogs.size());

    // Each mark's token: a new one after each taken lock, the same one after a mark that
    // took its lock.
    const std::vector<std::string> &tokens = schedule_fake().markTokens;
    ASSERT_EQ((size_t)c.taken + 2, tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ((size_t)SCHEDULE_RUN_LOG_TOKEN_LEN, tokens[i].size()) << tokens[i];
        EXPECT_EQ(std::string::npos, tokens[i].find_first_not_of("0123456789abcdef")) << tokens[i];
        if (i > 0) {
            EXPECT_EQ(i > (size_t)c.taken, tokens[i] == tokens[i - 1]) << i;
        }
    }
    EXPECT_EQ((size_t)c.taken, log_.count_starting(QX_LOG_ERROR));
    for (int i = 0; i < c.taken; ++i)
        EXPECT_TRUE(log_.has(QX_LOG_ERROR, "run-log lock \"qx730.schedule.run_log.1." + tokens[(size_t)i] +
                                               "\" is held by session " + std::to_string(qxtest::kStrangerSession) +
                                               ", not by the service: a new name is drawn"))
            << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScheduleTakenLock,
                         ::testing::Values(TakenLockCase{"None", 0, SCHEDULE_WRITE_MADE},
                                           TakenLockCase{"Once", 1, SCHEDULE_WRITE_MADE},
                                           TakenLockCase{"TwiceInARow", 2, SCHEDULE_WRITE_KEPT}),
                         [](const ::testing::TestParamInfo<TakenLockCase> &info) { return info.param.name; });

// Two tasks with one command due in one minute write alike entries; the first one's answer
// is lost: two rows, each once.
TEST_F(ScheduleTasks, AlikeEntriesOfOnePassWithALostReplyGiveTwoRows) {
    load({qxtest::task_row(1), qxtest::task_row(2)});
    pass_at("2024-01-31 07:59:50");
    take_updates();
    schedule_fake().lostReplies = 1;
    pass_at("2024-01-31 08:00:00");
    ASSERT_EQ(2u, schedule_fake().sent.size());
    for (const char *t : {"2024-01-31 08:00:10", "2024-01-31 08:00:20"}) pass_at(t);
    ASSERT_EQ(2u, schedule_fake().runLogs.size());
    EXPECT_EQ(2, schedule_fake().runLogSends);
    EXPECT_EQ(0, memcmp(&schedule_fake().runLogs[0], &schedule_fake().runLogs[1], sizeof(RUN_LOG_INFO_ST)));
    EXPECT_TRUE(ctx_.dqPending.empty());
    EXPECT_EQ((Updates{{1, ""}, {2, ""}, {1, "2024-02-01 08:00:00"}, {2, "2024-02-01 08:00:00"}}), take_updates());
}

// A pass that comes late (the one before it hung, or the host stalled) and finds the minute
// of a run behind it logs that run at WARN and does not send it late; the task's next time
// moves on. A pass within the minute runs it as always.
struct LateCase {
    const char *name;
    const char *type;
    const char *start;
    const char *before;  // the pass before
    const char *edit;    // a reload between the passes with this hour; null: none
    const char *late;    // the late pass
    bool missed;
    const char *next;    // next time written by the late pass
};

void PrintTo(const LateCase &c, std::ostream *os) { *os << c.name; }

class ScheduleLatePass : public ScheduleTasks, public ::testing::WithParamInterface<LateCase> {};

TEST_P(ScheduleLatePass, MissedRunIsLoggedAndNotSent) {
    const LateCase &c = GetParam();
    qxtest::Row r = qxtest::task_row(3);
    r["notify_time_type"] = c.type;
    r["notify_start_time"] = c.start;
    r["notify_hour"] = "10:01";
    load({r});
    pass_at(c.before);
    ASSERT_EQ((Updates{{3, std::string(c.start) + " 10:01:00"}}), take_updates());
    r["next_execute_time"] = std::string(c.start) + " 10:01:00";  // as the table holds it now
    if (c.edit) {
        r["notify_hour"] = c.edit;
        load({r});
    } else {
        load({r});  // a reload that changes nothing
    }
    pass_at(c.late);
    const std::string line = std::string("task 3 missed its run at ") + c.start +
                             " 10:01:00: no pass in that minute, not sent late";
    size_t warned = 0;
    for (const auto &rec : log_.records()) warned += rec.msg.find("missed") != std::string::npos;
    EXPECT_EQ(c.missed ? 1u : 0u, warned);
    EXPECT_EQ(c.missed, log_.has(QX_LOG_WARN, line));
    EXPECT_TRUE(schedule_fake().sent.empty());
    Updates u = take_updates();
    ASSERT_EQ(1u, u.size());
    EXPECT_EQ(c.next, u[0].second);
    schedule_fake().now += 10;
    schedule_tasks(&ctx_);
    for (const auto &rec : log_.records()) warned -= rec.msg.find("missed") != std::string::npos;
    EXPECT_EQ(0u, warned);  // once
    EXPECT_TRUE(schedule_fake().sent.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleLatePass,
    ::testing::Values(LateCase{"Daily", "1", "2024-01-31", "2024-01-31 09:59:55", nullptr, "2024-01-31 10:03:10", true,
                               "2024-02-01 10:01:00"},
                      LateCase{"Once", "4", "2024-01-31", "2024-01-31 09:59:55", nullptr, "2024-01-31 10:03:10", true,
                               ""},
                      LateCase{"MovedBeforeTheLatePass", "1", "2024-01-31", "2024-01-31 09:59:55", "11:00",
                               "2024-01-31 10:03:10", false, "2024-01-31 11:00:00"},
                      LateCase{"OnceMovedBeforeTheLatePass", "4", "2024-01-31", "2024-01-31 09:59:55", "10:30",
                               "2024-01-31 10:03:10", false, "2024-01-31 10:30:00"}),
    [](const ::testing::TestParamInfo<LateCase> &info) { return info.param.name; });

// A pass a minute late that still lands in the run's minute sends it, without a WARN.
TEST_F(ScheduleTasks, LatePassWithinTheMinuteOfTheRunSendsIt) {
    qxtest::Row r = qxtest::task_row(3);
    r["notify_hour"] = "10:01";
    load({r});
    pass_at("2024-01-31 09:59:55");
    pass_at("2024-01-31 10:01:59");
    EXPECT_EQ(1u, schedule_fake().sent.size());
    for (const auto &rec : log_.records()) EXPECT_EQ(std::string::npos, rec.msg.find("missed")) << rec.msg;
}

// A next time that did not reach the table (pushed out of the full queue, given up, or
// refused) is written again by a later pass, although the task's next time has not
// changed: else the table would keep the older time until the next run.
class ScheduleDroppedNextTime;
struct DropCase {
    const char *name;
    void (ScheduleDroppedNextTime::*drop)();  // leaves the server up
    const char *line;                         // the ERROR line of the drop
    int passes;                               // passes after the drop until it is written again
};

void PrintTo(const DropCase &c, std::ostream *os) { *os << c.name; }

const char kNextTime[] = "2024-01-31 08:00:00";

class ScheduleDroppedNextTime : public ScheduleTasks, public ::testing::WithParamInterface<DropCase> {
public:
    void refuse() {
        schedule_fake().writeRcs = {RS_ERR_REFUSED};
        pass_at("2024-01-31 06:00:00");
    }
    void push_out() {
        schedule_fake().serverDown = true;
        pass_at("2024-01-31 06:00:00");
        for (int i = 0; i < SCHEDULE_PENDING_MAX; ++i) write_run_log(&ctx_, "t" + std::to_string(i));
        schedule_fake().serverDown = false;
    }
    // The server fails this one write and takes the others, one behind it on each pass.
    void give_up() {
        schedule_fake().failTaskId = 1;
        pass_at("2024-01-31 06:00:00");
        for (int tries = 0; tries < SCHEDULE_WRITE_TRIES_MAX; ++tries) {
            write_run_log(&ctx_, "t" + std::to_string(tries));
            next_pass();
        }
        schedule_fake().failTaskId = 0;
    }

protected:
    void next_pass() {
        schedule_fake().now += 10;
        schedule_tasks(&ctx_);
    }
};

TEST_P(ScheduleDroppedNextTime, IsWrittenAgainOnALaterPass) {
    const DropCase &c = GetParam();
    load({qxtest::task_row(1)});
    (this->*c.drop)();
    EXPECT_TRUE(take_updates().empty());
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, c.line));
    for (int i = 1; i < c.passes; ++i) {
        next_pass();
        ASSERT_TRUE(take_updates().empty()) << "pass " << i;
    }
    next_pass();
    EXPECT_EQ((Updates{{1, kNextTime}}), take_updates());
    next_pass();
    EXPECT_TRUE(take_updates().empty());  // once
    EXPECT_TRUE(ctx_.dqPending.empty());
}

static_assert(SCHEDULE_PENDING_MAX == 128 && SCHEDULE_WRITE_TRIES_MAX == 360, "the counts in the lines below");
INSTANTIATE_TEST_SUITE_P(
    Ways, ScheduleDroppedNextTime,
    ::testing::Values(DropCase{"PushedOut", &ScheduleDroppedNextTime::push_out,
                               "128 database writes waiting: next time \"2024-01-31 08:00:00\" of task 1 dropped", 1},
                      DropCase{"GivenUp", &ScheduleDroppedNextTime::give_up,
                               "database failed the next time \"2024-01-31 08:00:00\" of task 1 360 times while it "
                               "took other writes: given up",
                               1},
                      DropCase{"Refused", &ScheduleDroppedNextTime::refuse,
                               "database refused the next time \"2024-01-31 08:00:00\" of task 1 (-1): dropped",
                               SCHEDULE_REFUSED_REWRITE_PASSES}),
    [](const ::testing::TestParamInfo<DropCase> &info) { return info.param.name; });

}  // namespace
