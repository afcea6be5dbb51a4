// The schedule program as a child process on a private unit tree, bus, memory database
// and MariaDB server: a one-time task of the current minute runs on the first pass, its
// command reaches the control bus, the run log and the task table are written, and
// SIGTERM ends the service through its exit sequence. Tasks due in one minute are sent
// once across reloads and a killed and restarted service, and a reload during a database
// outage keeps the tasks. Those tests shift the program's clock (a preloaded time()) to
// a chosen second of a minute instead of waiting for one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appsvc.h"
#include "dbconf.h"
#include "devstore_fixture.h"
#include "jobtimer.h"
#include "lost_reply_proxy.h"
#include "mariadb_fixture.h"
#include "mdbif.h"
#include "schedule_db.h"
#include "silent_server.h"
#include "svc_fixture.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

size_t count(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
    return n;
}

class ScheduleProcess : public ::testing::Test {
protected:
    void SetUp() override {
        qxtest::write_file(root_ / "home/root/config/log.conf", "[rules]\n" + qxtest::log_conf_rule("schedule", log_) +
                                                                     qxtest::log_conf_rule("sys", log_));
        ASSERT_EQ(0, mdbif_set_int(APPSVC_READY_KEY, 1));
        mdbif_deinit();
        server_ = qxtest::MariaDbServer::shared();
        ASSERT_NE(nullptr, server_);
        ASSERT_EQ("", qxtest::schedule_db_create(server_));
        qxtest::schedule_db_conf(server_, root_.path());
    }
    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        listener_.reset();  // its socket closed before the bus goes
        broker_.reset();
        msg_release();
        qxtest::remove_watchdog_table(root_ / "dev");
    }
    std::string log_text() { return qxtest::file_exists(log_) ? qxtest::read_file(log_) : ""; }

    // The program's clock runs `shift_` seconds ahead of the real one, chosen so that it
    // now reads second `second` of a minute; that minute is minute_.
    void shift_clock_to_second(int second) {
        time_t now = time(nullptr);
        shift_ = ((second - now % 60) % 60 + 60) % 60;
        minute_ = now + shift_ - second;
    }
    time_t program_now() const { return time(nullptr) + shift_; }
    // "YYYY-MM-DD" and "HH:MM" of a minute.
    static std::string day_of(time_t t) { return time_text(t).substr(0, 10); }
    static std::string hour_of(time_t t) { return time_text(t).substr(11, 5); }
    static std::string time_text(time_t t) {
        char text[64];
        EXPECT_GT(api_get_time_str(t, text, sizeof text), 0);
        return text;
    }
    // The bus broker, a listener for `commands` on the control bus, then the program.
    void start_with_listener(std::vector<int> commands) {
        broker_.reset(new qxtest::Broker);
        ASSERT_TRUE(broker_->running());
        listener_.reset(new qxtest::CtrlListener(std::move(commands)));
        ASSERT_TRUE(listener_->ok());
        start_schedule();
    }
    // Starts the program with the shifted clock.
    void start_schedule() {
        child_ = qxtest::spawn_program(QX_SCHEDULE_PATH, {},
                                       {"LD_PRELOAD=" CLOCK_SHIFT_PRELOAD, "QX_CLOCK_SHIFT_S=" + std::to_string(shift_)},
                                       out_);
        ASSERT_GT(child_, 0);
    }
    void insert_task(int id, int type, const std::string &date, const std::string &start, const std::string &hour,
                     int command) {
        ASSERT_EQ("", server_->exec("INSERT INTO c_schedule_task_v1 (id, name, dev_id, dev_type, dev_index, is_exist, "
                                    "notify_time_type, notify_date, notify_start_time, notify_hour, task_type, "
                                    "task_param, next_execute_time) VALUES (" +
                                    std::to_string(id) + ", 'Task', 12, 5, 2, 1, " + std::to_string(type) + ", '" +
                                    date + "', '" + start + "', '" + hour + "', " + std::to_string(command) +
                                    ", 'on', '')"));
    }
    // Daily tasks (id, command) due in the minute after the program's current one, whose
    // clock is set to second 45; the minute of their run.
    time_t tasks_of_the_next_minute(std::initializer_list<std::pair<int, int>> tasks) {
        shift_clock_to_second(45);
        const time_t run = minute_ + 60;
        for (const auto &t : tasks) insert_task(t.first, 1, "", day_of(run), hour_of(run), t.second);
        return run;
    }
    std::string next_text(int id) {
        return qxtest::schedule_db_scalar(
            server_, "SELECT next_execute_time FROM c_schedule_task_v1 WHERE id=" + std::to_string(id));
    }
    static bool wait_for(const std::function<bool()> &done, std::chrono::seconds limit) {
        // Each look reads the log or asks the database: a slower pace.
        return qxtest::wait_until(done, (int)std::chrono::duration_cast<std::chrono::milliseconds>(limit).count(), 100);
    }
    // Waits until `want` lines of the log hold `text`.
    bool wait_log_count(const std::string &text, size_t want, std::chrono::seconds limit) {
        return wait_for([&] { return count(log_text(), text) >= want; }, limit);
    }
    // Sends notice 234 until the log shows one more line with `outcome` (a notice that
    // reaches the bus before the program's subscription does is lost, so it is sent again).
    bool reload_tasks(const std::string &outcome = "rows.size()====") {
        size_t seen = count(log_text(), outcome);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(0, msg_send_notify(CTRL_CMD_SCHEDULE_CONF, 0, 0, 0, 0, nullptr, nullptr, 0));
            if (wait_log_count(outcome, seen + 1, 15s)) return true;
        }
        return false;
    }
    // Marks the last task in id order, which is never due, so that its next time is written
    // again by the first pass after a (re)load: once it changes, every task was evaluated.
    void mark_pass(int last_id) {
        ASSERT_EQ("", server_->exec("UPDATE c_schedule_task_v1 SET next_execute_time='stale' WHERE id=" +
                                    std::to_string(last_id)));
    }
    bool wait_pass(int last_id) {
        return wait_for([&] { return next_text(last_id) != "stale"; }, 20s);
    }

    qxtest::TempDir root_;
    qxtest::UnitEnv env_{root_.path()};
    std::string log_ = root_ / "schedule.log";
    std::string out_ = root_ / "schedule.out";
    qxtest::MariaDbServer *server_ = nullptr;
    pid_t child_ = -1;
    time_t shift_ = 0, minute_ = 0;
    std::unique_ptr<qxtest::Broker> broker_;
    std::unique_ptr<qxtest::CtrlListener> listener_;
    // A program with a preloaded library is accepted by the sanitizer runtime of the
    // sanitized build only with this option.
    qxtest::ScopedEnv asan_env_{"ASAN_OPTIONS", std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") +
                                                    ":verify_asan_link_order=0"};
};

