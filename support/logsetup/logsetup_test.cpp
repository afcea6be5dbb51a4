/*
 * Runs log set-up against configuration files written into a temporary tree, so the search order,
 * the fallbacks and the failure codes show up as return values and category handles. The fixture
 * moves into that tree before a test and ends logging after it, because zlog_cat and zlog_cat_sys
 * are process-wide and a second log_init returns at once while zlog_cat is set. Tests that
 * initialise more than once therefore call log_fini in between, unless the early return is what
 * they check. The signal test also depends on the reload thread, so it polls for the result. The
 * last test stands apart and checks which module and function name a log record carries.
 */
#include "logsetup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "qx_log.h"
#include "testkit.h"

namespace {

using qxtest::read_file;
using qxtest::write_file;

// Builds a configuration with one INFO rule per comma-separated category. "arm,sys" gives the
// header, then arm.INFO and sys.INFO, both sent to /dev/null.
std::string rules(const std::string &cats) {
    std::string out = "[rules]\n";
    size_t start = 0;
    while (start < cats.size()) {
        size_t end = cats.find(',', start);
        if (end == std::string::npos) end = cats.size();
        out += cats.substr(start, end - start) + ".INFO \"/dev/null\"\n";
        // Steps over the comma. After the last name, start becomes size + 1, which ends the loop.
        start = end + 1;
    }
    return out;
}

// A unit file tree: <root>/run is the working directory, so "./log.conf" is
// <root>/run/log.conf, "../config/log.conf" is <root>/config/log.conf and the fixed
// "/home/root/config/log.conf" is re-rooted under <root>.
class LogSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        qxtest::make_dirs(root_ / "run");
        // Two of the candidate paths are relative, so the working directory decides which files
        // log_init sees.
        ASSERT_EQ(0, chdir((root_ / "run").c_str()));
    }
    void TearDown() override {
        // Stops the reload thread and clears both handles; otherwise the next test's log_init
        // would return 0 without reading its files.
        log_fini();
        chdir("/");
    }
    std::string local() { return root_ / "run/log.conf"; }
    std::string sibling() { return root_ / "config/log.conf"; }
    std::string fixed() { return root_ / "home/root/config/log.conf"; }
    // Relies on a repeated lookup giving the same handle. The null test keeps a null handle from
    // matching a failed lookup.
    bool is_category(zlog_category_t *h, const char *name) { return h && h == zlog_get_category(name); }

    // Must stay above env_: members are initialised in declaration order, and env_ takes its value
    // from root_.path().
    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
};

TEST_F(LogSetupTest, SearchOrderPicksTheFirstExistingFile) {
    struct Case {
        const char *local, *sibling, *fixed;  // category that each file names, or null for no file
        bool local_broken;
        const char *expect;                  // category that must win, or null for -1
    } cases[] = {
        {"l", "s", "f", false, "l"},
        {nullptr, "s", "f", false, "s"},
        {nullptr, nullptr, "f", false, "f"},
        {"l", "s", "f", true, "f"},  // broken ./log.conf: the fixed file, never ../config
        {nullptr, nullptr, nullptr, false, nullptr},
        {"l", "s", nullptr, true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("expect ") + (c.expect ? c.expect : "none"));
        // The rows share one directory, so files left by the previous row would change which
        // candidate exists.
        for (auto p : {local(), sibling(), fixed()}) unlink(p.c_str());
        if (c.local) write_file(local(), c.local_broken ? "[bogus]\n" : rules(std::string(c.local) + ",sys"));
        if (c.sibling) write_file(sibling(), rules(std::string(c.sibling) + ",sys"));
        if (c.fixed) write_file(fixed(), rules(std::string(c.fixed) + ",sys"));
        if (!c.expect) {
            // A failed load leaves no handle and starts no thread, so this branch can go on
            // without log_fini.
            EXPECT_EQ(-1, log_init(c.local ? c.local : "x"));
            EXPECT_EQ(nullptr, zlog_cat);
            EXPECT_EQ(nullptr, zlog_cat_sys);
            continue;
        }
        ASSERT_EQ(0, log_init(c.expect));
        EXPECT_TRUE(is_category(zlog_cat, c.expect));
        EXPECT_TRUE(is_category(zlog_cat_sys, "sys"));
        log_fini();
        EXPECT_EQ(nullptr, zlog_cat);
        EXPECT_EQ(nullptr, zlog_cat_sys);
    }
}

TEST_F(LogSetupTest, UnknownOrMissingCategoryFallsBackToArm) {
    write_file(local(), rules("arm,sys,uart"));
    // A null category skips the first lookup in log_init, while an unknown name fails it; both
    // then reach "arm".
    ASSERT_EQ(0, log_init(nullptr));
    EXPECT_TRUE(is_category(zlog_cat, "arm"));
    log_fini();
    ASSERT_EQ(0, log_init("not_in_config"));
    EXPECT_TRUE(is_category(zlog_cat, "arm"));
}

