/*
 * Tests the application services against a temporary file tree, memory database and lock
 * directory, which the AppTest fixture selects through environment variables before any service is
 * called. Behaviour that depends on separate processes, such as the instance lock and the shared
 * port parameters, is tested with forked children that report through pipes or exit codes. Serial
 * line set-up runs on a pseudo-terminal, and an ioctl defined here stands in front of the C
 * library's to make the RS-485 query fail on demand. That override works through globals, so a
 * test that sets the error must reset it.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "appsvc.h"
#include "logsetup.h"
#include "mdbif.h"
#include "qx_log.h"
#include "testkit.h"

// Line drivers answer the RS-485 query in more ways than a pseudo-terminal does; a test sets
// the error that the query fails with (0 = the real answer) and counts what is asked.
namespace {
std::atomic<int> g_rs485QueryErrno{0};
// Counts attempts to change the RS-485 mode, also those that the real driver then refuses.
std::atomic<int> g_rs485Sets{0};
}  // namespace

// Exported, so that the library's calls bind to it ahead of the C library's.
extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    int err = g_rs485QueryErrno.load();
    if (request == TIOCGRS485 && err != 0) {
        errno = err;
        return -1;
    }
    if (request == TIOCSRS485) g_rs485Sets++;
    using Fn = int (*)(int, unsigned long, ...);
    // RTLD_NEXT finds the definition after this one. A plain call to ioctl would come back here
    // without end.
    static Fn real = (Fn)dlsym(RTLD_NEXT, "ioctl");
    return real(fd, request, arg);
}

namespace {

using namespace std::chrono_literals;

// A private unit file tree and memory database.
class AppTest : public ::testing::Test {
protected:
    // Must stay the first member: the settings below are built from its path, and members are
    // initialised in order.
    qxtest::TempDir root_;
    qxtest::ScopedEnv root_env_{"QX730_ROOT", root_.path()};
    qxtest::ScopedEnv mdb_env_{MDBIF_DIR_ENV, root_ / "mdb"};
    qxtest::ScopedEnv lock_env_{APPSVC_LOCK_DIR_ENV, root_ / "run"};
    // Runs before the members are destroyed, so the database is closed while its directory and
    // environment settings still exist.
    void TearDown() override { mdbif_deinit(); }

    std::string conf_path() const { return root_.path() + APPSVC_DB_CONF_PATH; }
    // The default mode is 0600 because a configuration that others can read is refused. The chmod
    // sets the mode exactly, whatever mode the file was created with.
    void write_conf(const std::string &text, mode_t mode = 0600) {
        qxtest::write_file(conf_path(), text);
        chmod(conf_path().c_str(), mode);
    }
    static DB_INFO_ST defaults() {
        DB_INFO_ST d;
        // The tests compare whole records with memcmp, so padding and the bytes behind each text
        // must be equal too.
        memset(&d, 0, sizeof d);
        strcpy(d.host, "localhost");
        d.port = 3306;
        strcpy(d.user, "root");
        strcpy(d.dbName, "brionet");
        strcpy(d.basePath, "/home/root");
        d.appValue = 5;
        return d;
    }
};

TEST_F(AppTest, DbConfigOverwritesTheRecordAndNeverLogsThePassword) {
    qxtest::TestLog log(&zlog_cat);
    write_conf("# unit database\nhost = 10.0.0.7\nport=3307\nuser=qx\npassword=s3cr3t-pw\n"
               "dbname=unitdb\nbasepath=/data\n");
    DB_INFO_ST rec = defaults();
    ASSERT_EQ(0, app_conf_update_db_info(&rec));
    EXPECT_STREQ("10.0.0.7", rec.host);
    EXPECT_EQ(3307, rec.port);
    EXPECT_STREQ("qx", rec.user);
    EXPECT_STREQ("s3cr3t-pw", rec.password);
    EXPECT_STREQ("unitdb", rec.dbName);
    EXPECT_STREQ("/data", rec.basePath);
    EXPECT_EQ(5, rec.appValue);
    // Without any record the loop below would pass without having checked anything.
    ASSERT_FALSE(log.records().empty());
    for (const auto &r : log.records()) EXPECT_EQ(std::string::npos, r.msg.find("s3cr3t")) << r.msg;
}

TEST_F(AppTest, DbConfigWithoutPasswordLeavesItEmpty) {
    write_conf("host=db.local\n");
    DB_INFO_ST rec = defaults();
    ASSERT_EQ(0, app_conf_update_db_info(&rec));
    EXPECT_STREQ("db.local", rec.host);
    const char zeros[32] = {0};
    // Compares the whole field, so that remains behind a terminator would be noticed as well.
    EXPECT_EQ(0, memcmp(zeros, rec.password, sizeof rec.password));
    EXPECT_STREQ("brionet", rec.dbName);
}

TEST_F(AppTest, DbConfigBadValuesKeepTheDefaults) {
    struct Case {
        const char *text;
    } cases[] = {
        {"port=0\n"}, {"port=70000\n"}, {"port=33x\n"}, {"port=\n"},
        {"host=0123456789012345678901234567890123\n"},  // does not fit into 32 bytes
        {"unknown=1\n"}, {"just a line\n"},
    };
    // An unusable line is not a failure of the file: the call returns 0 and the record stays the
    // same byte for byte. Port 70000, for one, is above the highest port number, 65535.
    for (const auto &c : cases) {
        write_conf(c.text);
        DB_INFO_ST rec = defaults(), want = defaults();
        EXPECT_EQ(0, app_conf_update_db_info(&rec)) << c.text;
        EXPECT_EQ(0, memcmp(&want, &rec, sizeof rec)) << c.text;
    }
}

// "socket" belongs to the SQL back end, which reads the same file: no warning for it, and
// the record is untouched by it; a path too long for a local socket is still warned about.
TEST_F(AppTest, DbConfigSocketLineIsTheBackEndsAndNotWarnedAbout) {
    struct Case {
        std::string text;
        bool warned;
    } cases[] = {
        {"socket=/tmp/qxmdb.x/mysqld.sock\nhost=db.local\n", false},
        {"socket = \nhost=db.local\n", false},
        {"socket=/" + std::string(107, 's') + "\nhost=db.local\n", true},
    };
    // The last path has 108 characters, a slash and 107 letters. A local socket address on Linux
    // holds 108 bytes, so with its terminator the path is one byte too long.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        qxtest::TestLog log(&zlog_cat);
        write_conf(c.text);
        DB_INFO_ST rec = defaults(), want = defaults();
        strcpy(want.host, "db.local");
        ASSERT_EQ(0, app_conf_update_db_info(&rec));
        EXPECT_EQ(0, memcmp(&want, &rec, sizeof rec));
        bool warned = false;
        // Any warning counts here, while the check of the exact text below covers only the
        // expected one; together they also catch a warning with other words.
        for (const auto &r : log.records()) warned |= r.level == QX_LOG_WARN;
        EXPECT_EQ(c.warned, warned);
        EXPECT_EQ(c.warned, log.has(QX_LOG_WARN, conf_path() + " line 1: setting \"socket\" ignored"));
    }
}

TEST_F(AppTest, DbConfigReadableByOthersOrMissingIsNotUsed) {
    DB_INFO_ST rec = defaults(), want = defaults();
    // No file has been written yet, so this is the missing case; the 0644 file below is the one
    // readable by others. Both must leave the record untouched.
    EXPECT_EQ(-1, app_conf_update_db_info(&rec));
    EXPECT_EQ(0, memcmp(&want, &rec, sizeof rec));
    write_conf("host=evil\npassword=x\n", 0644);
    EXPECT_EQ(-1, app_conf_update_db_info(&rec));
    EXPECT_EQ(0, memcmp(&want, &rec, sizeof rec));
    EXPECT_EQ(-1, app_conf_update_db_info(nullptr));
}

TEST_F(AppTest, ArgvParseTakesTheProgramName) {
    char prog[] = "/usr/bin/serial_bridge";
    char *argv[] = {prog, nullptr};
    ASSERT_EQ(0, app_argv_parse(1, argv));
    EXPECT_STREQ("serial_bridge", g_caAppName);
}

TEST_F(AppTest, SecondInstanceIsTurnedAway) {
    // The first child writes a byte once it holds the lock. Without waiting for it, the second
    // child could take the lock first and the test would depend on timing.
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        app_existAndExit("uart");
        if (write(ready[1], "x", 1) != 1) _exit(3);
        pause();
        // _exit ends the child without running the exit handlers inherited from the test program.
        _exit(0);
    }
    char c;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        app_existAndExit("uart");
        // Status 0 would show that the second instance got through; being turned away ends it
        // inside the call with status 1.
        _exit(0);  // must not get here
    }
    int status = 0;
    waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    // SIGKILL leaves the child no chance to tidy up. The lock file stays behind, but the kernel
    // drops the lock with the process, so the leftover file must not block a new start.
    kill(first, SIGKILL);
    waitpid(first, &status, 0);
    // After the first instance ended, a new one may run.
    EXPECT_EQ(0, app_existAndExit("uart"));
    close(ready[0]);
    close(ready[1]);
}

TEST_F(AppTest, VersionsAndSwitches) {
    EXPECT_NE(nullptr, get_software_ver());
    EXPECT_NE('\0', get_software_ver()[0]);
    int hw = 0;
    ASSERT_EQ(0, get_hw_ver(&hw, 0));
    EXPECT_EQ(15, hw);
    // Starts at -1 so that the 0 read for a switch that was never set is seen to be written by the
    // call.
    int g4 = -1;
    ASSERT_EQ(0, get_model_4g_enable(&g4, 0));
    EXPECT_EQ(0, g4);
    ASSERT_EQ(0, mdbif_set_int(APPSVC_4G_KEY, 1));
    ASSERT_EQ(0, get_model_4g_enable(&g4, 0));
    EXPECT_EQ(1, g4);

    // The 7s show that a failed reading overwrites old data instead of leaving it to be mistaken
    // for a level.
    SWITCH_DATA_ST di{7, 7};
    EXPECT_EQ(-1, get_di_data(&di, 1));
    EXPECT_EQ(0, di.valid);
    ASSERT_EQ(0, mdbif_set_int("hw:di.1", 1));
    ASSERT_EQ(0, get_di_data(&di, 1));
    EXPECT_EQ(1, di.status);
    EXPECT_EQ(1, di.valid);
}

// A digital input is read only in the 4-byte form; the text a hand-typed
// "kvstore_put hw:di.2 1" stores is no valid reading, unlike for mdbif_get_int.
TEST_F(AppTest, DigitalInputTakesOnlyTheFourByteInteger) {
    struct Case {
        const char *what;
        std::string bytes;
        int rc, status, valid;
    } cases[] = {
        {"4-byte 1", std::string("\x01\x00\x00\x00", 4), 0, 1, 1},
        {"4-byte 0", std::string(4, '\0'), 0, 0, 1},
        {"8-byte 1", std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8), -1, 0, 0},
        {"text 1", "1", -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes go in with their explicit length because they contain zeros. The 4-byte and
        // 8-byte forms of 1 assume a little-endian machine.
        ASSERT_EQ(0, mdbif_set("hw:di.2", c.bytes.data(), (int)c.bytes.size()));
        SWITCH_DATA_ST di{7, 7};
        EXPECT_EQ(c.rc, get_di_data(&di, 2));
        EXPECT_EQ(c.status, di.status);
        EXPECT_EQ(c.valid, di.valid);
    }
    EXPECT_EQ(1, mdbif_get_int("hw:di.2")) << "the text \"1\" (the last case) reads 1 there";
}

TEST_F(AppTest, WaitForReadyBlocksUntilTheSystemIsReady) {
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        wait_for_appinit_ready();
        done = true;
    });
    // 300 ms covers about three of the 100 ms polls, so a wait that ended without the switch would
    // be noticed.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(done);
    ASSERT_EQ(0, mdbif_set_int(APPSVC_READY_KEY, 1));
    // Returns after the next poll sees the 1; a wait that missed it would hang the test here.
    waiter.join();
    EXPECT_TRUE(done);
}

TEST_F(AppTest, ActivityTaskMarksTheApplicationAlive) {
    ASSERT_EQ(0, daemon_active_task_create("schedule", 0));
    // The stamp is written by the new thread some time after the call returns, so the test polls
    // for it, for at most 3 seconds.
    auto deadline = std::chrono::steady_clock::now() + 3s;
    long long stamp = 0;
    char key[64];
    snprintf(key, sizeof key, APPSVC_ACTIVE_KEY_FMT, "schedule");
    while ((stamp = mdbif_get_long(key)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_GT(stamp, 0);
    // The slash makes the name invalid, so it is refused before a key is built or a thread
    // started.
    EXPECT_EQ(-1, daemon_active_task_create("../x", 0));
}

void *record_arg(void *arg) {
    static_cast<std::atomic<int> *>(arg)->store(42);
    return nullptr;
}

TEST_F(AppTest, TaskStartsWithRealTimePriorityOrFallsBack) {
    std::atomic<int> seen{0};
    // Whether priority 50 is granted depends on the rights of the test process. Either way the
    // function must run, so only its effect is checked.
    ASSERT_NE(0, os_task_create("uart_task", record_arg, &seen, 50, 32768));
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (seen == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(42, seen);
    EXPECT_EQ(0, os_task_create("none", nullptr, nullptr, 0, 0));
}

TEST_F(AppTest, RunLogGetsOneLinePerCall) {
    ASSERT_EQ(0, print_to_log(1, "uart pid=%d, ver %s", 12, "3.0.0"));
    ASSERT_EQ(0, print_to_log(1, "%s", "HW Reset\n"));
    std::string text = qxtest::read_file(root_.path() + APPSVC_RUN_LOG_PATH);
    // The second message brings its own newline, which is removed before one is added. Two calls
    // therefore give two newlines, not three.
    ASSERT_EQ(2, std::count(text.begin(), text.end(), '\n')) << text;
    // The leading space is the one behind the time stamp, so the match covers the message from its
    // start to its end.
    EXPECT_NE(std::string::npos, text.find(" uart pid=12, ver 3.0.0\n"));
    EXPECT_NE(std::string::npos, text.find(" HW Reset\n"));
}

TEST_F(AppTest, PortParameterCacheRoundTripsAcrossProcesses) {
    COM_PARAM_ST p;
    memset(&p, 0, sizeof p);
    p.uiCom = 4;
    p.bandrate_index = 3;
    p.interval = 1000;
    strcpy(p.devName, "/dev/ttyS3");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Written by a child, so the values read below must come from the shared database and not from
    // this process's memory.
    if (pid == 0) _exit(set_uart_com_param(&p, 3) == 0 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(0, WEXITSTATUS(status));
    COM_PARAM_ST got;
    // Filled with a pattern so that a byte the call does not write differs from the zeroed
    // original.
    memset(&got, 0xff, sizeof got);
    ASSERT_EQ(0, get_uart_com_param(&got, 3));
    EXPECT_EQ(0, memcmp(&p, &got, sizeof p));
    EXPECT_EQ(-1, get_uart_com_param(&got, 4));  // never written
    EXPECT_EQ(-1, get_uart_com_param(&got, 20));
    EXPECT_EQ(-1, set_uart_com_param(&p, -1));
}

TEST(IoUartSet, WorksOnAPseudoTerminal) {
    int master, slave;
    // A pseudo-terminal is a real terminal to the library, so no serial hardware is needed.
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
    struct Case {
        int port, com_type, expected;
    } cases[] = {{1, 0, 0}, {1, 1, 0}, {20, 1, 0}, {0, 0, -1}, {21, 0, -1}, {1, 2, -1}, {1, -1, -1}};
    // The cases sit on both sides of the limits: ports 1 and 20 pass while 0 and 21 fail, and
    // modes 0 and 1 pass while -1 and 2 fail.
    for (const auto &c : cases) EXPECT_EQ(c.expected, io_uart_set(slave, c.port, c.com_type)) << c.port << "/" << c.com_type;
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    EXPECT_EQ(-1, io_uart_set(fds[0], 1, 0));  // not a terminal
    EXPECT_EQ(-1, io_uart_set(-1, 1, 0));
    close(fds[0]);
    close(fds[1]);
    close(master);
    close(slave);
}

// Errors of the RS-485 query that mean "this line has no switchable driver" leave the line
// as it is and succeed (an emulator answers ENOSYS for the whole request); any other error
// is a failure of the port set-up.
TEST(IoUartSet, LineWithoutAnRs485SwitchIsAlreadyInItsMode) {
    int master, slave;
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
    struct Case {
        int err, expected;
    } cases[] = {{ENOTTY, 0}, {EINVAL, 0}, {EOPNOTSUPP, 0}, {515 /* ENOIOCTLCMD */, 0}, {ENOSYS, 0},
                 {EIO, -1},   {EPERM, -1}, {EBADF, -1}};
    for (const auto &c : cases) {
        for (int com_type : {0, 1}) {
            g_rs485QueryErrno = c.err;
            g_rs485Sets = 0;
            EXPECT_EQ(c.expected, io_uart_set(slave, 2, com_type)) << strerror(c.err) << ", mode " << com_type;
            // Even where the call succeeds, a failed query must not be followed by an attempt to
            // set the mode.
            EXPECT_EQ(0, g_rs485Sets.load()) << strerror(c.err) << ", mode " << com_type;
        }
    }
    // The override serves the whole process, so later tests would otherwise still get the last
    // error.
    g_rs485QueryErrno = 0;
    close(master);
    close(slave);
}