TEST_F(ScheduleProcess, OnceTaskRunsThenSigtermStopsTheService) {
    // The program's clock starts a minute early enough that a slow start (a sanitized build
    // on a loaded machine) still has its first pass in that minute.
    shift_clock_to_second(1);
    const std::string now = time_text(minute_);
    const std::string day = day_of(minute_), minute = hour_of(minute_) + ":00";
    ASSERT_EQ("", server_->exec("INSERT INTO c_schedule_task_v1 (id, name, dev_id, dev_type, dev_index, is_exist, "
                                "notify_time_type, notify_start_time, notify_hour, task_type, task_param, "
                                "next_execute_time) VALUES (1, 'Pump', 12, 5, 2, 1, 4, '" + day + "', '" + minute +
                                "', 301, 'on', 'stale')"));

    ASSERT_NO_FATAL_FAILURE(start_with_listener({301}));

    CTRL_MSG_ST got;
    ASSERT_TRUE(listener_->receive(&got, 50s)) << log_text();
    EXPECT_EQ(CTRL_TYPE_CONTROL, got.CtrlType);
    EXPECT_EQ(301, got.CmdID);
    EXPECT_STREQ("on", got.Param3);

    // The run log entry and the cleared next time are written right after the command.
    std::string entry, next = "stale";
    for (int i = 0; i < 150 && (entry.empty() || !next.empty()); ++i) {
        std::this_thread::sleep_for(100ms);
        entry = qxtest::schedule_db_scalar(server_, "SELECT CONCAT(log_time, '|', log_type, '|', operator) FROM d_run_log");
        next = qxtest::schedule_db_scalar(server_, "SELECT next_execute_time FROM c_schedule_task_v1 WHERE id=1");
    }
    EXPECT_EQ(now.substr(0, 16) + ":", entry.substr(0, 17));
    EXPECT_NE(std::string::npos, entry.find("|4|系统")) << entry;
    EXPECT_EQ("", next);

    ASSERT_EQ(0, qxtest::signal_together(child_, {SIGTERM, SIGINT}));
    int status = qxtest::wait_child(child_, qxtest::kProcessEnd);
    child_ = -1;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    const std::string log = log_text();
    EXPECT_EQ(1u, count(log, "----OUCH! - I got signal 15"));
    EXPECT_EQ(1u, count(log, "----OUCH! - I got signal 2"));
    EXPECT_NE(std::string::npos, log.find("schedule pid = ")) << log;
    EXPECT_NE(std::string::npos, log.find("rows.size()====1"));
    EXPECT_LT(log.find("----OUCH!"), log.find("schedule exit"));
    EXPECT_NE(std::string::npos, qxtest::read_file(out_).find("program start, version:QX730_HW_QX730_V3.0"));
}

