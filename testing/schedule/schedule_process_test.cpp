// The schedule program as a child process on a private unit tree, bus, memory database
// and MariaDB server: a one-time task of the current minute runs on the first pass, its
// command reaches the control bus, the run log and the task table are written, and
// SIGTERM ends the service through its exit sequence.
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
#include <string>
#include <thread>

#include "appsvc.h"
#include "dbconf.h"
#include "jobtimer.h"
#include "mariadb_fixture.h"
#include "mdbif.h"
#include "schedule_db.h"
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
        msg_release();
        qxtest::remove_watchdog_table(root_ / "dev");
    }
    std::string log_text() { return qxtest::file_exists(log_) ? qxtest::read_file(log_) : ""; }

    qxtest::TempDir root_;
    qxtest::UnitEnv env_{root_.path()};
    std::string log_ = root_ / "schedule.log";
    std::string out_ = root_ / "schedule.out";
    qxtest::MariaDbServer *server_ = nullptr;
    pid_t child_ = -1;
};

TEST_F(ScheduleProcess, OnceTaskRunsThenSigtermStopsTheService) {
    // Keep clear of a minute change between writing the task and the first pass.
    while (time(nullptr) % 60 > 45) std::this_thread::sleep_for(500ms);
    char now[64];
    ASSERT_GT(api_get_time_str(time(nullptr), now, sizeof now), 0);
    const std::string day(now, 10), minute = std::string(now + 11, 5) + ":00";
    ASSERT_EQ("", server_->exec("INSERT INTO c_schedule_task_v1 (id, name, dev_id, dev_type, dev_index, is_exist, "
                                "notify_time_type, notify_start_time, notify_hour, task_type, task_param, "
                                "next_execute_time) VALUES (1, 'Pump', 12, 5, 2, 1, 4, '" + day + "', '" + minute +
                                "', 301, 'on', 'stale')"));

    qxtest::Broker broker;
    ASSERT_TRUE(broker.running());
    qxtest::CtrlListener listener({301});
    ASSERT_TRUE(listener.ok());
    child_ = qxtest::spawn_program(QX_SCHEDULE_PATH, {}, {}, out_);
    ASSERT_GT(child_, 0);

    CTRL_MSG_ST got;
    ASSERT_TRUE(listener.receive(&got, 10s)) << log_text();
    EXPECT_EQ(CTRL_TYPE_CONTROL, got.CtrlType);
    EXPECT_EQ(301, got.CmdID);
    EXPECT_STREQ("on", got.Param3);

    // The run log entry and the cleared next time are written right after the command.
    std::string entry, next = "stale";
    for (int i = 0; i < 50 && (entry.empty() || !next.empty()); ++i) {
        std::this_thread::sleep_for(100ms);
        entry = qxtest::schedule_db_scalar(server_, "SELECT CONCAT(log_time, '|', log_type, '|', operator) FROM d_run_log");
        next = qxtest::schedule_db_scalar(server_, "SELECT next_execute_time FROM c_schedule_task_v1 WHERE id=1");
    }
    EXPECT_EQ(std::string(now, 16) + ":", entry.substr(0, 17));
    EXPECT_NE(std::string::npos, entry.find("|4|系统")) << entry;
    EXPECT_EQ("", next);

    ASSERT_EQ(0, qxtest::signal_together(child_, {SIGTERM, SIGINT}));
    int status = qxtest::wait_child(child_, 5s);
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

}  // namespace
