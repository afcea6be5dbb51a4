// dev_host: the run loop's pauses through a sleep seam, the real 5 ms pause, sleeps
// interrupted by signals, the debug line, and the program with a test module.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "TAV_DeviceMonitorAppLib.h"
#include "dev_host.h"
#include "logsetup.h"
#include "mdbif.h"
#include "qx_log.h"
#include "svc_fixture.h"
#include "testkit.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// State behind scripted_run: results is replayed through next, and running is the flag that
// dev_host_loop polls. The run function clears that flag itself, so the loop ends without a second
// thread.
struct Script {
    std::vector<int> results;
    size_t next = 0;
    volatile int running = 1;
    std::vector<Clock::time_point> calls;
};

int scripted_run(void *ctx) {
    auto *s = static_cast<Script *>(ctx);
    s->calls.push_back(Clock::now());
    // next moves on before the size check, so running drops during the pass that returns the last
    // result. That pass is still counted and paused after. results must hold at least one entry,
    // because the first call reads it unconditionally.
    int r = s->results[s->next++];
    if (s->next == s->results.size()) s->running = 0;
    return r;
}

// DEV_HOST_SLEEP_FN carries no context pointer, so the recorder needs storage outside the tests.
// It keeps growing from loop to loop until a case clears it.
std::vector<unsigned> s_sleeps;
int record_sleep(unsigned ms) {
    s_sleeps.push_back(ms);
    return 0;
}

// The loop reads its debug key on every pass: each case has a memory database of its own.
class DevHostLoop : public ::testing::Test {
protected:
    void SetUp() override { mdbif_deinit(); }
    void TearDown() override { mdbif_deinit(); }
    // Declared before mdb_, whose initialiser builds on this path; destruction runs in reverse, so
    // mdb_ goes first.
    qxtest::TempDir root_;
    qxtest::ScopedEnv mdb_{MDBIF_DIR_ENV, root_ / "mdb"};
};

// Only 0 gives the short pause; negative and positive results alike give 1000 ms, as -1, -10014
// and 2 show in the third case. The loop also pauses after its last pass, so each sleeps list is
// as long as its results.
TEST_F(DevHostLoop, PauseFollowsTheResult) {
    struct Case {
        std::vector<int> results;
        std::vector<unsigned> sleeps;
    } cases[] = {
        {{0, 0, 0}, {5, 5, 5}},
        {{0, 1, 0}, {5, 1000, 5}},
        {{-1, 0, -10014, 2}, {1000, 5, 1000, 1000}},
    };
    for (const Case &c : cases) {
        s_sleeps.clear();
        Script s;
        s.results = c.results;
        EXPECT_EQ((long)c.results.size(), dev_host_loop(&s.running, scripted_run, &s, record_sleep));
        EXPECT_EQ(c.sleeps, s_sleeps);
    }
    // Not running: run is never called.
    Script idle;
    // One result is supplied so that a mistaken call would show up in calls instead of indexing an
    // empty vector.
    idle.results = {0};
    idle.running = 0;
    EXPECT_EQ(0, dev_host_loop(&idle.running, scripted_run, &idle, record_sleep));
    EXPECT_TRUE(idle.calls.empty());
}

// Ten passes leave nine gaps between their start times, so the whole span is at least 45 ms. A
// single idle pause among them would already break the 500 ms bound.
TEST_F(DevHostLoop, TenBusyPassesAreAboutFiveMillisecondsApart) {
    Script s;
    s.results.assign(10, 0);
    ASSERT_EQ(10, dev_host_loop(&s.running, scripted_run, &s, dev_host_sleep_ms));
    for (size_t i = 1; i < s.calls.size(); ++i) EXPECT_GE(s.calls[i] - s.calls[i - 1], 5ms) << i;
    // Loose bound for a loaded machine: far below a 1 s pause per pass.
    EXPECT_LT(s.calls.back() - s.calls.front(), 500ms);
}

// volatile sig_atomic_t is a type that a signal handler may write while the interrupted code later
// reads it.
volatile sig_atomic_t s_iAlarms = 0;
void on_alarm(int) { ++s_iAlarms; }