// One-time, daily, every-n-days and weekday tasks due in the program's current minute,
// two reloads (the second after a task was moved to this minute) and a restart after
// kill -9, all within that minute: every command goes out once.
TEST_F(ScheduleProcess, EachOccurrenceIsSentOnceAcrossReloadsAndARestart) {
    shift_clock_to_second(1);
    const std::string day = day_of(minute_), hour = hour_of(minute_), later = hour_of(minute_ + 12 * 3600);
    struct tm tm;
    ASSERT_NE(nullptr, localtime_r(&minute_, &tm));
    insert_task(1, 4, "", day, hour, 301);                                        // once
    insert_task(2, 1, "", day, hour, 302);                                        // every day
    insert_task(3, 2, "3", day_of(minute_ - 3 * 86400), hour, 303);               // every 3 days, from 3 days ago
    const std::string weekdays = std::to_string((tm.tm_wday + 3) % 7) + "," + std::to_string(tm.tm_wday);
    insert_task(4, 3, weekdays, "2020-01-01", hour, 304);                         // on this weekday
    insert_task(5, 1, "", day, later, 305);  // moved to this minute before the second reload
    insert_task(9, 1, "", day, later, 309);  // never due: shows that a pass is complete
    mark_pass(9);

    ASSERT_NO_FATAL_FAILURE(start_with_listener({301, 302, 303, 304, 305, 309}));
    ASSERT_TRUE(wait_pass(9)) << log_text();
    ASSERT_TRUE(reload_tasks()) << log_text();
    ASSERT_EQ("", server_->exec("UPDATE c_schedule_task_v1 SET notify_hour='" + hour + "' WHERE id=5"));
    mark_pass(9);
    ASSERT_TRUE(reload_tasks()) << log_text();
    ASSERT_TRUE(wait_pass(9)) << log_text();

    ASSERT_EQ(0, kill(child_, SIGKILL));
    ASSERT_GE(qxtest::wait_child(child_, 5s), 0);
    child_ = -1;
    mark_pass(9);
    start_schedule();
    ASSERT_TRUE(wait_pass(9)) << log_text();
    std::map<int, int> sent;
    CTRL_MSG_ST got;
    while (listener_->receive(&got, 2s)) ++sent[got.CmdID];
    EXPECT_LT(program_now(), minute_ + 60) << "the test outran its minute: the check is void";

    EXPECT_EQ((std::map<int, int>{{301, 1}, {302, 1}, {303, 1}, {304, 1}, {305, 1}}), sent) << log_text();
    EXPECT_EQ("5", qxtest::schedule_db_scalar(server_, "SELECT COUNT(*) FROM d_run_log"));
    EXPECT_EQ(2u, count(log_text(), "schedule pid = "));
}

