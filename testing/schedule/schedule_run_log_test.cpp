// The service's database writes with the platform's database layer, in this process,
// against a private MariaDB server whose faults are made for real: a run log of many rows,
// sends the server still runs after the client gave up (under the service's account or
// another's, once or twice), a restart that gives another client the number of the
// connection a send went out on, another account that takes the name of the service's
// lock, a failure of one send while an identical entry waits, and a user that may write
// the run log but not read it.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datafacade.h"
#include "dbconf.h"
#include "lost_reply_proxy.h"
#include "mariadb_fixture.h"
#include "qx_log.h"
#include "rowstore.h"
#include "schedule_db.h"
#include "schedule_pro.h"
#include "testkit.h"

namespace {

class ScheduleRunLogDb : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = qxtest::MariaDbServer::shared();
        ASSERT_NE(nullptr, server_);
        ASSERT_EQ("", qxtest::schedule_db_create(server_));
        ASSERT_EQ("", qxtest::schedule_db_send_counter(server_));
    }
    void TearDown() override { db_release(); }

    // The service's connection: straight to the server, or through a proxy.
    void connect_direct() { ASSERT_TRUE(server_->write_db_conf(root_.path())); }
    // The settings file for the service as `user`, at `address` (its settings lines).
    void write_conf(const std::string &user, const std::string &password, const std::string &address) {
        const std::string conf = root_.path() + DBCONF_PATH;
        qxtest::write_file(conf, "user=" + user + "\npassword=" + password + "\ndbname=" + server_->database() +
                                     "\n" + address + "\n");
        ASSERT_EQ(0, chmod(conf.c_str(), 0600));
    }
    // An account that may add run-log rows and write the task table, but not read the run
    // log; the service connects as it to `address`.
    void connect_as_writer(const std::string &address) {
        const std::string db = server_->database();
        for (const std::string &s :
             {std::string("DROP USER IF EXISTS 'qx_writer'@'localhost'"),
              std::string("CREATE USER 'qx_writer'@'localhost' IDENTIFIED BY 'writer-pw'"),
              "GRANT INSERT ON " + db + ".d_run_log TO 'qx_writer'@'localhost'",
              "GRANT SELECT, UPDATE ON " + db + ".c_schedule_task_v1 TO 'qx_writer'@'localhost'"})
            ASSERT_EQ("", server_->admin(s)) << s;
        write_conf("qx_writer", "writer-pw", address);
    }
    void connect_through(const qxtest::LostReplyProxy &proxy) {
        ASSERT_TRUE(proxy.ok());
        ASSERT_TRUE(proxy.write_db_conf(root_.path(), server_->user(), server_->password(), server_->database()));
    }
    void open_database() {
        db_init(DB_TYPE_MYSQL, &info_);
        ASSERT_EQ(0, db_common_open());
    }
    // Writes the entry of 08:00 through `proxy`, which loses the answer of its send: the row
    // is stored, and the entry waits with the mark of that send.
    void write_answer_lost(const qxtest::LostReplyProxy &proxy, SCHEDULE_RUN_LOG_MARK_ST *mark) {
        connect_through(proxy);
        open_database();
        EXPECT_EQ(SCHEDULE_WRITE_KEPT, write("2024-01-31 08:00:00"));
        ASSERT_EQ(1u, ctx_.dqPending.size());
        *mark = ctx_.dqPending.front().stMark;
    }
    // The trigger on the run log, the test user's or the administrator's (the server then
    // shows the sending connection under that account while it runs). A body that counts
    // the rows sent with NEXTVAL(first_sends) lets sends_begun() tell how many have reached
    // it, whether stored or not.
    void make_trigger(bool by_admin, const std::string &body) {
        const std::string db = server_->database();
        const std::string sql =
            "CREATE TRIGGER " + db + ".first_sends BEFORE INSERT ON " + db + ".d_run_log FOR EACH ROW " + body;
        ASSERT_EQ("", by_admin ? server_->admin(sql) : server_->exec(sql));
    }
    int write(const char *time, const char *content = "Start pump") {
        RUN_LOG_INFO_ST e;
        memset(&e, 0, sizeof e);
        snprintf(e.caTime, sizeof e.caTime, "%s", time);
        e.iType = RUN_LOG_TYPE_SCHEDULE;
        snprintf(e.caOperator, sizeof e.caOperator, "%s", "system");
        snprintf(e.caContent, sizeof e.caContent, "%s", content);
        return schedule_write_run_log(&ctx_, &e);
    }
    std::string sends_begun() {
        const std::string next = scalar("SELECT next_not_cached_value FROM first_sends");
        return next.empty() ? "" : std::to_string(std::stoll(next) - 1);
    }
    std::string scalar(const std::string &sql) { return qxtest::schedule_db_scalar(server_, sql); }
    std::string rows() { return scalar("SELECT COUNT(*) FROM d_run_log"); }
    // Waits until the server has ended the session of the connection an entry was sent on
    // (the lock of its mark is free): the proxy has closed it, the server ends it a moment
    // later.
    void wait_send_ended(const SCHEDULE_RUN_LOG_MARK_ST &mark) {
        const std::string sql = std::string("SELECT IS_USED_LOCK('") + mark.caLock + "') IS NULL";
        ASSERT_TRUE(qxtest::wait_until([&] { return scalar(sql) == "1"; }, 20000, 20))
            << "session " << mark.llConnId << " lives on";
    }
    // What the service says of the entry written at 08:00 while the server keeps session
    // `conn`, which it went out on; how often it said it of any session.
    static std::string waiting_line(long long conn) {
        return "run-log entry of 2024-01-31 08:00:00: the server keeps session " + std::to_string(conn) +
               " of its unanswered send, which may still store it: waiting until that session ends";
    }
    size_t waiting_lines() const {
        return log_.count_starting(QX_LOG_INFO, "run-log entry of 2024-01-31 08:00:00: the server keeps session ");
    }
    // What the service says of the entry written at 08:00 when its check finds its row.
    static std::string found_line(long long top) {
        return "run-log entry of 2024-01-31 08:00:00 found in the table (1 rows alike above id " + std::to_string(top) +
               "): an earlier try stored it";
    }

    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::TestLog log_{&zlog_cat};
    DB_INFO_ST info_{};
    qxtest::MariaDbServer *server_ = nullptr;
    SCHEDULE_CTX_ST ctx_{g_stScheduleIoPlatform};
};