// An alarm every 7 ms can interrupt an 80 ms sleep about eleven times. The full time is reached
// only if each EINTR resumes with the remainder: a sleep that gave up at the first alarm would
// last about 7 ms. Requiring two alarms proves that a resumed sleep was interrupted again.
TEST_F(DevHostLoop, SignalsDoNotShortenThePause) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm;  // no SA_RESTART: nanosleep sees EINTR
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(0, sigaction(SIGALRM, &sa, nullptr));
    struct itimerval t = {{0, 7000}, {0, 7000}};
    ASSERT_EQ(0, setitimer(ITIMER_REAL, &t, nullptr));
    auto start = Clock::now();
    EXPECT_EQ(0, dev_host_sleep_ms(80));
    auto took = Clock::now() - start;
    struct itimerval off = {{0, 0}, {0, 0}};
    // Zero values disarm the timer, so no further alarms interrupt the sleeps of later tests.
    setitimer(ITIMER_REAL, &off, nullptr);
    EXPECT_GE(s_iAlarms, 2);
    EXPECT_GE(took, 80ms);
}

// The loop builds its key from g_iProcessPID, so 7 makes it read debug:7.99. With that key missing
// the pass with result 3 leaves no record; once it is 1, each of the two passes leaves one.
TEST_F(DevHostLoop, DebugKeyLogsEachResult) {
    qxtest::TestLog log(&zlog_cat);
    g_iProcessPID = 7;
    Script quiet;
    quiet.results = {3};
    dev_host_loop(&quiet.running, scripted_run, &quiet, record_sleep);
    EXPECT_TRUE(log.records().empty());

    ASSERT_EQ(0, mdbif_set_int("debug:7.99", 1));
    ASSERT_EQ(0, mdbif_set_int("debug:8.99", 1));
    Script loud;
    loud.results = {0, -10014};
    dev_host_loop(&loud.running, scripted_run, &loud, record_sleep);
    auto recs = log.records();
    ASSERT_EQ(2u, recs.size());
    EXPECT_EQ("0", recs[0].msg);
    EXPECT_EQ("-10014", recs[1].msg);
    EXPECT_EQ(QX_LOG_DEBUG, recs[0].level);
    EXPECT_EQ("dev_host", recs[0].module);
}

int counter(const char *key) { return mdbif_get_int(key); }

TEST(DevHostProcess, RunsModulesEveryFewMillisecondsAndStops) {
    qxtest::UnitTree tree("dev_host");
    qxtest::make_dirs(tree / "home/root/lib");
    ASSERT_EQ(0, symlink(QX_TEST_DEVICE_PATH, (tree / "home/root/lib/libdev_test.so").c_str()));
    qxtest::write_file(tree / "home/root/config/devHostConf.json",
                       R"({"processId": 3, "devices": [{"module": "libdev_test.so", "devType": 9, "devIndex": 1}]})");
    mdbif_deinit();
    pid_t pid = qxtest::spawn_program(QX_DEV_HOST_PATH, {}, {}, tree / "out.txt");
    ASSERT_GT(pid, 0);
    auto deadline = Clock::now() + 10s;
    while (counter("devtest:run:9.1") < 1 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // Sampled after the first pass, so start-up time does not eat into the measured second. It is
    // still 0 if the deadline ran out, which is asserted only after the child has been reaped.
    int first = counter("devtest:run:9.1");
    std::this_thread::sleep_for(1s);
    int later = counter("devtest:run:9.1");
    kill(pid, SIGTERM);
    int status = qxtest::wait_child(pid, 5s);
    // A negative status means the child was not collected in time. Killing and reaping it here
    // keeps a failed assertion below from leaving a process behind.
    if (status < 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    ASSERT_GE(first, 1) << tree.log_text();
    // Pauses of 5 ms allow at most about 200 passes in a second; 20 leaves room for a slow
    // machine.
    EXPECT_GE(later - first, 20);  // 5 ms apart: far more than one pass a second
    ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(1, counter("devtest:release:9.1"));
    EXPECT_EQ(1, counter("devtest:delete:9.1"));
}

TEST(DevHostProcess, IdleHostStopsWithinAPause) {
    qxtest::UnitTree tree("dev_host");
    qxtest::write_file(tree / "home/root/config/devHostConf.json", "{\"devices\": []}");
    pid_t pid = qxtest::spawn_program(QX_DEV_HOST_PATH, {}, {}, tree / "out.txt");
    ASSERT_GT(pid, 0);
    bool up = tree.wait_log("0 devices", 10s);
    kill(pid, SIGTERM);
    // Taken after the signal, so only the stop is timed and not the start-up.
    auto start = Clock::now();
    int status = qxtest::wait_child(pid, 5s);
    if (status < 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    EXPECT_TRUE(up) << tree.log_text();
    ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    // One idle pause (1 s) and the way out; a stop that waited out its full grace
    // period (10 s) would show far above this even on a loaded machine.
    EXPECT_LT(Clock::now() - start, 4s);
}

}  // namespace