// A reload that meets a stopped database server keeps the tasks: the one-time task of the
// next minute is still sent.
TEST_F(ScheduleProcess, ReloadDuringADatabaseOutageKeepsTheTasks) {
    shift_clock_to_second(40);
    const time_t next = minute_ + 60;
    insert_task(1, 4, "", day_of(next), hour_of(next), 311);

    ASSERT_NO_FATAL_FAILURE(start_with_listener({311}));
    const std::string when = time_text(next);
    ASSERT_TRUE(wait_for([&] { return next_text(1) == when; }, 20s)) << log_text();  // the first pass ran

    server_->stop();
    ASSERT_TRUE(reload_tasks("select failed")) << log_text();
    EXPECT_TRUE(wait_log_count("tasks not reloaded, keeping 1", 1, 5s)) << log_text();
    CTRL_MSG_ST got;
    ASSERT_TRUE(listener_->receive(&got, 40s)) << log_text();
    EXPECT_EQ(311, got.CmdID);
    EXPECT_GE(program_now(), next);
}

// A daily task runs while the database server is away: its command goes out once, at its
// time; its run-log row and its next time reach the table once the server is back, each
// written once, the table ending with the following day's time.
TEST_F(ScheduleProcess, WritesOfACommandSentDuringAnOutageReachTheTableOnce) {
    const time_t run = tasks_of_the_next_minute({{1, 321}});

    ASSERT_NO_FATAL_FAILURE(start_with_listener({321}));
    ASSERT_TRUE(wait_for([&] { return next_text(1) == time_text(run); }, 20s)) << log_text();

    server_->halt();
    CTRL_MSG_ST got;
    ASSERT_TRUE(listener_->receive(&got, 40s)) << log_text();
    EXPECT_EQ(321, got.CmdID);
    EXPECT_LT(program_now(), run + 60);
    EXPECT_TRUE(wait_log_count("database write failed: kept for the next passes", 1, 5s)) << log_text();
    std::this_thread::sleep_for(11s);  // one more pass without the server: the next day's time is known
    std::string why;
    ASSERT_TRUE(server_->resume(&why)) << why;

    const std::string tomorrow = time_text(run + 86400);
    EXPECT_TRUE(wait_for([&] {
        return qxtest::schedule_db_scalar(server_, "SELECT COUNT(*) FROM d_run_log") == "1" && next_text(1) == tomorrow;
    }, 25s)) << log_text();
    std::this_thread::sleep_for(11s);  // and one more pass with it
    EXPECT_EQ("1", qxtest::schedule_db_scalar(server_, "SELECT COUNT(*) FROM d_run_log"));
    EXPECT_EQ(time_text(run).substr(0, 16),
              qxtest::schedule_db_scalar(server_, "SELECT SUBSTR(log_time, 1, 16) FROM d_run_log"));
    EXPECT_EQ(tomorrow, next_text(1));
    EXPECT_FALSE(listener_->receive(&got, 100ms));  // the command went out once
}

// The server ends the service's session between its passes, as its wait_timeout does
// before every run of a daily task (here the session is killed, which the client meets
// alike, or the server restarts), and the service reaches it by its socket or by TCP: the
// run's run-log row and next time are written in the pass that sends it. The service says
// once, at INFO, that it connected again, and logs no failure.
struct SessionEndCase {
    const char *name;
    qxtest::MariaDbServer::Transport transport;
    bool restart;  // else the session is killed
};

void PrintTo(const SessionEndCase &c, std::ostream *os) { *os << c.name; }

class ScheduleProcessSessionEnded : public ScheduleProcess, public ::testing::WithParamInterface<SessionEndCase> {};