// Rows the server's handlers read, in all sessions.
long long rows_read(qxtest::MariaDbServer *server) {
    std::string v = qxtest::schedule_db_scalar(
        server, "SELECT SUM(VARIABLE_VALUE) FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME LIKE "
                "'HANDLER_READ%'");
    return v.empty() ? -1 : std::stoll(v);
}

// A write and a write whose answer was lost, which is looked for before it is sent again,
// read a few rows of a run log of many: what they read does not grow with the table.
TEST_F(ScheduleRunLogDb, WritesReadNoMoreThanTheRowsTheyAdd) {
    const long long kRows = 100000;
    ASSERT_EQ("", server_->exec("INSERT INTO d_run_log (log_time, log_type, operator, content) SELECT "
                                "'2024-01-31 08:00:00', 4, 'system', 'Start pump' FROM seq_1_to_" +
                                std::to_string(kRows)));
    qxtest::LostReplyProxy proxy(server_->socket(), "INSERT INTO d_run_log");
    connect_through(proxy);
    open_database();
    const long long before = rows_read(server_);
    const long long asking = rows_read(server_) - before;  // what a look at the figure reads itself
    ASSERT_GE(before, 0);

    EXPECT_EQ(SCHEDULE_WRITE_KEPT, write("2024-01-31 08:00:00"));  // alike rows are in the table already
    EXPECT_EQ(1, proxy.drops());
    ASSERT_EQ(1u, ctx_.dqPending.size());
    ASSERT_NO_FATAL_FAILURE(wait_send_ended(ctx_.dqPending.front().stMark));
    EXPECT_EQ(0, schedule_flush_writes(&ctx_));
    EXPECT_EQ(SCHEDULE_WRITE_MADE, write("2024-01-31 08:00:00"));
    const long long read = rows_read(server_) - before - 2 * asking;

    EXPECT_EQ(std::to_string(kRows + 2), rows());
    EXPECT_LT(read, 200) << "rows read by two writes and one check";
    EXPECT_EQ(1u, log_.count(QX_LOG_INFO, found_line(kRows)));
}

