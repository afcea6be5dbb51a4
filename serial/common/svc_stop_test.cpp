// The stop sequence and control notices of a small service on the real libraries, run
// as a child process with a private unit tree, memory database and bus directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "appsvc.h"
#include "mdbif.h"
#include "testkit.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class ServiceProcess : public ::testing::Test {
protected:
    qxtest::TempDir root_;
    qxtest::ScopedEnv root_env_{"QX730_ROOT", root_.path()};
    qxtest::ScopedEnv mdb_env_{MDBIF_DIR_ENV, root_ / "mdb"};
    qxtest::ScopedEnv bus_env_{APPSVC_BUS_DIR_ENV, root_ / "bus"};
    qxtest::ScopedEnv lock_env_{APPSVC_LOCK_DIR_ENV, root_ / "run"};
    std::string log_ = root_ / "svc.log";
    pid_t child_ = -1, broker_ = -1;
    int out_fd_ = -1;
    std::string out_;

    void SetUp() override {
        qxtest::make_dirs(root_ / "dev");
        qxtest::write_file(root_ / "home/root/config/log.conf",
                           "[rules]\nschedule.DEBUG \"" + log_ + "\"\nsys.DEBUG \"" + log_ + "\"\n");
        ASSERT_EQ(0, mdbif_set_int(APPSVC_READY_KEY, 1));
        mdbif_deinit();
    }

    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (broker_ > 0) {
            kill(broker_, SIGTERM);
            waitpid(broker_, nullptr, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
        msg_release();
        // The watchdog table of this private tree.
        std::string dev = root_ / "dev";
        int shm = shmget(ftok(dev.c_str(), 'b'), 0, 0);
        if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
        int sem = semget(ftok(dev.c_str(), 0), 0, 0);
        if (sem >= 0) semctl(sem, 0, IPC_RMID);
    }

    pid_t spawn(const char *prog, std::vector<std::string> env_add, int *out_fd) {
        std::vector<std::string> env_text;
        for (char **e = environ; *e; ++e) env_text.push_back(*e);
        for (auto &e : env_add) env_text.push_back(e);
        std::vector<char *> envp;
        for (auto &e : env_text) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        char *argv[] = {const_cast<char *>(prog), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        int fds[2] = {-1, -1};
        if (out_fd) {
            if (pipe(fds) != 0) return -1;
            posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&fa, fds[0]);
        }
        pid_t pid = -1;
        int rc = posix_spawn(&pid, prog, &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (out_fd) {
            close(fds[1]);
            *out_fd = fds[0];
        }
        return rc == 0 ? pid : -1;
    }

    void start_service(std::vector<std::string> env_add = {}) {
        child_ = spawn(QX_SVC_DEMO_PATH, env_add, &out_fd_);
        ASSERT_GT(child_, 0);
        ASSERT_TRUE(wait_output("loop running\n", 10s)) << out_;
    }

    void start_broker() {
        broker_ = spawn(QX_MSGBROKER_PATH, {}, nullptr);
        ASSERT_GT(broker_, 0);
        auto deadline = Clock::now() + 5s;
        while (!qxtest::file_exists(root_ / "bus/bus_19.out") && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    }

    bool wait_output(const std::string &text, std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        while (out_.find(text) == std::string::npos && Clock::now() < deadline) {
            struct pollfd p = {out_fd_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[256];
                ssize_t n = read(out_fd_, buf, sizeof buf);
                if (n <= 0) break;
                out_.append(buf, n);
            }
        }
        return out_.find(text) != std::string::npos;
    }

    // Exit status, or -1 when the child did not end within `limit`.
    int wait_exit(std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        int status = 0;
        while (Clock::now() < deadline) {
            pid_t r = waitpid(child_, &status, WNOHANG);
            if (r == child_) {
                child_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

    std::string log_text() { return qxtest::file_exists(log_) ? qxtest::read_file(log_) : ""; }
    static size_t count(const std::string &hay, const std::string &needle) {
        size_t n = 0;
        for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
        return n;
    }
};

TEST_F(ServiceProcess, SigtermStopsWithinAboutOnePass) {
    start_service();  // schedule: 10 s passes
    std::this_thread::sleep_for(200ms);
    auto t0 = Clock::now();
    ASSERT_EQ(0, kill(child_, SIGTERM));
    EXPECT_EQ(0, wait_exit(5s));
    EXPECT_LT(Clock::now() - t0, 2s);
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
    ASSERT_EQ(0, kill(child_, SIGTERM));
    ASSERT_EQ(0, kill(child_, SIGINT));
    EXPECT_EQ(0, wait_exit(5s));
    std::string log = log_text();
    EXPECT_EQ(1u, count(log, "----OUCH! - I got signal 15"));
    EXPECT_EQ(1u, count(log, "----OUCH! - I got signal 2"));
    EXPECT_EQ(1u, count(log, "schedule exit"));
    EXPECT_EQ(2u, count(log, "exit\n")) << log;  // the loop's "exit" and "schedule exit"
}

TEST_F(ServiceProcess, StopAfterTheLoopEndedGoesStraightToTheExit) {
    start_service({"SVC_DEMO_END_LOOP=1"});
    ASSERT_TRUE(wait_output("loop ended\n", 5s));
    auto t0 = Clock::now();
    ASSERT_EQ(0, kill(child_, SIGTERM));
    EXPECT_EQ(0, wait_exit(5s));
    EXPECT_LT(Clock::now() - t0, 1s);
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
    kill(child_, SIGTERM);
    EXPECT_EQ(0, wait_exit(5s));
}

}  // namespace