TEST_P(ScheduleProcessSessionEnded, RunAfterTheServerEndedTheSessionIsWrittenInItsPass) {
    ASSERT_TRUE(server_->write_db_conf(root_.path(), GetParam().transport));
    const time_t run = tasks_of_the_next_minute({{1, 361}});

    ASSERT_NO_FATAL_FAILURE(start_with_listener({361}));
    ASSERT_TRUE(wait_for([&] { return next_text(1) == time_text(run); }, 20s)) << log_text();
    // The service's session: the one of its user that stays once the test's own have ended,
    // once it is idle. The next time is in the table before the server has answered the
    // statement that wrote it: a session ended then would fail that statement.
    std::string session;
    ASSERT_TRUE(wait_for(
        [&] {
            session = server_->admin_scalar(
                "SELECT IF(COUNT(*) = 1 AND MAX(COMMAND) = 'Sleep', MAX(ID), '') FROM information_schema.PROCESSLIST "
                "WHERE USER = '" + server_->user() + "'");
            return !session.empty();
        },
        10s))
        << "no idle session of the service's alone";
    const size_t before = log_text().size();
    ASSERT_EQ("", GetParam().restart ? server_->restart() : server_->kill_session(std::stoll(session)));
    ASSERT_LT(program_now(), run) << "the session ended after the run: the check is void";

    CTRL_MSG_ST got;
    ASSERT_TRUE(listener_->receive(&got, 40s)) << log_text();
    EXPECT_EQ(361, got.CmdID);
    const std::string tomorrow = time_text(run + 86400);
    EXPECT_TRUE(wait_for([&] {
        return qxtest::schedule_db_scalar(server_, "SELECT COUNT(*) FROM d_run_log") == "1" && next_text(1) == tomorrow;
    }, 25s)) << log_text();
    const std::string since = log_text().substr(before);
    EXPECT_EQ(0u, count(since, " ERROR [")) << since;
    EXPECT_EQ(0u, count(since, " WARN [")) << since;
    EXPECT_EQ(1u, count(since, "mysql: the server had closed the connection; connected again to ")) << since;
}

INSTANTIATE_TEST_SUITE_P(Ends, ScheduleProcessSessionEnded,
                         ::testing::Values(SessionEndCase{"SocketKilled", qxtest::MariaDbServer::kSocket, false},
                                           SessionEndCase{"TcpKilled", qxtest::MariaDbServer::kTcp, false},
                                           SessionEndCase{"TcpRestarted", qxtest::MariaDbServer::kTcp, true}),
                         [](const ::testing::TestParamInfo<SessionEndCase> &info) { return info.param.name; });

// A run-log row that the server refuses while it is up (a trigger refuses rows without a
// content: the command of task 21 has no definition, so no name) is dropped with one
// ERROR line; it holds back neither the next time of its task nor the run-log row and the
// next time of the task after it.
TEST_F(ScheduleProcess, RunLogRowTheServerRefusesHoldsBackNoLaterWrite) {
    TAV_DEV_CMD_ST cmd = qxtest::make_cmd(333, "Start pump", 1, {});
    ASSERT_EQ(0, mdb_dev_set_cmd(5, 2, &cmd));
    mdbif_deinit();
    ASSERT_EQ("", server_->exec("CREATE TRIGGER refuse_empty BEFORE INSERT ON d_run_log FOR EACH ROW "
                                "IF NEW.content = '' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no content'; "
                                "END IF"));
    const time_t run = tasks_of_the_next_minute({{21, 999}, {22, 333}});

    ASSERT_NO_FATAL_FAILURE(start_with_listener({999, 333}));
    ASSERT_TRUE(wait_for([&] { return next_text(22) == time_text(run); }, 20s)) << log_text();
    CTRL_MSG_ST got;
    ASSERT_TRUE(listener_->receive(&got, 40s)) << log_text();
    EXPECT_LT(program_now(), run + 60);

    const std::string tomorrow = time_text(run + 86400);
    auto rows_of = [&](const char *content) {
        return qxtest::schedule_db_scalar(server_, std::string("SELECT COUNT(*) FROM d_run_log WHERE content='") +
                                                       content + "'");
    };
    EXPECT_TRUE(wait_for([&] { return rows_of("Start pump") == "1" && next_text(22) == tomorrow; }, 25s))
        << log_text();
    EXPECT_EQ(tomorrow, next_text(21));
    std::this_thread::sleep_for(11s);  // one more pass: the refused row is not tried again
    EXPECT_EQ("1", qxtest::schedule_db_scalar(server_, "SELECT COUNT(*) FROM d_run_log"));
    const std::string log = log_text();
    EXPECT_EQ(1u, count(log, "database refused the run-log entry of " + time_text(run).substr(0, 16))) << log;
    EXPECT_EQ(1u, count(log, "no content")) << log;  // the server's reason, from the back end
    EXPECT_EQ(0u, count(log, "kept for the next passes")) << log;
}