// A send that the server still runs when its connection is lost (cut as soon as the row
// went to the server), held in a trigger at a gate (a named lock the test holds): it is not
// sent again while it runs, and once it has stored the row, the entry is found there. The
// held send is the entry's first, or its second, on a new connection: the first was held
// and failed in the end, or never reached the server. By case, the trigger is another
// account's (the server shows the send under that account), or the tasks of a minute write
// their run-log entries and next times meanwhile, more than the queue holds: they are made
// at once.
enum FirstSend { kHeld, kHeldThenFails, kNeverArrives };

struct StalledCase {
    const char *name;
    FirstSend first;
    bool adminTrigger;
    int burst;  // tasks whose run-log entry and next time are written while the send is held
};

void PrintTo(const StalledCase &c, std::ostream *os) { *os << c.name; }

class ScheduleStalledSend : public ScheduleRunLogDb, public ::testing::WithParamInterface<StalledCase> {};

TEST_P(ScheduleStalledSend, IsStoredOnceAndHoldsBackNothingElse) {
    const StalledCase &c = GetParam();
    using Proxy = qxtest::LostReplyProxy;
    qxtest::DbSession gates(server_);
    ASSERT_TRUE(gates.ok());
    for (const char *g : {"qx_gate_1", "qx_gate_2"})
        ASSERT_EQ("1", gates.scalar(std::string("SELECT GET_LOCK('") + g + "', 0)"));
    std::string held = "IF n = 1 THEN " + qxtest::trigger_wait_at("qx_gate_1");
    if (c.first == kHeldThenFails)
        held += "; SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = 1213, MESSAGE_TEXT = 'deadlock'; ELSEIF n = 2 THEN " +
                qxtest::trigger_wait_at("qx_gate_2");
    make_trigger(c.adminTrigger, "BEGIN DECLARE n BIGINT DEFAULT NEXTVAL(first_sends); " + held + "; END IF; END");
    for (int id = 1; id <= c.burst; ++id)
        ASSERT_EQ("", server_->exec("INSERT INTO c_schedule_task_v1 (id, next_execute_time) VALUES (" +
                                    std::to_string(id) + ", '')"));
    const std::vector<Proxy::Cut> cuts[] = {
        {Proxy::kWhenSent}, {Proxy::kWhenSent, Proxy::kWhenSent}, {Proxy::kBeforeSent, Proxy::kWhenSent}};
    Proxy proxy(server_->socket(), "INSERT INTO d_run_log", cuts[c.first]);
    connect_through(proxy);
    open_database();

    EXPECT_EQ(SCHEDULE_WRITE_KEPT, write("2024-01-31 08:00:00"));
    const std::string held_send = c.first == kHeldThenFails ? "2" : "1";
    if (c.first == kHeldThenFails) {
        ASSERT_TRUE(qxtest::wait_until([&] { return sends_begun() == "1"; }, 20000, 50)) << "no first send";
        ASSERT_EQ("1", gates.scalar("SELECT RELEASE_LOCK('qx_gate_1')"));
    }
    // Sent again, when the first send cannot have stored the row, once the server has
    // ended it. Once the row is at the gate, the server runs its statement until the test
    // opens it.
    ASSERT_TRUE(qxtest::wait_until(
        [&] {
            if (c.first != kHeld) schedule_flush_writes(&ctx_);
            return sends_begun() == held_send;
        },
        20000, 50))
        << "the send never reached the server";
    EXPECT_EQ((int)cuts[c.first].size(), proxy.drops());
    EXPECT_EQ(1, schedule_flush_writes(&ctx_));  // the next pass finds it held before its tasks write
    int made = 0;
    for (int id = 1; id <= c.burst; ++id) {
        made += schedule_write_next_time(&ctx_, id, "2024-02-01 08:01:00") == SCHEDULE_WRITE_MADE;
        made += write("2024-01-31 08:01:00", ("task " + std::to_string(id)).c_str()) == SCHEDULE_WRITE_MADE;
    }
    EXPECT_EQ(2 * c.burst, made) << "writes made at once while the send is held";
    const size_t waited = waiting_lines();
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(1, schedule_flush_writes(&ctx_)) << pass;
    EXPECT_EQ(waited + 3, waiting_lines());
    ASSERT_EQ(1u, ctx_.dqPending.size());
    EXPECT_TRUE(log_.has(QX_LOG_INFO, waiting_line(ctx_.dqPending.front().stMark.llConnId)));
    EXPECT_EQ(std::to_string(c.burst), rows());

    ASSERT_EQ("1", gates.scalar(c.first == kHeldThenFails ? "SELECT RELEASE_LOCK('qx_gate_2')"
                                                           : "SELECT RELEASE_LOCK('qx_gate_1')"));
    EXPECT_TRUE(qxtest::wait_until([&] { return schedule_flush_writes(&ctx_) == 0; }, 20000, 100));
    EXPECT_EQ(std::to_string(c.burst + 1), rows());
    EXPECT_EQ(std::to_string(std::stoi(held_send) + c.burst), sends_begun());  // the entry's sends and the burst's
    EXPECT_EQ(1u, log_.count(QX_LOG_INFO, found_line(0)));
    EXPECT_EQ(std::to_string(c.burst),
              scalar("SELECT COUNT(*) FROM c_schedule_task_v1 WHERE next_execute_time = '2024-02-01 08:01:00'"));
    for (const auto &r : log_.records()) EXPECT_EQ(std::string::npos, r.msg.find("dropped")) << r.msg;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScheduleStalledSend,
                         ::testing::Values(StalledCase{"StillRunning", kHeld, false, 0},
                                           StalledCase{"UnderAnotherAccount", kHeld, true, 0},
                                           StalledCase{"SentAgainAfterItFailed", kHeldThenFails, false, 0},
                                           StalledCase{"SentAgainAfterItNeverArrived", kNeverArrives, false, 0},
                                           StalledCase{"TasksOfAMinuteMeanwhile", kHeld, false, 70}),
                         [](const ::testing::TestParamInfo<StalledCase> &info) { return info.param.name; });

