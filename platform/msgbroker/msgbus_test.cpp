#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appsvc.h"
#include "testkit.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn_broker(const std::vector<std::string> &args = {}) {
    const char *prog = QX_MSGBROKER_PATH;
    std::vector<char *> argv{const_cast<char *>(prog)};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, prog, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int stop_and_reap(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A private endpoint directory and a running broker for each test.
class BusTest : public ::testing::Test {
protected:
    qxtest::TempDir dir_;
    std::string bus_dir_ = dir_ / "bus";
    qxtest::ScopedEnv env_{APPSVC_BUS_DIR_ENV, bus_dir_};
    pid_t broker_ = -1;

    void SetUp() override {
        broker_ = spawn_broker();
        ASSERT_GT(broker_, 0);
        // Ready once its output endpoint exists.
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!qxtest::file_exists(bus_dir_ + "/bus_19.out") && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(qxtest::file_exists(bus_dir_ + "/bus_19.out"));
    }
    void TearDown() override {
        msg_release();
        if (broker_ > 0) {
            int status = stop_and_reap(broker_);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }

    static CTRL_MSG_ST notice(int cmd, int ctrl_type = CTRL_TYPE_CONFIG) {
        CTRL_MSG_ST m;
        memset(&m, 0, sizeof m);
        m.CtrlType = (uint16_t)ctrl_type;
        m.CmdID = cmd;
        m.DevIndex = 3;
        snprintf(m.Param3, sizeof m.Param3, "p3-%d", cmd);
        return m;
    }

    // Publishes `before` and then `wanted` until something arrives (subscriptions reach
    // the broker asynchronously); returns every message received.
    static std::vector<CTRL_MSG_ST> publish_until_received(void *sub, const CTRL_MSG_ST &before,
                                                           const CTRL_MSG_ST &wanted) {
        std::vector<CTRL_MSG_ST> got;
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (got.empty() && Clock::now() < deadline) {
            EXPECT_EQ(0, msg_publish(&before));
            EXPECT_EQ(0, msg_publish(&wanted));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::vector<char> buf(CTRL_MSG_RECV_SIZE);
            int n;
            while ((n = mq_recv(sub, buf.data(), (int)buf.size(), 1)) > 0) {
                EXPECT_EQ(CTRL_MSG_SIZE, n);
                CTRL_MSG_ST m;
                memcpy(&m, buf.data(), sizeof m);
                got.push_back(m);
            }
        }
        return got;
    }

    // The next message that is not a copy of `probe`, at most `size` bytes of it into
    // `buf`: copies of the probes that made sure of the subscription may still come (the
    // broker holds back what was published in its first second). Its length, or <= 0 when
    // nothing else came within 3 s.
    static int recv_other_than(void *sub, const CTRL_MSG_ST &probe, char *buf, int size) {
        auto deadline = Clock::now() + std::chrono::seconds(3);
        for (;;) {
            int n = mq_recv(sub, buf, size, 1);
            if (n > 0 && memcmp(buf, &probe, std::min((size_t)n, sizeof probe)) != 0) return n;
            if (n <= 0 && Clock::now() >= deadline) return n;
            if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

TEST_F(BusTest, SubscriberReceivesOnlyTheCommandIdsItSubscribed) {
    ASSERT_EQ(0, msg_init(false));
    void *sub = mq_create(MQ_KIND_SUB, MSG_SVC_CTRL, 0, 0, 0);
    ASSERT_NE(nullptr, sub);
    ASSERT_EQ(0, mq_subscribe(sub, CTRL_CMD_UART_CONF));
    // 21 and 2130 share a text prefix with 213: the topic must still tell them apart.
    CTRL_MSG_ST other = notice(21), wanted = notice(CTRL_CMD_UART_CONF);
    auto got = publish_until_received(sub, other, wanted);
    ASSERT_FALSE(got.empty());
    for (const auto &m : got) {
        EXPECT_EQ(CTRL_CMD_UART_CONF, m.CmdID);
        EXPECT_EQ(3, m.DevIndex);
        EXPECT_STREQ("p3-213", m.Param3);
    }
    EXPECT_EQ(0, mq_close(sub));
}

TEST_F(BusTest, ReceiveNeverReportsMoreThanTheBuffer) {
    void *sub = mq_create(MQ_KIND_SUB, MSG_SVC_CTRL, 0, 0, 0);
    ASSERT_NE(nullptr, sub);
    ASSERT_EQ(0, mq_subscribe(sub, 4003));
    ASSERT_EQ(0, msg_init(false));
    // Wait until the subscription is in place, then send one more and read it short.
    CTRL_MSG_ST m = notice(4003);
    ASSERT_FALSE(publish_until_received(sub, m, m).empty());
    ASSERT_EQ(0, msg_publish(&m));  // a copy of the probe that comes late, for sure
    ASSERT_EQ(0, msg_send_ctrl_msg(4003, "ERR DB CORRUPT"));
    std::vector<char> small(100);
    int n = recv_other_than(sub, m, small.data(), (int)small.size());
    EXPECT_EQ(100, n);
    CTRL_MSG_ST head;
    memset(&head, 0, sizeof head);
    memcpy(&head, small.data(), small.size());
    EXPECT_EQ(4003, head.CmdID);
    EXPECT_EQ(CTRL_TYPE_CONFIG, head.CtrlType);
    EXPECT_EQ(0, memcmp(head.Param3, "ERR DB CORRUPT", 14));
    mq_close(sub);
}

TEST_F(BusTest, NotifyFormsFillTheRecord) {
    void *sub = mq_create(MQ_KIND_SUB, MSG_SVC_CTRL, 0, 0, 0);
    ASSERT_NE(nullptr, sub);
    ASSERT_EQ(0, mq_subscribe(sub, NOTICE_HW_RESET));
    CTRL_MSG_ST probe = notice(NOTICE_HW_RESET);
    ASSERT_FALSE(publish_until_received(sub, probe, probe).empty());
    ASSERT_EQ(0, msg_publish(&probe));  // a copy of the probe that comes late, for sure
    ASSERT_EQ(0, msg_send_notify(NOTICE_HW_RESET, 0, 0, 0, 0, nullptr, nullptr, 0));
    std::vector<char> buf(CTRL_MSG_RECV_SIZE);
    int n = recv_other_than(sub, probe, buf.data(), (int)buf.size());
    ASSERT_EQ(CTRL_MSG_SIZE, n);
    CTRL_MSG_ST m;
    memcpy(&m, buf.data(), sizeof m);
    EXPECT_EQ(NOTICE_HW_RESET, m.CmdID);
    EXPECT_EQ(0, m.Type);
    EXPECT_EQ(0, m.DevIndex);
    EXPECT_EQ('\0', m.Param3[0]);
    mq_close(sub);
}

TEST_F(BusTest, NoMessageMeansNonPositiveResultWithoutWaiting) {
    void *sub = mq_create(MQ_KIND_SUB, MSG_SVC_CTRL, 0, 0, 0);
    ASSERT_NE(nullptr, sub);
    ASSERT_EQ(0, mq_subscribe(sub, CTRL_CMD_SCHEDULE_CONF));
    std::vector<char> buf(CTRL_MSG_RECV_SIZE);
    auto t0 = Clock::now();
    EXPECT_LE(mq_recv(sub, buf.data(), (int)buf.size(), 1), 0);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(-1, mq_subscribe(nullptr, 1));
    EXPECT_EQ(-1, mq_recv(sub, nullptr, 10, 1));
    mq_close(sub);
}

TEST_F(BusTest, SecondBrokerOnTheSameBusIsRefused) {
    pid_t second = spawn_broker();
    ASSERT_GT(second, 0);
    int status = 0;
    waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
}

// The bus subscriber fixture as a child process: its main thread touches the socket only
// while the test has it poll, like a service's main thread between two long passes.
class SubscriberChild {
public:
    ~SubscriberChild() {
        finish();
        if (out_fd_ >= 0) close(out_fd_);
    }

    // Ends its input, which ends it (closing its socket); its exit status, or -1 when it
    // had to be killed.
    int finish() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGCONT);
        if (in_fd_ >= 0) close(in_fd_);
        in_fd_ = -1;
        int status = 0;
        bool ended = qxtest::wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5000);
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool start(const std::vector<std::string> &cmd_ids) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        std::string prog = QX_BUS_SUBSCRIBER_FIXTURE_PATH;
        std::vector<char *> argv{&prog[0]};
        std::vector<std::string> args = cmd_ids;
        for (auto &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        in_fd_ = in[1];
        out_fd_ = out[0];
        if (rc != 0) pid_ = -1;
        return pid_ > 0 && read_line_until("subscribed", std::chrono::seconds(10));
    }

    int pid() const { return pid_; }

    // One pass: the lines "got <id> <param3>" it printed.
    std::vector<std::string> poll(int ms, const std::string &until = "") {
        std::vector<std::string> got;
        std::string cmd = "poll " + std::to_string(ms) + (until.empty() ? "" : " " + until) + "\n";
        if (write(in_fd_, cmd.data(), cmd.size()) != (ssize_t)cmd.size()) {
            ADD_FAILURE() << "subscriber takes no command";
            return got;
        }
        std::string line;
        auto deadline = Clock::now() + std::chrono::milliseconds(ms) + std::chrono::seconds(10);
        while (read_line(&line, deadline) && line != "polled") got.push_back(line);
        if (line != "polled") ADD_FAILURE() << "subscriber did not finish its pass";
        return got;
    }

private:
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string pending_;

    bool read_line(std::string *line, Clock::time_point deadline) {
        size_t nl;
        while ((nl = pending_.find('\n')) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            struct pollfd p = {out_fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, (int)left) <= 0) return false;
            char buf[512];
            ssize_t n = read(out_fd_, buf, sizeof buf);
            if (n <= 0) return false;
            pending_.append(buf, (size_t)n);
        }
        *line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return true;
    }

    bool read_line_until(const std::string &wanted, std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        std::string line;
        while (read_line(&line, deadline))
            if (line == wanted) return true;
        return false;
    }
};

struct RestartCase {
    const char *name;
    int publish_after_ms;     // after the new broker printed "msgbroker ready"
    bool subscriber_stopped;  // the whole subscriber process stopped over restart and publish
};

std::ostream &operator<<(std::ostream &os, const RestartCase &c) { return os << c.name; }

// The broker is killed and started again while a subscriber's main thread is in a long
// pass (or its whole process is stopped); a notice published after the new broker is up
// must still reach it.
class BrokerRestartTest : public ::testing::TestWithParam<RestartCase> {
protected:
    qxtest::TempDir dir_;
    qxtest::ScopedEnv env_{APPSVC_BUS_DIR_ENV, dir_ / "bus"};
    std::unique_ptr<qxtest::PipedChild> broker_;

    void TearDown() override { msg_release(); }

    ::testing::AssertionResult start_broker() {
        broker_ = std::make_unique<qxtest::PipedChild>(SIGTERM);
        if (broker_->start(QX_MSGBROKER_PATH, {}, true) <= 0) return ::testing::AssertionFailure() << "no broker";
        if (!broker_->wait_output("msgbroker ready", std::chrono::seconds(10)))
            return ::testing::AssertionFailure() << "broker not ready: " << broker_->output();
        return ::testing::AssertionSuccess();
    }

    static int publish(int cmd, const char *text) { return msg_send_notify(cmd, 0, 3, 0, 0, text, nullptr, 0); }
};

TEST_P(BrokerRestartTest, NoticeAfterRestartReachesSubscriberOfBefore) {
    const RestartCase &c = GetParam();
    ASSERT_TRUE(start_broker());
    SubscriberChild sub;
    ASSERT_TRUE(sub.start({"234", "213"}));
    ASSERT_EQ(0, msg_init(false));

    // Subscribed before the kill: a probe gets through.
    bool through = false;
    for (int i = 0; i < 100 && !through; ++i) {
        ASSERT_EQ(0, publish(CTRL_CMD_SCHEDULE_CONF, "probe"));
        auto got = sub.poll(50);
        through = std::find(got.begin(), got.end(), "got 234 probe") != got.end();
    }
    ASSERT_TRUE(through);
    sub.poll(200);

    if (c.subscriber_stopped) {
        ASSERT_EQ(0, kill(sub.pid(), SIGSTOP));
        ASSERT_TRUE(qxtest::wait_until([&] { return qxtest::all_threads_stopped(sub.pid()); }, 5000));
    }
    ASSERT_EQ(0, broker_->signal(SIGKILL));
    ASSERT_EQ(128 + SIGKILL, broker_->wait_exit(std::chrono::seconds(5)));
    ASSERT_TRUE(start_broker());
    if (c.publish_after_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.publish_after_ms));
    ASSERT_EQ(0, publish(CTRL_CMD_SCHEDULE_CONF, "after-restart"));
    if (c.subscriber_stopped) {
        ASSERT_EQ(0, kill(sub.pid(), SIGCONT));
    }

    auto got = sub.poll(5000, "after-restart");
    std::string seen;
    for (const auto &l : got) seen += l + "; ";
    EXPECT_EQ(1, std::count(got.begin(), got.end(), "got 234 after-restart")) << seen;
    EXPECT_EQ(0, sub.finish());
}

const RestartCase kRestartCases[] = {
    {"PublishedAtReady", 0, false},
    {"PublishedHalfASecondAfterReady", 500, false},
    {"PublishedSecondsAfterReady", 4000, false},
    {"SubscriberStoppedPublishedAtReady", 0, true},
};

INSTANTIATE_TEST_SUITE_P(Restart, BrokerRestartTest, ::testing::ValuesIn(kRestartCases),
                         [](const ::testing::TestParamInfo<RestartCase> &i) { return std::string(i.param.name); });

// Reply sockets need no broker.
class PointToPointTest : public ::testing::Test {
protected:
    qxtest::TempDir dir_;
    qxtest::ScopedEnv env_{APPSVC_BUS_DIR_ENV, dir_ / "bus"};
};

// A reply socket is plain ZeroMQ: after a request it takes nothing before it has answered,
// and only a socket closed and bound anew serves again without that answer.
TEST_F(PointToPointTest, UnansweredRequestHoldsTheReplySocketUntilItIsCreatedAgain) {
    void *rep = mq_create(MQ_KIND_REP, MSG_SVC_UART, 2, 500, 500);
    ASSERT_NE(nullptr, rep);
    void *req = mq_create(MQ_KIND_REQ, MSG_SVC_UART, 2, 500, 500);
    ASSERT_NE(nullptr, req);

    ASSERT_EQ(5, mq_send(req, "first", 5, 0));
    std::vector<char> buf(16);
    ASSERT_EQ(5, mq_recv(rep, buf.data(), (int)buf.size(), 0));
    // No answer to "first". The requester gives up and asks again.
    std::vector<char> late(16);
    EXPECT_LE(mq_recv(req, late.data(), (int)late.size(), 0), 0);
    ASSERT_EQ(6, mq_send(req, "second", 6, 0));
    EXPECT_EQ(-1, mq_recv(rep, buf.data(), (int)buf.size(), 0));
    EXPECT_EQ(-1, mq_recv(rep, buf.data(), (int)buf.size(), 1));
    mq_close(req);

    ASSERT_EQ(0, mq_close(rep));
    rep = mq_create(MQ_KIND_REP, MSG_SVC_UART, 2, 2000, 500);
    ASSERT_NE(nullptr, rep);
    req = mq_create(MQ_KIND_REQ, MSG_SVC_UART, 2, 2000, 500);
    ASSERT_NE(nullptr, req);
    ASSERT_EQ(5, mq_send(req, "third", 5, 0));
    ASSERT_EQ(5, mq_recv(rep, buf.data(), (int)buf.size(), 0));
    EXPECT_EQ("third", std::string(buf.data(), 5));
    ASSERT_EQ(5, mq_send(rep, "reply", 5, 0));
    ASSERT_EQ(5, mq_recv(req, late.data(), (int)late.size(), 0));
    EXPECT_EQ("reply", std::string(late.data(), 5));
    mq_close(req);
    mq_close(rep);
}

TEST_F(PointToPointTest, ReplySocketReceiveIsTruncatedToTheBuffer) {
    void *rep = mq_create(MQ_KIND_REP, MSG_SVC_GATEWAY, 301, 500, 500);
    void *req = mq_create(MQ_KIND_REQ, MSG_SVC_GATEWAY, 301, 500, 500);
    ASSERT_TRUE(rep && req);
    std::vector<char> big(4132, 'x');
    ASSERT_EQ(4132, mq_send(req, big.data(), (int)big.size(), 0));
    std::vector<char> exact(10);
    EXPECT_EQ(10, mq_recv(rep, exact.data(), (int)exact.size(), 0));
    mq_close(req);
    mq_close(rep);
}

TEST_F(PointToPointTest, PushReachesAPuller) {
    void *pull = mq_create(MQ_KIND_PULL, MSG_SVC_EMAIL, 0, 1000, 0);
    void *push = mq_create(MQ_KIND_PUSH, MSG_SVC_EMAIL, 0, 1000, 0);
    ASSERT_TRUE(pull && push);
    ASSERT_EQ(3, mq_send(push, "abc", 3, 0));
    char buf[8];
    EXPECT_EQ(3, mq_recv(pull, buf, sizeof buf, 0));
    mq_close(push);
    mq_close(pull);
}

TEST_F(PointToPointTest, TimedOutReceiveReturnsNothing) {
    void *rep = mq_create(MQ_KIND_REP, MSG_SVC_UART, 0, 200, 200);
    ASSERT_NE(nullptr, rep);
    char buf[8];
    auto t0 = Clock::now();
    EXPECT_LE(mq_recv(rep, buf, sizeof buf, 0), 0);
    auto waited = Clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    mq_close(rep);
}

TEST(BusDirectory, SharedDirectoryIsRefused) {
    qxtest::TempDir dir;
    std::string bus = dir / "bus";
    ASSERT_EQ(0, mkdir(bus.c_str(), 0777));
    ASSERT_EQ(0, chmod(bus.c_str(), 0777));
    qxtest::ScopedEnv env(APPSVC_BUS_DIR_ENV, bus);
    EXPECT_EQ(nullptr, mq_create(MQ_KIND_REP, MSG_SVC_UART, 0, 500, 500));
    EXPECT_EQ(-1, msg_init(false));
}

TEST(BusDirectory, CreatedPrivateAndEndpointsNamedByServiceAndInstance) {
    qxtest::TempDir dir;
    std::string bus = dir / "a/bus";
    qxtest::ScopedEnv env(APPSVC_BUS_DIR_ENV, bus);
    void *rep = mq_create(MQ_KIND_REP, MSG_SVC_GATEWAY, 1203, 500, 500);
    ASSERT_NE(nullptr, rep);
    struct stat st;
    ASSERT_EQ(0, stat(bus.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_TRUE(qxtest::file_exists(bus + "/svc_30_1203"));
    char ep[200];
    ASSERT_EQ(0, mq_endpoint(ep, sizeof ep, "out", 19, 0));
    EXPECT_EQ("ipc://" + bus + "/bus_19.out", std::string(ep));
    EXPECT_EQ(-1, mq_endpoint(ep, 10, "out", 19, 0));
    EXPECT_EQ(-1, mq_endpoint(ep, sizeof ep, "tcp", 19, 0));
    mq_close(rep);
}

TEST(BusDirectory, TooLongSocketPathIsRefused) {
    qxtest::TempDir dir;
    qxtest::ScopedEnv env(APPSVC_BUS_DIR_ENV, dir.path() + "/" + std::string(100, 'd'));
    EXPECT_EQ(nullptr, mq_create(MQ_KIND_REP, MSG_SVC_UART, 0, 500, 500));
}

// The ids of the threads of this process, as the kernel lists them.
std::set<long> thread_ids() {
    std::set<long> ids;
    DIR *d = opendir("/proc/self/task");
    if (!d) return ids;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') ids.insert(atol(e->d_name));
    closedir(d);
    return ids;
}

// Each subscriber socket has a thread of its own behind it: closing the socket ends it,
// with or without a broker to talk to. Threads are told apart by id, not counted, so that
// one of the process's threads that ends meanwhile (a thread is still listed for a moment
// after it was joined) counts neither way: one is made to end for good while the
// subscribers run.
TEST(BusKinds, ClosingSubscribersEndsWhatRunsBehindThem) {
    qxtest::TempDir dir;
    qxtest::ScopedEnv env(APPSVC_BUS_DIR_ENV, dir / "bus");
    void *first = mq_create(MQ_KIND_SUB, MSG_SVC_CTRL, 0, 0, 0);
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(0, mq_close(first));
    std::promise<long> started;
    std::promise<void> end;
    std::thread ending([&] {
        started.set_value((long)syscall(SYS_gettid));
        end.get_future().wait();
    });
    const long ending_id = started.get_future().get();
    const std::set<long> before = thread_ids();
    auto added = [&] {
        size_t n = 0;
        for (long id : thread_ids()) n += before.count(id) == 0;
        return n;
    };
    std::vector<void *> subs;
    for (int i = 0; i < 20; ++i) {
        void *s = mq_create(MQ_KIND_SUB, MSG_SVC_CTRL, 0, 0, 0);
        EXPECT_NE(nullptr, s);
        if (!s) break;
        EXPECT_EQ(0, mq_subscribe(s, 213 + i));
        subs.push_back(s);
    }
    end.set_value();
    ending.join();
    ASSERT_EQ(20u, subs.size());
    ASSERT_TRUE(qxtest::wait_until([&] { return thread_ids().count(ending_id) == 0; }, 2000));
    EXPECT_GE(added(), 20u);
    auto t0 = Clock::now();
    for (void *s : subs) EXPECT_EQ(0, mq_close(s));
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(qxtest::wait_until([&] { return added() == 0; }, 2000)) << added() << " threads left";
}

TEST(BusKinds, UnknownKindIsRefused) {
    qxtest::TempDir dir;
    qxtest::ScopedEnv env(APPSVC_BUS_DIR_ENV, dir / "bus");
    EXPECT_EQ(nullptr, mq_create(1, MSG_SVC_CTRL, 0, 0, 0));
    EXPECT_EQ(nullptr, mq_create(6, MSG_SVC_CTRL, 0, 0, 0));
}

}  // namespace