// The connection to the server is lost after the server stored the run-log row and before
// its answer came (a proxy between the program and the server throws the answer away): the
// row is in the table once, and the program says it found it there.
TEST_F(ScheduleProcess, RunLogRowWhoseAnswerWasLostIsWrittenOnce) {
    qxtest::LostReplyProxy proxy(server_->socket(), "INSERT INTO d_run_log");
    ASSERT_TRUE(proxy.ok());
    ASSERT_TRUE(proxy.write_db_conf(root_.path(), server_->user(), server_->password(), server_->database()));
    const time_t run = tasks_of_the_next_minute({{1, 341}});

    ASSERT_NO_FATAL_FAILURE(start_with_listener({341}));
    ASSERT_TRUE(wait_for([&] { return next_text(1) == time_text(run); }, 20s)) << log_text();
    EXPECT_GE(proxy.connections(), 1);  // the program talks to the server through the proxy
    auto rows = [&] { return qxtest::schedule_db_scalar(server_, "SELECT COUNT(*) FROM d_run_log"); };
    EXPECT_EQ("0", rows());
    CTRL_MSG_ST got;
    ASSERT_TRUE(listener_->receive(&got, 40s)) << log_text();
    EXPECT_EQ(341, got.CmdID);
    ASSERT_TRUE(wait_for([&] { return proxy.drops() == 1; }, 10s)) << log_text();
    EXPECT_EQ("1", rows());  // the server stored it

    // The next pass settles the kept write; one more pass shows that nothing follows.
    const std::string tomorrow = time_text(run + 86400);
    EXPECT_TRUE(wait_for([&] { return next_text(1) == tomorrow; }, 25s)) << log_text();
    std::this_thread::sleep_for(11s);
    EXPECT_EQ("1", rows()) << log_text();
    const std::string log = log_text();
    EXPECT_EQ(1u, count(log, "run-log entry of " + time_text(run).substr(0, 16))) << log;
    EXPECT_EQ(1u, count(log, "found in the table (1 rows alike above id 0): an earlier try stored it")) << log;
    EXPECT_EQ(1, proxy.drops());
}

