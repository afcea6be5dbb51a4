/*
 * Checks how qx_path and qx_path_r place a path under the directories named by environment
 * variables. The first test sends each path through both calls and wants the same text from each;
 * the second gives qx_path_r buffers of chosen sizes to pin down where a result stops fitting. The
 * variables belong to the whole process, so the first test unsets them when done, and the second
 * relies on the proc directory being unset for its /proc rows.
 */
#include "qx_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace {

// The unit's files move with QX730_ROOT; the kernel's trees stay the host's unless a test
// names a directory for them.
TEST(QxPath, UnitFilesMoveKernelTreesStay) {
    struct Case {
        const char *root, *proc_dir, *dev_dir;  // null: variable not set
        const char *path, *want;
    } cases[] = {
        {nullptr, nullptr, nullptr, "/home/root/config/log.conf", "/home/root/config/log.conf"},
        {"/r", nullptr, nullptr, "/home/root/config/log.conf", "/r/home/root/config/log.conf"},
        {"/r", nullptr, nullptr, "/proc/stat", "/proc/stat"},
        {"/r", nullptr, nullptr, "/proc", "/proc"},
        {"/r", nullptr, nullptr, "/proc/net/route", "/proc/net/route"},
        {"/r", nullptr, nullptr, "/dev", "/dev"},
        {"/r", nullptr, nullptr, "/dev/ttyS1", "/dev/ttyS1"},
        {"/r", nullptr, nullptr, "/procedures/x", "/r/procedures/x"},  // only the whole name
        {"/r", nullptr, nullptr, "/devices", "/r/devices"},
        {"/r", nullptr, nullptr, "relative/dev", "relative/dev"},
        {"", nullptr, nullptr, "/tmp/mdb", "/tmp/mdb"},
        {"/r", "/fix/proc", nullptr, "/proc/stat", "/fix/proc/stat"},
        {"/r", "/fix/proc", nullptr, "/proc", "/fix/proc"},
        {"/r", "/fix/proc", nullptr, "/dev", "/dev"},
        {nullptr, nullptr, "/fix/dev", "/dev", "/fix/dev"},
        {nullptr, nullptr, "/fix/dev", "/proc/meminfo", "/proc/meminfo"},
        {"/r", "", "", "/proc/stat", "/proc/stat"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " root " + (c.root ? c.root : "-"));
        // Clears what the previous row or the caller's environment left, since a null field below
        // sets nothing. An empty string is still set, and those rows expect it to act like an
        // unset variable.
        unsetenv(QX_PATH_ROOT_ENV);
        unsetenv(QX_PATH_PROC_DIR_ENV);
        unsetenv(QX_PATH_DEV_DIR_ENV);
        if (c.root) setenv(QX_PATH_ROOT_ENV, c.root, 1);
        if (c.proc_dir) setenv(QX_PATH_PROC_DIR_ENV, c.proc_dir, 1);
        if (c.dev_dir) setenv(QX_PATH_DEV_DIR_ENV, c.dev_dir, 1);
        EXPECT_EQ(c.want, qx_path(c.path));
        char out[64];
        ASSERT_NE(nullptr, qx_path_r(c.path, out, sizeof out));
        EXPECT_STREQ(c.want, out);
    }
    unsetenv(QX_PATH_ROOT_ENV);
    unsetenv(QX_PATH_PROC_DIR_ENV);
    unsetenv(QX_PATH_DEV_DIR_ENV);
}

TEST(QxPath, ResultThatDoesNotFitIsEmpty) {
    qxtest::ScopedEnv root(QX_PATH_ROOT_ENV, "/a/long/root");
    struct Case {
        const char *path;
        // The size counts the terminating zero: "/a/long/root" (12) plus "/x" (2) is 14
        // characters, so 15 bytes fit and 14 do not.
        size_t size;
        const char *want;  // null: does not fit
    } cases[] = {
        {"/x", 32, "/a/long/root/x"},
        {"/x", 15, "/a/long/root/x"},
        {"/x", 14, nullptr},
        {"/home/root/config", 16, nullptr},
        {"/proc/stat", 11, "/proc/stat"},
        {"/proc/stat", 10, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + std::to_string(c.size));
        // Filled with 'x' so that the empty string expected on failure must have been written by
        // the call.
        std::vector<char> out(c.size, 'x');
        const char *r = qx_path_r(c.path, out.data(), out.size());
        if (c.want) {
            EXPECT_STREQ(c.want, r);
        } else {
            EXPECT_EQ(nullptr, r);
            EXPECT_STREQ("", out.data());
        }
    }
    // With size 0 not even a terminator may be written, so the 'x' has to survive.
    char none[1] = {'x'};
    EXPECT_EQ(nullptr, qx_path_r("/x", none, 0));
    EXPECT_EQ('x', none[0]);
}

}  // namespace