// A restart of the server gives the connection numbers out again: another client's
// connection may have the number of the one whose answer was lost. Its statement is no
// send of the entry, which is found at once.
TEST_F(ScheduleRunLogDb, ConnectionOfTheSameNumberAfterARestartIsNotWaitedFor) {
    qxtest::LostReplyProxy proxy(server_->socket(), "INSERT INTO d_run_log");
    SCHEDULE_RUN_LOG_MARK_ST mark;
    ASSERT_NO_FATAL_FAILURE(write_answer_lost(proxy, &mark));
    const long long conn = mark.llConnId;
    ASSERT_EQ("", server_->restart());

    std::unique_ptr<qxtest::DbSession> same;
    for (int i = 0; i < 1000 && !same; ++i) {
        std::unique_ptr<qxtest::DbSession> s(new qxtest::DbSession(server_));
        ASSERT_TRUE(s->ok());
        const long long id = std::stoll(s->scalar("SELECT CONNECTION_ID()"));
        ASSERT_LE(id, conn) << "no connection got the number " << conn;
        if (id == conn) same = std::move(s);
    }
    ASSERT_TRUE(same) << "no connection got the number " << conn;
    qxtest::DbSession gate(server_), admin(server_, qxtest::DbSession::kAdmin);
    ASSERT_TRUE(admin.ok());
    ASSERT_EQ("1", gate.scalar("SELECT GET_LOCK('qx_gate_1', 0)"));
    std::thread other([&] { same->scalar("SELECT GET_LOCK('qx_gate_1', 60)"); });
    EXPECT_TRUE(qxtest::wait_until(
        [&] {
            return admin.scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                                std::to_string(conn) + " AND COMMAND = 'Query'") == "1";
        },
        20000, 20));

    EXPECT_EQ(0, schedule_flush_writes(&ctx_));
    EXPECT_EQ(0u, waiting_lines());
    EXPECT_EQ("1", rows());
    EXPECT_EQ(1u, log_.count(QX_LOG_INFO, found_line(0)));
    EXPECT_EQ("1", gate.scalar("SELECT RELEASE_LOCK('qx_gate_1')"));
    other.join();
}