// Two tasks of one minute; the run-log row of the first is held in the server by a trigger
// of the server's administrator (the server shows the sending connection under that
// account) at a gate the test holds, and its connection is lost as soon as the row went to
// the server. The row is not sent again while that send runs, the second task's row and
// next time are written meanwhile, and once the gate opens the first row is found: one
// row each.
TEST_F(ScheduleProcess, RunLogRowHeldInTheServerIsWrittenOnceAndHoldsNothingBack) {
    for (const auto &c : {std::make_pair(351, "Start pump"), std::make_pair(352, "Stop pump")}) {
        TAV_DEV_CMD_ST cmd = qxtest::make_cmd(c.first, c.second, 1, {});
        ASSERT_EQ(0, mdb_dev_set_cmd(5, 2, &cmd));
    }
    mdbif_deinit();
    qxtest::DbSession gate(server_);
    ASSERT_EQ("1", gate.scalar("SELECT GET_LOCK('qx_gate_1', 0)"));
    const std::string db = server_->database();
    ASSERT_EQ("", qxtest::schedule_db_send_counter(server_));
    ASSERT_EQ("", server_->admin("CREATE TRIGGER " + db + ".hold_first BEFORE INSERT ON " + db +
                                 ".d_run_log FOR EACH ROW IF NEXTVAL(first_sends) = 1 THEN " +
                                 qxtest::trigger_wait_at("qx_gate_1") + "; END IF"));
    qxtest::LostReplyProxy proxy(server_->socket(), "INSERT INTO d_run_log", {qxtest::LostReplyProxy::kWhenSent});
    ASSERT_TRUE(proxy.ok());
    ASSERT_TRUE(proxy.write_db_conf(root_.path(), server_->user(), server_->password(), server_->database()));
    const time_t run = tasks_of_the_next_minute({{1, 351}, {2, 352}});

    ASSERT_NO_FATAL_FAILURE(start_with_listener({351, 352}));
    ASSERT_TRUE(wait_for([&] { return next_text(2) == time_text(run); }, 20s)) << log_text();
    std::map<int, int> sent;
    CTRL_MSG_ST got;
    for (int i = 0; i < 2 && listener_->receive(&got, 40s); ++i) ++sent[got.CmdID];
    EXPECT_LT(program_now(), run + 60);
    auto rows_of = [&](const char *content) {
        return qxtest::schedule_db_scalar(server_, std::string("SELECT COUNT(*) FROM d_run_log WHERE content='") +
                                                       content + "'");
    };
    const std::string tomorrow = time_text(run + 86400);
    EXPECT_TRUE(wait_for([&] { return rows_of("Stop pump") == "1" && next_text(2) == tomorrow; }, 25s)) << log_text();
    EXPECT_TRUE(wait_for([&] { return log_text().find("of its unanswered send, which may still store it") !=
                                      std::string::npos; }, 25s))
        << log_text();
    EXPECT_EQ("0", rows_of("Start pump"));
    EXPECT_EQ(1, proxy.drops());

    ASSERT_EQ("1", gate.scalar("SELECT RELEASE_LOCK('qx_gate_1')"));
    EXPECT_TRUE(wait_for([&] { return rows_of("Start pump") == "1" && next_text(1) == tomorrow; }, 25s))
        << log_text();
    std::this_thread::sleep_for(11s);  // one more pass: nothing follows
    EXPECT_EQ("1", rows_of("Start pump"));
    EXPECT_EQ("2", qxtest::schedule_db_scalar(server_, "SELECT COUNT(*) FROM d_run_log"));
    const std::string log = log_text();
    EXPECT_EQ(1u, count(log, "found in the table (1 rows alike above id 0): an earlier try stored it")) << log;
    EXPECT_EQ(0u, count(log, "dropped")) << log;
    while (listener_->receive(&got, 100ms)) ++sent[got.CmdID];
    EXPECT_EQ((std::map<int, int>{{351, 1}, {352, 1}}), sent);
}

// A stop while the start waits ends the service through its exit sequence, and leaves its
// lock free for the next start.
class ScheduleStopAtStart : public ScheduleProcess {
protected:
    // Signals the program; its exit status, or -1 when it did not end. took_ is how long
    // its exit line took: the process may take longer to end on a loaded host.
    int stop_with(int sig) {
        const size_t exits = count(log_text(), "schedule exit");
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(0, kill(child_, sig));
        return wait_exit(exits + 1, sent);
    }
    // Waits until the log holds `exits` exit lines, timed from `since`, then for the process.
    int wait_exit(size_t exits, std::chrono::steady_clock::time_point since) {
        EXPECT_TRUE(wait_log_count("schedule exit", exits, 30s)) << log_text();
        took_ = std::chrono::steady_clock::now() - since;
        int status = qxtest::wait_child(child_, qxtest::kProcessEnd);
        if (status >= 0) child_ = -1;
        return status;
    }
    void expect_exit_sequence(int sig) {
        std::string log = log_text();
        EXPECT_EQ(1u, count(log, "----OUCH! - I got signal " + std::to_string(sig) + "\n")) << log;
        size_t svc_exit = log.find("schedule exit");
        ASSERT_NE(std::string::npos, svc_exit) << log;
        EXPECT_LT(log.find("----OUCH!"), svc_exit);
        EXPECT_TRUE(qxtest::instance_lock_free(root_.path(), "schedule"));
    }
    std::chrono::steady_clock::duration took_{};
};

