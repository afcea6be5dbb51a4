// The stop sequence and control notices of a small service on the real libraries, run
// as a child process with a private unit tree, memory database and bus directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "appsvc.h"
#include "mdbif.h"
#include "service_tree.h"
#include "testkit.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using qxtest::kStopAtOnce;
constexpr auto kExitLimit = kStopAtOnce + 3s;

class ServiceProcess : public qxtest::ServiceTreeTest {
protected:
    ServiceProcess() : ServiceTreeTest("schedule", "svc.log") {}

    void start_service(std::vector<std::string> env_add = {}) {
        ASSERT_GT(child_.start(QX_SVC_DEMO_PATH, env_add, true), 0);
        ASSERT_TRUE(child_.wait_output("loop running\n", 10s)) << child_.output();
    }

    void start_broker() { ServiceTreeTest::start_broker(QX_MSGBROKER_PATH); }

    // Starts the service while the system is not ready; returns once it waits for it.
    void start_unready() {
        ASSERT_EQ(MDBIF_OK, mdbif_del(APPSVC_READY_KEY));
        mdbif_deinit();
        ASSERT_GT(child_.start(QX_SVC_DEMO_PATH, {}, true), 0);
        ASSERT_TRUE(qxtest::wait_until([&] { return log_text().find(kWaitingLine) != std::string::npos; }, 10000))
            << log_text();
        EXPECT_FALSE(qxtest::instance_lock_free(root_.path(), "svc_demo"));
    }

    static constexpr const char *kWaitingLine = "waiting for the system to be ready";
};

// A stop that comes while the start waits for the system to be ready ends the service at
// once, through its exit sequence; its single-instance lock is free for the next start.
class ServiceStopBeforeReady : public ServiceProcess, public ::testing::WithParamInterface<int> {};

TEST_P(ServiceStopBeforeReady, EndsTheStartAndFreesTheLock) {
    const int sig = GetParam();
    start_unready();
    auto t0 = Clock::now();
    ASSERT_EQ(0, child_.signal(sig));
    EXPECT_EQ(0, child_.wait_exit(kExitLimit)) << log_text();
    EXPECT_LT(Clock::now() - t0, kStopAtOnce);
    std::string log = log_text();
    EXPECT_EQ(1u, count(log, "----OUCH! - I got signal " + std::to_string(sig) + "\n")) << log;
    size_t ouch = log.find("----OUCH!"), stopped = log.find("stopped before the main loop"),
           svc_exit = log.find("schedule exit");
    ASSERT_NE(std::string::npos, stopped) << log;
    ASSERT_NE(std::string::npos, svc_exit) << log;
    EXPECT_LT(ouch, stopped);
    EXPECT_LT(stopped, svc_exit);
    EXPECT_EQ(std::string::npos, child_.output().find("loop running"));
    EXPECT_TRUE(qxtest::instance_lock_free(root_.path(), "svc_demo"));

    // The next instance starts, once the system is ready.
    ASSERT_EQ(0, mdbif_set_int(APPSVC_READY_KEY, 1));
    mdbif_deinit();
    qxtest::PipedChild next(SIGKILL);
    ASSERT_GT(next.start(QX_SVC_DEMO_PATH, {}, true), 0);
    ASSERT_TRUE(next.wait_output("loop running\n", 10s)) << next.output();
    ASSERT_EQ(0, next.signal(SIGTERM));
    EXPECT_EQ(0, next.wait_exit(kExitLimit));
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceStopBeforeReady, ::testing::Values(SIGTERM, SIGINT));

// A stop at any moment of the start, from its first step through the command that the
// watchdog attach runs to the bus set-up and beyond, ends the service with status 0
// through its exit sequence and frees its lock: through the start's own way out while the
// start runs, else through the loop's. Where the row holds the renice command, the command
// ends only once the service has taken the stop, so the stop lies before the command or
// inside it and the start ends it for sure; the other rows leave it to the host whether
// the start or the loop takes the stop, and accept either.
struct StartMoment {
    const char *name;
    bool held_renice;   // the renice command waits until the test lets it go
    int after_line_ms;  // when the stop is sent after the start line; -1: once the held command runs
};

const StartMoment kStartMoments[] = {
    {"AtTheStartLine", false, 0},
    {"OneMsLater", false, 1},
    {"ThreeMsLater", false, 3},
    {"TenMsLater", false, 10},
    {"ThirtyMsLater", false, 30},
    {"EightyMsLater", false, 80},
    {"HundredFiftyMsLater", false, 150},
    {"TwoHundredFiftyMsLater", false, 250},
    {"HeldReniceAtTheStartLine", true, 0},
    {"WhileReniceRuns", true, -1},
    {"HeldReniceHundredMsLater", true, 100},
    {"HeldReniceThreeHundredMsLater", true, 300},
};