TEST(CommonMsg, PushUpdatesTheEntryOfTheSameDeviceOrAppendsACopy) {
    GQueue *q = g_queue_new();
    // `a` and `a2` agree in their first two fields and so mean the same device; `b` differs in the
    // second.
    COMMON_MSG_ST a{17, 1, 0, 0, 1000, 0, 0}, b{17, 2, 1, 0, 2000, 1, 1}, a2{17, 1, 1, 0, 3000, 2, 0};
    ASSERT_EQ(0, common_msg_push_tail_or_update(q, &a));
    ASSERT_EQ(0, common_msg_push_tail_or_update(q, &b));
    ASSERT_EQ(0, common_msg_push_tail_or_update(q, &a2));
    ASSERT_EQ(2u, g_queue_get_length(q));
    auto *first = static_cast<COMMON_MSG_ST *>(g_queue_peek_head(q));
    // The queue holds its own copy, so the caller's entry may go out of scope after the push.
    EXPECT_NE(&a, first);
    EXPECT_EQ(0, memcmp(&a2, first, sizeof a2));
    // Only the first two fields are filled in, yet `b` is found by its time of 2000, so the other
    // fields take no part in the comparison.
    COMMON_MSG_ST key{17, 2, 0, 0, 0, 0, 0};
    GList *hit = g_queue_find_custom(q, &key, common_msg_find);
    ASSERT_NE(nullptr, hit);
    EXPECT_EQ(2000u, static_cast<COMMON_MSG_ST *>(hit->data)->ullTimeMs);
    key.uiDevType = 18;
    EXPECT_EQ(nullptr, g_queue_find_custom(q, &key, common_msg_find));
    EXPECT_EQ(-1, common_msg_push_tail_or_update(nullptr, &a));
    // The queue owns its copies, so each one is released with common_msg_free along with the
    // queue.
    g_queue_free_full(q, [](gpointer p) { common_msg_free(static_cast<COMMON_MSG_ST *>(p)); });
}

}  // namespace