class ScheduleStopBeforeReady : public ScheduleStopAtStart, public ::testing::WithParamInterface<int> {};

TEST_P(ScheduleStopBeforeReady, EndsTheServiceAndFreesTheLock) {
    ASSERT_EQ(MDBIF_OK, mdbif_del(APPSVC_READY_KEY));
    mdbif_deinit();
    start_schedule();
    ASSERT_TRUE(wait_log_count("waiting for the system to be ready", 1, 10s)) << log_text();
    EXPECT_FALSE(qxtest::instance_lock_free(root_.path(), "schedule"));
    int status = stop_with(GetParam());
    ASSERT_TRUE(WIFEXITED(status)) << status << log_text();
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_LT(took_, qxtest::kStopAtOnce);
    expect_exit_sequence(GetParam());
    const std::string log = log_text();
    EXPECT_LT(log.find("stopped before the main loop"), log.find("schedule exit")) << log;
    EXPECT_EQ(std::string::npos, log.find("schedule pid = "));

    // The next instance starts.
    ASSERT_EQ(0, mdbif_set_int(APPSVC_READY_KEY, 1));
    mdbif_deinit();
    start_schedule();
    ASSERT_TRUE(wait_log_count("schedule pid = ", 1, 10s)) << log_text();
    status = stop_with(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(Signals, ScheduleStopBeforeReady, ::testing::Values(SIGTERM, SIGINT));

// The start connects to the database (db_common_open), then the loop's preparation loads
// the tasks and the users, each connection waiting up to its time-out for a server that
// does not answer. A stop during any of them ends the service after that one. The time-out
// runs from the connection, and so does the bound: a stop sent late on a loaded host leaves
// less of the wait, not more.
struct DbWaitCase {
    size_t connection;   // the connection during which the stop comes
    int sig;
    bool loop_prepared;  // the stop came after the start, during the loop's preparation
};

void PrintTo(const DbWaitCase &c, std::ostream *os) { *os << "connection " << c.connection << ", signal " << c.sig; }

class ScheduleStopWhileTheDatabaseHangs : public ScheduleStopAtStart,
                                         public ::testing::WithParamInterface<DbWaitCase> {};

TEST_P(ScheduleStopWhileTheDatabaseHangs, EndsTheServiceAfterThatConnection) {
    const DbWaitCase &c = GetParam();
    qxtest::SilentServer db;
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db.write_db_conf(root_.path()));
    start_schedule();
    ASSERT_TRUE(db.wait_connections(c.connection, 20s)) << log_text();
    const auto connected = std::chrono::steady_clock::now();
    ASSERT_EQ(0, kill(child_, c.sig));
    int status = wait_exit(1, connected);
    ASSERT_TRUE(WIFEXITED(status)) << status << log_text();
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_LT(took_, qxtest::SilentServer::kClientWait + qxtest::kStopAtOnce);
    expect_exit_sequence(c.sig);
    const std::string log = log_text();
    EXPECT_EQ(c.loop_prepared ? 0u : 1u, count(log, "stopped before the main loop")) << log;
    EXPECT_EQ(c.loop_prepared ? 1u : 0u, count(log, "schedule pid = "));
    EXPECT_EQ(std::string::npos, log.find("users not reloaded"));  // no load after the stop
    EXPECT_FALSE(db.wait_connections(c.connection + 1, 500ms));
}

INSTANTIATE_TEST_SUITE_P(Connections, ScheduleStopWhileTheDatabaseHangs,
                         ::testing::Values(DbWaitCase{1, SIGTERM, false}, DbWaitCase{2, SIGINT, true}),
                         [](const ::testing::TestParamInfo<DbWaitCase> &info) {
                             return "Connection" + std::to_string(info.param.connection);
                         });

}  // namespace