void PrintTo(const StartMoment &m, std::ostream *os) { *os << m.name; }

class ServiceStopDuringTheStart : public ServiceProcess,
                                  public ::testing::WithParamInterface<std::tuple<int, StartMoment>> {};

TEST_P(ServiceStopDuringTheStart, EndsThroughTheExitSequence) {
    const int sig = std::get<0>(GetParam());
    const StartMoment &m = std::get<1>(GetParam());
    std::unique_ptr<qxtest::HeldRenice> renice;
    if (m.held_renice) {
        renice.reset(new qxtest::HeldRenice(root_.path()));
        ASSERT_TRUE(renice->ok());
    }
    ASSERT_GT(child_.start(QX_SVC_DEMO_PATH, {}, true), 0);
    if (m.after_line_ms < 0) {
        ASSERT_TRUE(renice->wait_started(10s)) << log_text();
    } else {
        ASSERT_TRUE(child_.wait_output("program start", 10s)) << child_.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(m.after_line_ms));
    }
    auto t0 = Clock::now();
    ASSERT_EQ(0, child_.signal(sig));
    if (renice) {
        ASSERT_TRUE(stop_taken(sig, 10s)) << log_text();
        ASSERT_TRUE(renice->release());
    }
    // A stop inside the start ends it at once; one that the loop takes waits for the
    // loop's watchdog registration (3 s) as well.
    EXPECT_EQ(0, child_.wait_exit(kExitLimit)) << log_text();
    EXPECT_LT(Clock::now() - t0, kStopAtOnce);
    child_.wait_output("loop running\n", 1s);  // the rest of the output, up to its end
    std::string log = log_text();
    EXPECT_EQ(1u, count(log, "----OUCH! - I got signal " + std::to_string(sig) + "\n")) << log;
    EXPECT_EQ(1u, count(log, "schedule exit")) << log;
    size_t ouch = log.find("----OUCH!"), stopped = log.find("stopped before the main loop"),
           svc_exit = log.find("schedule exit");
    if (renice) {
        EXPECT_NE(std::string::npos, stopped) << log;
    }
    if (stopped != std::string::npos) {
        EXPECT_LT(ouch, stopped) << log;
        EXPECT_LT(stopped, svc_exit) << log;
        EXPECT_EQ(std::string::npos, child_.output().find("loop running"));
    } else {
        size_t loop_exit = log.find("exit\n");
        EXPECT_LT(ouch, loop_exit) << log;
        EXPECT_LT(loop_exit, svc_exit) << log;
    }
    EXPECT_TRUE(qxtest::instance_lock_free(root_.path(), "svc_demo"));
    if (renice) {
        // Whether a stop sent at or after the start line came before the command is the
        // host's to say; either way the command ran once at most: a stop inside it does not
        // make the attach run it again.
        EXPECT_LE(renice->calls(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceStopDuringTheStart,
                         ::testing::Combine(::testing::Values(SIGTERM, SIGINT), ::testing::ValuesIn(kStartMoments)),
                         [](const ::testing::TestParamInfo<std::tuple<int, StartMoment>> &info) {
                             return std::string(std::get<0>(info.param) == SIGTERM ? "Term" : "Int") +
                                    std::get<1>(info.param).name;
                         });

TEST_F(ServiceProcess, SecondSignalBeforeReadyOnlyLogs) {
    start_unready();
    ASSERT_EQ(0, qxtest::signal_together(child_.pid(), {SIGTERM, SIGINT}));
    EXPECT_EQ(0, child_.wait_exit(kExitLimit));
    std::string log = log_text();
    EXPECT_EQ(1u, count(log, "----OUCH! - I got signal 15")) << log;
    EXPECT_EQ(1u, count(log, "----OUCH! - I got signal 2\n")) << log;
    EXPECT_EQ(1u, count(log, "stopped before the main loop"));
    EXPECT_EQ(1u, count(log, "schedule exit"));
}

// The wait for ready that watches for a stop still ends when the system becomes ready.
TEST_F(ServiceProcess, SystemReadyLaterStartsTheLoop) {
    start_unready();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(std::string::npos, child_.output().find("loop running"));
    ASSERT_EQ(0, mdbif_set_int(APPSVC_READY_KEY, 1));
    mdbif_deinit();
    ASSERT_TRUE(child_.wait_output("loop running\n", 10s)) << log_text();
    ASSERT_EQ(0, child_.signal(SIGTERM));
    EXPECT_EQ(0, child_.wait_exit(kExitLimit));
    EXPECT_EQ(std::string::npos, log_text().find("stopped before the main loop"));
}

TEST_F(ServiceProcess, SigtermStopsWithinAboutOnePass) {
    start_service();  // schedule: 10 s passes
    std::this_thread::sleep_for(200ms);
    auto t0 = Clock::now();
    ASSERT_EQ(0, child_.signal(SIGTERM));
    EXPECT_EQ(0, child_.wait_exit(kExitLimit));
    EXPECT_LT(Clock::now() - t0, kStopAtOnce);  // below one 10 s pass
    std::string log = log_text();
    EXPECT_EQ(1u, count(log, "----OUCH! - I got signal 15"));
    size_t ouch = log.find("----OUCH!"), loop_exit = log.find("exit\n"), svc_exit = log.find("schedule exit");
    ASSERT_NE(std::string::npos, ouch) << log;
    ASSERT_NE(std::string::npos, loop_exit) << log;
    ASSERT_NE(std::string::npos, svc_exit) << log;
    EXPECT_LT(ouch, loop_exit);
    EXPECT_LT(loop_exit, svc_exit);
}

TEST_F(ServiceProcess, SecondSignalAddsOneErrorLineOnly) {
    start_service();
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(0, qxtest::signal_together(child_.pid(), {SIGTERM, SIGINT}));
    EXPECT_EQ(0, child_.wait_exit(kExitLimit));
    std::string log = log_text();
    EXPECT_EQ(1u, count(log, "----OUCH! - I got signal 15"));
    EXPECT_EQ(1u, count(log, "----OUCH! - I got signal 2"));
    EXPECT_EQ(1u, count(log, "schedule exit"));
    EXPECT_EQ(2u, count(log, "exit\n")) << log;  // the loop's "exit" and "schedule exit"
}

TEST_F(ServiceProcess, StopAfterTheLoopEndedGoesStraightToTheExit) {
    start_service({"SVC_DEMO_END_LOOP=1", "SVC_DEMO_END_WAIT_MS=60000"});
    ASSERT_TRUE(child_.wait_output("loop ended\n", 10s));
    auto t0 = Clock::now();
    ASSERT_EQ(0, child_.signal(SIGTERM));
    EXPECT_EQ(0, child_.wait_exit(kExitLimit));
    // Neither the stop's full wait for a loop that has already ended nor the minute after it.
    EXPECT_LT(Clock::now() - t0, kStopAtOnce);
    std::string log = log_text();
    EXPECT_EQ(1u, count(log, "----OUCH! - I got signal 15"));
    EXPECT_LT(log.find("exit\n"), log.find("----OUCH!"));
}

TEST_F(ServiceProcess, NoticesArriveByCommandIdAndOnlyConfigurationNoticesAct) {
    start_broker();
    start_service({"SVC_DEMO_PASS_MS=50"});
    CTRL_MSG_ST command, other, users;
    memset(&command, 0, sizeof command);
    command.CtrlType = CTRL_TYPE_CONTROL;
    command.CmdID = CTRL_CMD_SCHEDULE_CONF;
    other = command;
    other.CtrlType = CTRL_TYPE_CONFIG;
    other.CmdID = CTRL_CMD_UART_CONF;
    users = other;
    users.CmdID = CTRL_CMD_USER_CONF;
    auto deadline = Clock::now() + 10s;
    while (log_text().find("reload for notice 208") == std::string::npos && Clock::now() < deadline) {
        ASSERT_EQ(0, msg_send_notify(&command));
        ASSERT_EQ(0, msg_send_notify(&other));
        ASSERT_EQ(0, msg_send_notify(&users));
        std::this_thread::sleep_for(200ms);
    }
    std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("reload for notice 208")) << log;
    EXPECT_NE(std::string::npos, log.find("CtrlType=1, CmdID=234")) << log;  // logged ...
    EXPECT_EQ(std::string::npos, log.find("reload for notice 234"));      // ... and dropped
    EXPECT_EQ(std::string::npos, log.find("CmdID=213"));                  // never delivered
    child_.signal(SIGTERM);
    EXPECT_EQ(0, child_.wait_exit(kExitLimit));
}

}  // namespace