// Any client of the server may take any lock name: an account with no grants takes the
// name of a lock of the service's, as a guess from the connection's id alone, or whole
// (its token become known).
class ScheduleLockOfAStranger : public ScheduleRunLogDb, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ScheduleRunLogDb::SetUp();
        for (const char *sql : {"DROP USER IF EXISTS 'qx_stranger'@'localhost'",
                                "CREATE USER 'qx_stranger'@'localhost' IDENTIFIED BY 'stranger-pw'"})
            ASSERT_EQ("", server_->admin(sql)) << sql;
        stranger_.reset(new qxtest::DbSession(server_, "qx_stranger", "stranger-pw"));
        ASSERT_TRUE(stranger_->ok());
    }
    // The stranger takes the name of the lock of connection `conn` and `token`; the name.
    std::string take(long long conn, const std::string &token) {
        const std::string name = SCHEDULE_RUN_LOG_LOCK + std::to_string(conn) + (GetParam() ? "." + token : "");
        EXPECT_EQ("1", stranger_->scalar("SELECT GET_LOCK('" + name + "', 0)")) << name;
        return name;
    }

    std::unique_ptr<qxtest::DbSession> stranger_;
};

// Taken before the connection's first mark: the entry is written at once. A mark that
// found its lock taken says so once, naming the lock and the session, and marks under a
// new token.
TEST_P(ScheduleLockOfAStranger, TakenBeforeTheMarkStopsNothing) {
    connect_direct();
    open_database();
    acl::db_rows own;
    ASSERT_EQ(0, db_main_select("SELECT CONNECTION_ID()", own));
    ASSERT_EQ(1u, own.size());
    const std::string token = "0123456789abcdef0123";
    snprintf(ctx_.caRunLogToken, sizeof ctx_.caRunLogToken, "%s", token.c_str());
    const std::string name = take(own[0]->field_int64(0, -1), token);

    EXPECT_EQ(SCHEDULE_WRITE_MADE, write("2024-01-31 08:00:00"));
    const size_t taken = GetParam() ? 1 : 0;
    EXPECT_EQ(taken, log_.count_starting(QX_LOG_ERROR));
    EXPECT_EQ(taken, log_.count(QX_LOG_ERROR, "run-log lock \"" + name + "\" is held by session " +
                                                  stranger_->scalar("SELECT CONNECTION_ID()") +
                                                  ", not by the service: a new name is drawn"));
    EXPECT_EQ(GetParam(), token != ctx_.caRunLogToken) << "a new token drawn";
    EXPECT_EQ(SCHEDULE_WRITE_MADE, write("2024-01-31 08:10:00"));
    EXPECT_EQ("2", rows());
}

// Taken after an unanswered send has ended, its row stored: the entry is found at once, as
// no session of the service's holds the lock.
TEST_P(ScheduleLockOfAStranger, TakenAfterTheSendHoldsNothing) {
    qxtest::LostReplyProxy proxy(server_->socket(), "INSERT INTO d_run_log");
    SCHEDULE_RUN_LOG_MARK_ST mark;
    ASSERT_NO_FATAL_FAILURE(write_answer_lost(proxy, &mark));
    ASSERT_NO_FATAL_FAILURE(wait_send_ended(mark));
    take(mark.llConnId, ctx_.caRunLogToken);

    EXPECT_EQ(0, schedule_flush_writes(&ctx_));
    EXPECT_EQ(0u, waiting_lines());
    EXPECT_EQ(1u, log_.count(QX_LOG_INFO, found_line(0)));
    EXPECT_EQ("1", rows());
}

