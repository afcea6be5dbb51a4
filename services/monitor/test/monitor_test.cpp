// monitor: changes of the reset input through the memory-database key of the digital
// input, the run log and notice 4001 on the bus; the program itself on a private tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "appsvc.h"
#include "logsetup.h"
#include "mdbif.h"
#include "qx_log.h"
#include "svc_fixture.h"
#include "sys_monitor.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

// Must differ from every real level in the cases, because set_input takes it as the order to
// delete the key.
constexpr int kInvalid = -100;  // no valid reading: the input's key is missing

// ASSERT_EQ needs a void function, as it returns on failure; the caller then carries on with the
// failure recorded.
void set_input(int level) {
    char key[32];
    snprintf(key, sizeof key, APPSVC_DI_KEY_FMT, HW_RESET_INPUT);
    if (level == kInvalid)
        mdbif_del(key);
    else
        ASSERT_EQ(0, mdbif_set_int(key, level));
}

// The search restarts one character past each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// In "invalid first", the missing key leaves last at -1, 1 then becomes the reference unreported,
// and 0 is the first change. In the case starting with 2, that 2 is stored and never replaced, so
// the later 0 and 1 form no reportable pair.
TEST(Monitor, ReadingSequences) {
    struct Case {
        const char *what;
        std::vector<int> readings;
        std::vector<int> reported;  // per reading: 1 = notice sent
        std::vector<std::string> lines;
    } cases[] = {
        {"two changes", {0, 0, 1, 1, 0}, {0, 0, 1, 0, 1}, {"RESET 0 -> 1", "RESET 1 -> 0"}},
        {"first reading 1", {1, 1}, {0, 0}, {}},
        {"invalid between", {0, kInvalid, 1}, {0, 0, 1}, {"RESET 0 -> 1"}},
        {"invalid first", {kInvalid, 1, 0}, {0, 0, 1}, {"RESET 1 -> 0"}},
        {"other first level stays the reference", {2, 0, 1, 0}, {0, 0, 0, 0}, {}},
        {"other level later is ignored", {0, 5, 1}, {0, 0, 1}, {"RESET 0 -> 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qxtest::UnitTree tree("monitor");
        qxtest::Broker broker;
        ASSERT_TRUE(broker.running());
        // Set up before the first reading, so that it is already listening when a check sends its
        // notice.
        qxtest::CtrlListener listener({NOTICE_HW_RESET});
        ASSERT_TRUE(listener.ok());
        qxtest::TestLog log(&zlog_cat);

        // Kept across the readings of one case, as the service keeps it across passes, and reset
        // for the next case.
        int last = HW_RESET_LEVEL_NONE;
        size_t notices = 0;
        for (size_t i = 0; i < c.readings.size(); ++i) {
            set_input(c.readings[i]);
            EXPECT_EQ(c.reported[i], check_hw_reset(&last)) << "reading " << i;
            // Each entry is 0 or 1, so the sum is the expected number of both notices and run log
            // lines.
            notices += c.reported[i];
        }
        std::vector<std::string> warns;
        for (const auto &r : log.records())
            if (r.level == QX_LOG_WARN) warns.push_back(r.msg);
        EXPECT_EQ(c.lines, warns);
        for (const auto &r : log.records())
            if (r.level == QX_LOG_WARN) {
                EXPECT_EQ("sys_monitor", r.module);
            }
        // A case without a change may leave no run log at all; that reads as empty text and counts
        // as zero lines.
        std::string run_log = qxtest::file_exists(tree / "home/root/log/run.log")
                                  ? qxtest::read_file(tree / "home/root/log/run.log")
                                  : "";
        EXPECT_EQ(notices, count_of(run_log, " HW Reset\n")) << run_log;
        for (size_t i = 0; i < notices; ++i) {
            CTRL_MSG_ST m;
            ASSERT_TRUE(listener.receive(&m, 5s)) << "notice " << i;
            EXPECT_EQ(NOTICE_HW_RESET, m.CmdID);
            EXPECT_EQ(0, m.DevType);
            EXPECT_EQ(0, m.Param1);
            EXPECT_EQ('\0', m.Param3[0]);
        }
        // With the expected notices already taken, 200 ms of silence shows that no surplus one was
        // sent.
        CTRL_MSG_ST extra;
        EXPECT_FALSE(listener.receive(&extra, 200ms));
    }
}

TEST(Monitor, NullStateIsRefused) { EXPECT_EQ(0, check_hw_reset(nullptr)); }

TEST(MonitorProcess, ReportsChangeOfTheInputAndEndsOnTerm) {
    qxtest::UnitTree tree("monitor");
    qxtest::Broker broker;
    ASSERT_TRUE(broker.running());
    qxtest::CtrlListener listener({NOTICE_HW_RESET});
    ASSERT_TRUE(listener.ok());
    // Set before the program starts, so its first check can find a valid 0 to use as the
    // reference.
    set_input(0);
    mdbif_deinit();
    std::string out = tree / "out.txt";
    pid_t pid = qxtest::spawn_program(QX_MONITOR_PATH, {}, {}, out);
    ASSERT_GT(pid, 0);
    bool started = tree.wait_log("monitor program start, built at", 10s);
    // ASSERT_TRUE leaves the test at once, so the child has to be killed and reaped before it.
    if (!started) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    ASSERT_TRUE(started) << tree.log_text();
    // The first reading becomes the reference; the input flips until a change is seen.
    CTRL_MSG_ST m;
    bool got = false;
    int level = 0;
    // Each wait of 1200 ms outlasts the one-second check interval, so a level normally stays long
    // enough to be read. Should the first flip come before the first reading, 1 becomes the
    // reference and the next flip to 0 is reported instead. Ten rounds limit the waiting to about
    // 12 s.
    for (int i = 0; i < 10 && !got; ++i) {
        got = listener.receive(&m, 1200ms);
        if (!got) set_input(level ^= 1);
    }
    kill(pid, SIGTERM);
    int status = qxtest::wait_child(pid, 5s);
    if (status < 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    ASSERT_TRUE(got) << tree.log_text();
    EXPECT_EQ(NOTICE_HW_RESET, m.CmdID);
    EXPECT_NE(std::string::npos, tree.log_text().find("RESET ")) << tree.log_text();
    // The INFO start line has no version; standard output has the start line.
    EXPECT_EQ(std::string::npos, tree.log_text().find("program start, version:"));
    EXPECT_NE(std::string::npos, qxtest::read_file(out).find("program start, version:QX730_HW_QX730_V3.0"));
    // The program is expected to die of SIGTERM itself, so there is a terminating signal to check
    // and no exit code.
    ASSERT_TRUE(status >= 0 && WIFSIGNALED(status));
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
}

}  // namespace