TEST_F(LogSetupTest, MissingArmOrSysGivesMinusTwoAndEndsZlog) {
    // The line shows the process category first, then "sys"; a missing one prints as null.
    struct Case {
        const char *cats;
        const char *line;  // pattern of the whole stderr text
    } cases[] = {
        {"sys", "get zlog cat fail \\(nil\\), 0x[0-9a-f]+\n"},
        {"uart", "get zlog cat fail \\(nil\\), \\(nil\\)\n"},
        {"arm", "get zlog cat fail 0x[0-9a-f]+, \\(nil\\)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cats);
        write_file(local(), rules(c.cats));
        testing::internal::CaptureStderr();
        // No row lists this name, so the process category can come only from "arm". The "uart" row
        // therefore has neither handle.
        EXPECT_EQ(-2, log_init("uart_missing_or_present"));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::regex_match(err, std::regex(c.line))) << err;
        EXPECT_EQ(nullptr, zlog_cat);
        EXPECT_EQ(nullptr, zlog_cat_sys);
        EXPECT_EQ(nullptr, zlog_get_category("sys")) << "zlog must have been ended";
    }
    // The failure leaves the library uninitialised: a good configuration now works.
    write_file(local(), rules("uart,sys"));
    EXPECT_EQ(0, log_init("uart"));
}

TEST_F(LogSetupTest, SecondInitKeepsTheFirstCategory) {
    write_file(local(), rules("uart,schedule,sys"));
    ASSERT_EQ(0, log_init("uart"));
    zlog_category_t *first = zlog_cat;
    // Returns before any file is read, so the new name is ignored until log_fini clears zlog_cat.
    EXPECT_EQ(0, log_init("schedule"));
    EXPECT_EQ(first, zlog_cat);
    EXPECT_EQ(0, log_fini());
    EXPECT_EQ(0, log_init("schedule"));
    EXPECT_TRUE(is_category(zlog_cat, "schedule"));
}

TEST_F(LogSetupTest, ReloadFallsBackToFixedAndReportsFailure) {
    EXPECT_EQ(-1, log_reload()) << "not ready";
    write_file(local(), rules("uart,sys"));
    ASSERT_EQ(0, log_init("uart"));
    // Starts after log_init, so the first record captured is the one log_reload writes before it
    // touches the configuration.
    zlog_capture_start();
    write_file(local(), "[broken\n");
    write_file(fixed(), rules("uart,sys"));
    EXPECT_EQ(0, log_reload());
    auto recs = zlog_capture_stop();
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ("if_debug", recs[0].module);
    EXPECT_EQ(" ", recs[0].msg);
    EXPECT_EQ(QX_LOG_INFO, recs[0].level);
    // With the local file broken and the fixed one gone, both attempts fail, yet the category
    // handle must still work.
    unlink(fixed().c_str());
    EXPECT_EQ(-1, log_reload());
    EXPECT_TRUE(is_category(zlog_cat, "uart")) << "previous rules stay";
}

TEST_F(LogSetupTest, SigUsr1PrintsItsLineAndAppliesTheNewConfiguration) {
    std::string out = root_ / "after.log";
    // At ERROR level the debug probes below are dropped, so one can reach the output file only
    // after the reload.
    write_file(local(), "[rules]\nuart.ERROR \"/dev/null\"\nsys.INFO \"/dev/null\"\n");
    ASSERT_EQ(0, log_init("uart"));
    write_file(local(), "[formats]\nf = \"%m%n\"\n[rules]\nuart.DEBUG \"" + out + "\"; f\nsys.INFO \"/dev/null\"\n");

    testing::internal::CaptureStdout();
    // The handler runs in this thread before raise returns, so its line is already written; the
    // reload itself happens later on the other thread.
    ASSERT_EQ(0, raise(SIGUSR1));
    bool applied = false;
    // Waits up to about two seconds, 200 tries of 10 ms, and logs a new probe each time because
    // earlier ones may have met the old rules.
    for (int i = 0; i < 200 && !applied; ++i) {
        LOG_DEBUG("probe %d", i);
        applied = read_file(out).find("probe") != std::string::npos;
        if (!applied) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ("SIGUSR1 Caught " + std::to_string(SIGUSR1) + "\n", printed);
    EXPECT_TRUE(applied) << "the reload requested by SIGUSR1 never ran";
}

TEST(LogConvention, ModuleIsTheFileNameWithoutExtension) {
    zlog_category_t *cat = nullptr;
    qxtest::TestLog log(&cat);
    QX_LOG_CAT_MOD(cat, QX_LOG_MODULE, QX_LOG_MODULE_LEN, QX_LOG_WARN, "n=%d", 3);
    auto recs = log.records();
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ("logsetup_test", recs[0].module);
    // The TEST macro puts the test's code in a method called TestBody, which is the function name
    // recorded.
    EXPECT_EQ("TestBody", recs[0].func);
    EXPECT_EQ(QX_LOG_WARN, recs[0].level);
    EXPECT_EQ("n=3", recs[0].msg);
}

}  // namespace