INSTANTIATE_TEST_SUITE_P(Names, ScheduleLockOfAStranger, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Whole" : "Guessed"; });

// The server ends the service's session while it is idle, as it does before every run of a
// daily task (its wait_timeout, 8 hours by default), kills it, or restarts; the service
// reaches it by its socket, by TCP, or by TCP through a forwarder that hands the server's
// close on; over TCP it learns of the end only as the end of the stream (or a reset). The
// run's entry and next time are made in the pass that sends it: the mark goes out again on
// a new connection and the entry follows it there. When the service may not read the run
// log, the entry is the first statement of the run, and goes out again on a new connection
// itself. The reconnect is one INFO line; nothing is kept or logged as failed.
enum Route { kBySocket, kByTcp, kThroughForwarder };
enum SessionEnd { kIdleTimeout, kKilled, kRestarted };

struct SessionEndedCase {
    Route route;
    SessionEnd end;
    bool checkRefused;
};

class ScheduleSessionEnded : public ScheduleRunLogDb, public ::testing::WithParamInterface<SessionEndedCase> {};

TEST_P(ScheduleSessionEnded, RunOfTheNextPassIsWrittenInThatPass) {
    const SessionEndedCase &c = GetParam();
    ASSERT_EQ("", server_->exec("INSERT INTO c_schedule_task_v1 (id, next_execute_time) VALUES (1, '')"));
    qxtest::LostReplyProxy forwarder(server_->socket(), "", {});
    ASSERT_TRUE(forwarder.ok());
    const std::string address = c.route == kBySocket ? server_->address(qxtest::MariaDbServer::kSocket)
                                : c.route == kByTcp  ? server_->address(qxtest::MariaDbServer::kTcp)
                                                     : forwarder.address();
    if (c.checkRefused) {
        ASSERT_NO_FATAL_FAILURE(connect_as_writer(address));
    } else {
        ASSERT_NO_FATAL_FAILURE(write_conf(server_->user(), server_->password(), address));
    }
    open_database();
    EXPECT_EQ(SCHEDULE_WRITE_MADE, write("2024-01-31 08:00:00"));
    EXPECT_EQ(c.checkRefused, ctx_.bRunLogCheckRefused);
    acl::db_rows own;
    ASSERT_EQ(0, db_main_select("SELECT CONNECTION_ID()", own));
    ASSERT_EQ(1u, own.size());
    const long long session = own[0]->field_int64(0, -1);
    const size_t errors = log_.count_starting(QX_LOG_ERROR), warnings = log_.count_starting(QX_LOG_WARN);
    switch (c.end) {
    case kIdleTimeout:
        ASSERT_EQ(0, db_exesql("SET SESSION wait_timeout = 1", nullptr));
        ASSERT_TRUE(server_->wait_session_gone(session, 20000)) << "session " << session << " lives on";
        break;
    case kKilled:
        ASSERT_EQ("", server_->kill_session(session));
        break;
    case kRestarted:
        ASSERT_EQ("", server_->restart());
        break;
    }
    if (c.route == kThroughForwarder) {
        ASSERT_TRUE(qxtest::wait_until([&] { return forwarder.open_pairs() == 0; }, 20000, 10))
            << "the forwarder did not hand the close on";
    }

    EXPECT_EQ(0, schedule_flush_writes(&ctx_));  // the pass begins: nothing waits
    EXPECT_EQ(SCHEDULE_WRITE_MADE, write("2024-02-01 08:00:00"));
    EXPECT_EQ(SCHEDULE_WRITE_MADE, schedule_write_next_time(&ctx_, 1, "2024-02-02 08:00:00"));
    EXPECT_TRUE(ctx_.dqPending.empty());
    EXPECT_EQ("2", rows());
    EXPECT_EQ("2024-02-02 08:00:00", scalar("SELECT next_execute_time FROM c_schedule_task_v1 WHERE id=1"));
    EXPECT_EQ(errors, log_.count_starting(QX_LOG_ERROR));
    EXPECT_EQ(warnings, log_.count_starting(QX_LOG_WARN));
    EXPECT_EQ(1u, log_.count_starting(QX_LOG_INFO, "mysql: the server had closed the connection; connected again"));
}

std::vector<SessionEndedCase> session_ended_cases() {
    std::vector<SessionEndedCase> out;
    for (Route r : {kBySocket, kByTcp, kThroughForwarder})
        for (SessionEnd e : {kIdleTimeout, kKilled, kRestarted})
            for (bool refused : {false, true}) out.push_back({r, e, refused});
    return out;
}

std::string case_name(const SessionEndedCase &c) {
    static const char *const routes[] = {"Socket", "Tcp", "Forwarded"};
    static const char *const ends[] = {"IdleTimeout", "Killed", "Restarted"};
    return std::string(routes[c.route]) + ends[c.end] + (c.checkRefused ? "CheckRefused" : "");
}

void PrintTo(const SessionEndedCase &c, std::ostream *os) { *os << case_name(c); }

INSTANTIATE_TEST_SUITE_P(Ends, ScheduleSessionEnded, ::testing::ValuesIn(session_ended_cases()),
                         [](const ::testing::TestParamInfo<SessionEndedCase> &info) { return case_name(info.param); });

// An entry whose answer was lost after the server stored it, by the socket or by TCP: the
// back end does not send it again, and the next pass finds its row once its session has
// ended. It reached the server once.
class ScheduleAnswerLost : public ScheduleRunLogDb, public ::testing::WithParamInterface<bool> {};

TEST_P(ScheduleAnswerLost, EntryIsStoredOnceAndNotSentAgain) {
    make_trigger(false, "DO NEXTVAL(first_sends)");
    const std::string local = GetParam() ? "" : root_.path() + "/proxy.sock";  // TCP, or a local socket
    qxtest::LostReplyProxy proxy(server_->socket(), "INSERT INTO d_run_log", {qxtest::LostReplyProxy::kAfterTheAnswer},
                                 local);
    SCHEDULE_RUN_LOG_MARK_ST mark;
    ASSERT_NO_FATAL_FAILURE(write_answer_lost(proxy, &mark));
    EXPECT_EQ(1, proxy.drops());
    EXPECT_EQ("1", sends_begun());
    EXPECT_EQ(1u, log_.count_starting(QX_LOG_ERROR, "mysql statement failed: 2013 "));
    EXPECT_EQ(0u, log_.count_starting(QX_LOG_INFO, "mysql: the server had closed the connection"));
    ASSERT_NO_FATAL_FAILURE(wait_send_ended(mark));

    EXPECT_EQ(0, schedule_flush_writes(&ctx_));
    EXPECT_EQ(1u, log_.count(QX_LOG_INFO, found_line(0)));
    EXPECT_EQ("1", rows());
    EXPECT_EQ("1", sends_begun());
}

INSTANTIATE_TEST_SUITE_P(Transports, ScheduleAnswerLost, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Tcp" : "Socket"; });

// Two identical entries (two tasks, one command, one minute): the server fails the first
// one's first two sends (a deadlock, which may pass later) and takes every other statement.
// The second is not made out of turn, where the first one's check would take its row for
// its own: both rows reach the table, and nothing is said to be found.
TEST_F(ScheduleRunLogDb, IdenticalEntryIsNotTakenForAFailedOne) {
    make_trigger(false, "IF NEXTVAL(first_sends) <= 2 THEN SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = 1213, "
                        "MESSAGE_TEXT = 'deadlock'; END IF");
    connect_direct();
    open_database();
    EXPECT_EQ(SCHEDULE_WRITE_KEPT, write("2024-01-31 08:00:00"));
    EXPECT_EQ(SCHEDULE_WRITE_KEPT, write("2024-01-31 08:00:00"));
    EXPECT_EQ(SCHEDULE_WRITE_KEPT, schedule_write_next_time(&ctx_, 1, "2024-02-01 08:00:00"));
    for (int pass = 0; pass < 3 && !ctx_.dqPending.empty(); ++pass) schedule_flush_writes(&ctx_);
    EXPECT_TRUE(ctx_.dqPending.empty());
    EXPECT_EQ("2", rows());
    for (const auto &r : log_.records()) EXPECT_EQ(std::string::npos, r.msg.find("found in the table")) << r.msg;
}

// The service's user may add run-log rows and write the task table, but not read the run
// log: the check is left out (logged once), and neither the rows nor what waits behind
// them are held back.
TEST_F(ScheduleRunLogDb, RefusedCheckHoldsNothingBack) {
    ASSERT_EQ("", server_->exec("INSERT INTO c_schedule_task_v1 (id, next_execute_time) VALUES (1, '')"));
    ASSERT_NO_FATAL_FAILURE(connect_as_writer(server_->address(qxtest::MariaDbServer::kSocket)));
    open_database();

    EXPECT_EQ(SCHEDULE_WRITE_MADE, write("2024-01-31 08:00:00"));
    EXPECT_EQ(SCHEDULE_WRITE_MADE, schedule_write_next_time(&ctx_, 1, "2024-02-01 08:00:00"));
    EXPECT_EQ(SCHEDULE_WRITE_MADE, write("2024-01-31 08:10:00"));
    EXPECT_EQ("2", rows());
    EXPECT_EQ("2024-02-01 08:00:00", scalar("SELECT next_execute_time FROM c_schedule_task_v1 WHERE id=1"));
    EXPECT_EQ(1u, log_.count(QX_LOG_WARN, "database refused the run-log check (-1): entries written without it"));
    // The refused read is not asked again for every entry: the back end's two lines of it
    // come once.
    EXPECT_EQ(2u, log_.count_starting(QX_LOG_ERROR));
}

}  // namespace
