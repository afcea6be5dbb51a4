/*
 * Exercises the watchdog library's shared process table, its supervisor passes, its shell and
 * timing helpers, its usage figures and its crash report. Recorder functions take the place of
 * commands, pipes, pauses and the clock, so a test sets globals, calls the library and then reads
 * back what was recorded, what was logged and what stands in shared memory. The fixture must set
 * up the IPC namespace, the file tree and the hooks before the first attach. Library state belongs
 * to the process and is inherited over fork, so cases needing another process run in a child and
 * report through its exit status.
 */
#include "watchdog.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qx_log.h"
#include "qx_path.h"
#include "testkit.h"
#include "watchdog_hooks.h"

namespace {

using qxtest::read_file;
using qxtest::write_file;

// ---- recorders behind the library's hooks ----
std::vector<std::string> g_commands;
std::function<int(const std::string &)> g_command_status;  // status per command; null = 0
std::vector<unsigned long> g_sleeps;
// Runs inside the library's pause, after the pause is recorded. This lets a test change the
// outside world at that exact moment, such as swapping the stat file between two CPU samples or
// finishing another process's semaphore set-up on the third wait.
std::function<void()> g_on_sleep;
std::string g_ps_output = "0\n";
std::vector<std::string> g_pipes;
// Stands still unless a test moves it, so the distance between two failure times is exact and does
// not depend on how fast the host runs.
uint64_t g_clock_ms = 0;

// The value returned is a raw wait status, not an exit code: 256 means the command exited with 1,
// and 512 that it exited with 2.
int record_command(const char *cmd) {
    g_commands.push_back(cmd);
    return g_command_status ? g_command_status(cmd) : 0;
}

// The temporary file must be rewound after writing, or the library would start reading at its end
// and see no output. It is an ordinary stream with no child process behind it, so it has to be
// closed with fclose through the matching hook and never with pclose.
FILE *fake_pipe(const char *cmd) {
    g_pipes.push_back(cmd);
    FILE *fp = tmpfile();
    if (!fp) return nullptr;
    fputs(g_ps_output.c_str(), fp);
    rewind(fp);
    return fp;
}

int close_fake_pipe(FILE *fp) { return fclose(fp); }

void record_sleep(unsigned long usec) {
    g_sleeps.push_back(usec);
    if (g_on_sleep) g_on_sleep();
}

uint64_t fake_clock() { return g_clock_ms; }

// The aggregate line adds up to 1000 ticks, of which the first three fields, 100 + 0 + 100 = 200,
// count as busy. The cpu0 line carries different numbers, so a reader that mixed it in would miss
// the expected percentages.
const char *kStat = "cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4\n";
// MemFree, Buffers and Cached add up to 500 of 1000 kB, which gives the 50.00% expected
// throughout. MemAvailable is set to 999 so that using it instead would show at once, and
// SwapCached checks that its name is not taken for Cached.
const char *kMeminfo =
    "MemTotal:        1000 kB\nMemFree:          200 kB\nMemAvailable:     999 kB\n"
    "Buffers:          100 kB\nCached:           200 kB\nSwapCached:        0 kB\n";

// Every case runs in a private IPC namespace (or, where that is refused, under keys of a
// private directory) with the unit's file tree under a temporary root.
class WatchdogTest : public ::testing::Test {
protected:
    // The namespace comes first, so that no table or semaphore is looked up in the host's one. The
    // dev directory must exist before any attach because ftok builds the key from an existing
    // path. The recorders and the restart command are process-wide and would otherwise carry over
    // from the case before.
    void SetUp() override {
        private_ipc_ = unshare(CLONE_NEWIPC) == 0;
        qxtest::make_dirs(root_ / "dev");
        write_file(root_ / "proc/stat", kStat);
        write_file(root_ / "proc/meminfo", kMeminfo);
        g_commands.clear();
        g_command_status = nullptr;
        g_sleeps.clear();
        g_on_sleep = nullptr;
        g_ps_output = "0\n";
        g_pipes.clear();
        g_clock_ms = 0;
        // The values are matched by position, so their order must follow the members of
        // WD_HOOKS_ST. A new member put in the middle of the struct needs a recorder at the same
        // place here.
        g_stWdHooks = {record_command, fake_pipe, close_fake_pipe, record_sleep, fake_clock};
        daemon_set_runCmd("");
    }
    void TearDown() override {
        // System V objects outlive the processes that used them. In a private namespace the kernel
        // drops them with the namespace, but under shared keys they would stay on the host, so
        // they are removed by hand. Size 0 finds an existing object without asking for a minimum
        // size.
        if (!private_ipc_) {
            int shm = shmget(ftok((root_ / "dev").c_str(), 'b'), 0, 0);
            if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
            int sem = semget(ftok((root_ / "dev").c_str(), 0), 0, 0);
            if (sem >= 0) semctl(sem, 0, IPC_RMID);
        }
        g_stWdHooks = {};
    }

    // The table as any process sees it.
    PROCESS_DAEMON_ST *table() {
        // Memory and semaphore share the dev path and differ in the ftok id: 'b' for the table, 0
        // for the mutex. Each call makes a new mapping, which the caller detaches with shmdt or
        // drops by exiting. The result is null while no table exists.
        int id = shmget(ftok((root_ / "dev").c_str(), 'b'), sizeof(PROCESS_DAEMON_ST), 0);
        if (id < 0) return nullptr;
        void *p = shmat(id, nullptr, 0);
        return p == (void *)-1 ? nullptr : (PROCESS_DAEMON_ST *)p;
    }
    int sem_id() { return semget(ftok((root_ / "dev").c_str(), 0), 0, 0); }

    // Must be declared before the environment members: members are initialised in declaration
    // order, and their initialisers read this path.
    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    // The kernel's files are fixtures of the test; the table is keyed on its own "dev".
    qxtest::ScopedEnv proc_env_{QX_PATH_PROC_DIR_ENV, root_ / "proc"};
    qxtest::ScopedEnv dev_env_{QX_PATH_DEV_DIR_ENV, root_ / "dev"};
    qxtest::TestLog log_{&zlog_cat};
    bool private_ipc_ = false;
};

// Kernel thread id. In a process's first thread it equals the pid, so the value in a forked child
// differs from the parent's and has to be asked for again there.
uint32_t my_lwpid() { return (uint32_t)syscall(SYS_gettid); }

// Runs `body` in a child and returns its exit status (the child's own failures show as
// a non-zero status).
int in_child(const std::function<int()> &body) {
    // The child leaves through _exit so that it neither runs the parent's exit handlers nor writes
    // out buffered output a second time. A gtest expectation failing in the child is lost to the
    // parent, so bodies return a distinct number per check. Death by a signal maps above 128:
    // signal 11 gives 139.
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ================= table and heart-beat =================

TEST_F(WatchdogTest, FirstAttachCreatesTheTableSecondChangesNothing) {
    ASSERT_EQ(0, daemon_init("uart"));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "init"));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "uart, pid " + std::to_string(getpid())));
    PROCESS_DAEMON_ST *t = table();
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(PROCESS_DAEMON_MAGIC, t->uiMagic);
    EXPECT_EQ(0, t->usSlotCount);
    EXPECT_EQ(1, semctl(sem_id(), 0, GETVAL));

    // Only root may change the table: the supervisor runs the commands stored in it.
    struct shmid_ds ds;
    ASSERT_EQ(0, shmctl(shmget(ftok((root_ / "dev").c_str(), 'b'), 0, 0), IPC_STAT, &ds));
    EXPECT_EQ(0600, ds.shm_perm.mode & 0777);
    // The exact size is pinned because separate programs map the same bytes. A change to the slot
    // or header layout shows up here before programs with different ideas of the table meet in one
    // segment.
    EXPECT_EQ((size_t)85260, ds.shm_segsz);
    struct semid_ds sds;
    // On Linux the caller has to define this union for the fourth argument of semctl itself.
    union { int val; struct semid_ds *buf; } arg;
    arg.buf = &sds;
    ASSERT_EQ(0, semctl(sem_id(), 0, IPC_STAT, arg));
    EXPECT_EQ(0600, sds.sem_perm.mode & 0777);

    ASSERT_EQ(0, daemon_proc_register("p_uart", 60));
    t->iRequest = 0;
    // A byte copy of the whole table, padding included, which the child inherits over fork. The
    // memcmp there proves that a second attach, even under another process name, writes nothing at
    // all into the table.
    std::vector<char> before((char *)t, (char *)t + sizeof(*t));

    int rc = in_child([&] {
        // The child starts with the parent's captured records, among them the "init" line of the
        // first attach. Capture is restarted so that such a line found afterwards can only come
        // from the second attach.
        zlog_capture_stop();
        zlog_capture_start();
        if (daemon_init("schedule") != 0) return 1;
        for (auto &r : zlog_capture_peek())
            if (r.msg == "init") return 2;
        if (memcmp(before.data(), table(), before.size()) != 0) return 3;
        return semctl(sem_id(), 0, GETVAL) == 1 ? 0 : 4;
    });
    EXPECT_EQ(0, rc);
    shmdt(t);
}

TEST_F(WatchdogTest, ReniceUnlessTheProcessIsTheSupervisor) {
    struct Case {
        const char *name;
        // The supervisor is recognised by its whole name: "daemon" is left at its priority, while
        // "daemon2", which merely begins the same way, is reniced.
        bool renice;
    } cases[] = {{"uart", true}, {"daemon", false}, {"daemon2", true}};
    for (const auto &c : cases) {
        int rc = in_child([&] {
            g_commands.clear();
            if (daemon_init(c.name) != 0) return 1;
            std::string want = "renice -n 0 -p " + std::to_string(getpid());
            bool ran = g_commands.size() == 1 && g_commands[0] == want;
            if (c.renice != ran) return 2;
            return (!c.renice && !g_commands.empty()) ? 3 : 0;
        });
        EXPECT_EQ(0, rc) << c.name;
    }
}

TEST_F(WatchdogTest, RegistrationLogsUsageAndFillsTheSlot) {
    ASSERT_EQ(0, daemon_init("uart"));
    daemon_set_runCmd("/etc/init.d/uart restart");
    log_.records();
    int idx = daemon_proc_register("p_uart", 60);
    ASSERT_EQ(0, idx);
    PROCESS_DAEMON_ST *t = table();
    const PROCESS_SLOT_ST &s = t->astSlot[0];
    // A slot stores the period plus 40, so 60 becomes 100 and the later 180 becomes 220. The
    // supervisor counts this value down and reports a timeout at 40, exactly one period after the
    // last heart-beat. The remaining 40 passes are the time a restart has to show life.
    EXPECT_EQ(100, s.usWatchDogSec);
    EXPECT_STREQ("uart", s.caProcessName);
    EXPECT_STREQ("p_uart", s.caThreadName);
    EXPECT_EQ(my_lwpid(), s.uiLwpid);
    EXPECT_EQ(getpid(), s.iPid);
    EXPECT_STREQ("/etc/init.d/uart restart", s.caRunCmd);
    EXPECT_EQ(1, t->usSlotCount);
    // The usage line comes first and costs one 3 s sample.
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "CPUUsage=0.000%,MEMUsage=50.00% "));
    EXPECT_EQ(std::vector<unsigned long>{3000000}, g_sleeps);
    std::string lw = std::to_string(my_lwpid()), pid = std::to_string(getpid());
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "(0/0):100,uart:p_uart, pid " + pid + ", lwpid " + lw));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "p_uart, ret 0"));

    // The same loop again gets the same slot.
    EXPECT_EQ(0, daemon_proc_register("p_uart", 180));
    EXPECT_EQ(220, t->astSlot[0].usWatchDogSec);
    EXPECT_EQ(1, t->usSlotCount);
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "already registered (0/1):220,uart:p_uart, pid " + pid + ", lwpid " + lw));
    shmdt(t);
}

// A host whose unit files are re-rooted still runs on its own kernel: the usage figures
// come from the kernel's /proc and the table is keyed on the kernel's /dev, whatever
// QX730_ROOT holds.
TEST_F(WatchdogTest, ReRootedHostUsesTheKernelsProcAndDev) {
    qxtest::TempDir bare;  // a unit tree without "proc" or "dev"
    int rc = in_child([&] {
        // The changes are made in the child only, so the parent keeps the environment that leads
        // its own lookups to the temporary tree. Both directory overrides have to go, or they
        // would still lead to the fixtures.
        setenv("QX730_ROOT", bare.path().c_str(), 1);
        unsetenv(QX_PATH_PROC_DIR_ENV);
        unsetenv(QX_PATH_DEV_DIR_ENV);
        zlog_capture_stop();
        zlog_capture_start();
        CPU_COUNTERS_ST c = {0, 0};
        if (read_cpu_counters(&c) != 0 || c.ullTotal == 0) return 1;
        std::string mem = get_MEMUsage();
        if (mem.empty() || mem.back() != '%') return 2;
        // Keying the kernel's /dev is only safe in a namespace of the test's own.
        if (private_ipc_) {
            if (daemon_init("uart") != 0) return 3;
            if (daemon_proc_register("p_uart", 60) != 0) return 4;
        }
        for (auto &r : zlog_capture_peek())
            if (r.level == QX_LOG_ERROR && (r.msg.find("/proc") != std::string::npos || r.msg == "open failed!" ||
                                            r.msg.find("key error") != std::string::npos))
                return 5;
        return 0;
    });
    EXPECT_EQ(0, rc);
}

// Needs a process that never attached, as CTest runs every case (not the whole program
// in one process).
TEST_F(WatchdogTest, RegistrationFailsWhenDetachedOrUnnamed) {
    int rc = in_child([&] {
        zlog_capture_stop();
        zlog_capture_start();
        if (daemon_proc_register("p_uart", 60) != -1) return 1;
        bool no_init = false;
        for (auto &r : zlog_capture_peek()) no_init |= r.level == QX_LOG_ERROR && r.msg == "no init";
        if (!no_init) return 2;
        if (daemon_proc_active(0, 60) != -1) return 3;
        // Attaching without a name succeeds, which gets past the "no init" check. The next
        // registration then fails for the other reason, the unknown process name, and each failure
        // is told apart by its own log line.
        if (daemon_init(nullptr) != 0) return 4;
        if (daemon_proc_register("p_uart", 60) != -1) return 5;
        bool unknown = false;
        for (auto &r : zlog_capture_peek()) unknown |= r.level == QX_LOG_ERROR && r.msg == "unknown process name!";
        return unknown ? 0 : 6;
    });
    EXPECT_EQ(0, rc);
}

// The count is a high-water mark, one past the highest slot ever used, and not the number of slots
// in use. Freeing slot 2 of five leaves it at 5, refilling slot 2 leaves it at 5, and only taking
// slot 5 raises it to 6. Lowering it on release would hide the slots behind the freed one from a
// scan.
TEST_F(WatchdogTest, LowestFreeSlotIsTakenAndTheCountOnlyGrows) {
    ASSERT_EQ(0, daemon_init("uart"));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(i, daemon_proc_register(("t_Uart" + std::to_string(i)).c_str(), 60));
    PROCESS_DAEMON_ST *t = table();
    ASSERT_EQ(0, daemon_proc_unregister(2));
    EXPECT_EQ(0, t->astSlot[2].caProcessName[0]);
    EXPECT_STREQ("t_Uart2", t->astSlot[2].caThreadName);  // only the owner is cleared
    EXPECT_EQ(5, t->usSlotCount);

    EXPECT_EQ(2, daemon_proc_register("collector.1", 60));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "availIndex 2"));
    EXPECT_EQ(5, t->usSlotCount);
    EXPECT_EQ(5, daemon_proc_register("collector.2", 60));
    EXPECT_EQ(6, t->usSlotCount);

    // A loop registered again finds its own slot even with a free slot before it.
    ASSERT_EQ(0, daemon_proc_unregister(1));
    EXPECT_EQ(3, daemon_proc_register("t_Uart3", 60));
    shmdt(t);
}

TEST_F(WatchdogTest, NamesAreFormattedAndCut) {
    ASSERT_EQ(0, daemon_init("a_process_name_longer_than_32_characters"));
    struct Case {
        const char *base;
        // Two limits apply. A name built from base and number is cut to 31 characters, so the
        // 32-character base loses its last character and the whole ".12". A name passed directly
        // keeps 32, as the process name and the long loop name further down show.
        int n;
        const char *stored;
    } cases[] = {
        {"collector", 3, "collector.3"},
        {"collector", -1, "collector.-1"},
        {"abcdefghijklmnopqrstuvwxyz012345", 12, "abcdefghijklmnopqrstuvwxyz012345"},  // cut to 31
    };
    PROCESS_DAEMON_ST *t = table();
    for (const auto &c : cases) {
        int idx = daemon_proc_register_ex(c.base, c.n, 60);
        ASSERT_GE(idx, 0) << c.stored;
        std::string want = std::string(c.stored).substr(0, 31);
        EXPECT_EQ(want, t->astSlot[idx].caThreadName);
    }
    EXPECT_STREQ("a_process_name_longer_than_32_ch", t->astSlot[0].caProcessName);

    // A loop name of more than 32 characters is stored cut and still found again.
    const char *longname = "loop_name_that_is_far_longer_than_the_field";
    int idx = daemon_proc_register(longname, 60);
    ASSERT_GE(idx, 0);
    EXPECT_EQ(std::string(longname).substr(0, 32), t->astSlot[idx].caThreadName);
    // The lookup has to compare the cut form. Comparing the full name with the stored 32
    // characters would never match, and each repeated registration would use up another slot.
    EXPECT_EQ(idx, daemon_proc_register(longname, 60));
    shmdt(t);
}

TEST_F(WatchdogTest, FullTableRefusesAndOutOfRangeIndexesAreIgnored) {
    ASSERT_EQ(0, daemon_init("uart"));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(i, daemon_proc_register(("l" + std::to_string(i)).c_str(), 60));
    EXPECT_EQ(-1, daemon_proc_register("one_more", 60));
    EXPECT_TRUE(log_.has(QX_LOG_WARN, "max 256, ProName one_more, lwpid " + std::to_string(my_lwpid())));
    PROCESS_DAEMON_ST *t = table();
    EXPECT_EQ(256, t->usSlotCount);

    std::vector<char> before((char *)t, (char *)t + sizeof(*t));
    // 0xFFFF is -1 after a trip through 16 bits, 256 is the first index past the end, and the
    // negative values would reach in front of the array. The memcmp that follows proves that none
    // of them wrote a byte.
    for (int idx : {0xFFFF, 256, -1, INT32_MIN}) {
        EXPECT_EQ(-1, daemon_proc_active(idx, 60)) << idx;
        EXPECT_EQ(-1, daemon_proc_unregister(idx)) << idx;
    }
    EXPECT_EQ(0, memcmp(before.data(), t, before.size()));
    // The services keep the index in 16 bits: -1 arrives as 0xFFFF.
    uint16_t kept = (uint16_t)daemon_proc_register("one_more", 60);
    EXPECT_EQ(-1, daemon_proc_active(kept, 60));

    // Index 255 is the last valid one, so the range check must not cut it off. A period of 20
    // leaves 20 + 40 = 60 in the slot.
    EXPECT_EQ(0, daemon_proc_active(255, 20));
    EXPECT_EQ(60, t->astSlot[255].usWatchDogSec);
    shmdt(t);
}

TEST_F(WatchdogTest, RestartedProgramReusesItsSlots) {
    // The first run registers three loops and dies without cleaning up.
    int child = fork();
    if (child == 0) {
        if (daemon_init("uart") != 0) _exit(1);
        daemon_proc_register("p_uart", 60);
        daemon_proc_register("t_Uart1", 60);
        daemon_proc_register("t_Uart2", 60);
        _exit(0);
    }
    int status;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(0, daemon_init("monitor"));
    ASSERT_EQ(3, daemon_proc_register("monitor", 180));

    // The next run: its old slots are reduced to the first, which p_uart takes over.
    int rc = in_child([&] {
        // Attaching under a name that already has slots keeps the lowest of them and frees the
        // rest, here 1 and 2, without touching the monitor's slot 3. The kept slot goes on
        // counting down, so a new run that hangs before it registers is still noticed.
        // Registration then takes slot 0 over with the new pid.
        if (daemon_init("uart") != 0) return 1;
        PROCESS_DAEMON_ST *t = table();
        if (t->astSlot[1].caProcessName[0] || t->astSlot[2].caProcessName[0]) return 2;
        if (strcmp(t->astSlot[3].caProcessName, "monitor") != 0) return 3;
        if (daemon_proc_register("p_uart", 60) != 0) return 4;
        if (t->astSlot[0].iPid != getpid() || t->astSlot[0].uiLwpid != my_lwpid()) return 5;
        if (daemon_proc_register("t_Uart2", 60) != 1) return 6;  // lowest free slot
        return t->usSlotCount == 4 ? 0 : 7;
    });
    EXPECT_EQ(0, rc);
}

TEST_F(WatchdogTest, DeinitFreesOnlyThisProcessesSlots) {
    ASSERT_EQ(0, daemon_init("uart"));
    ASSERT_EQ(0, daemon_proc_register("p_uart", 60));
    // The child inherits the parent's attachment and attaches again under its own name before it
    // registers. Its deinit result becomes the exit status. Unlike unregister, which clears only
    // the owner, deinit also wipes the thread name and pid, and the parent's slot 0 must survive
    // it.
    int rc = in_child([&] {
        if (daemon_init("schedule") != 0) return 1;
        if (daemon_proc_register("p_schedule", 60) != 1) return 2;
        if (daemon_proc_register("p_other", 60) != 2) return 3;
        return daemon_deinit();
    });
    ASSERT_EQ(0, rc);
    PROCESS_DAEMON_ST *t = table();
    EXPECT_STREQ("uart", t->astSlot[0].caProcessName);
    for (int i : {1, 2}) {
        EXPECT_EQ(0, t->astSlot[i].caProcessName[0]);
        EXPECT_EQ(0, t->astSlot[i].caThreadName[0]);
        EXPECT_EQ(0, t->astSlot[i].iPid);
    }
    EXPECT_EQ(1, daemon_proc_register("p_next", 60));
    shmdt(t);
}

TEST_F(WatchdogTest, RestartCommandIsCarriedByLaterRegistrationsOnly) {
    ASSERT_EQ(0, daemon_init("uart"));
    ASSERT_EQ(0, daemon_proc_register("before", 60));
    // The 300 characters are more than the field holds, so slot 1 keeps 255 and the closing zero.
    // Slot 0 was filled before the command was set and is not changed afterwards: a program has to
    // set its command before its first registration.
    std::string long_cmd(300, 'x');
    daemon_set_runCmd(long_cmd.c_str());
    ASSERT_EQ(1, daemon_proc_register("after", 60));
    PROCESS_DAEMON_ST *t = table();
    EXPECT_STREQ("", t->astSlot[0].caRunCmd);
    EXPECT_EQ(std::string(255, 'x'), t->astSlot[1].caRunCmd);
    shmdt(t);
}

// ---- several processes ----

TEST_F(WatchdogTest, ConcurrentRegistrationsGetDistinctSlots) {
    ASSERT_EQ(0, daemon_init("supervisor_test"));
    // The pipe is a starting gate. Each child blocks in read until no write end is open anywhere
    // and read returns 0, so the parent's close lets them all go together. Every child must first
    // close its own copy of the write end, or it would keep itself and the others waiting.
    int gate[2];
    ASSERT_EQ(0, pipe(gate));
    std::vector<pid_t> kids;
    for (int k = 0; k < 4; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char c;
            if (read(gate[0], &c, 1) != 0) _exit(9);
            if (daemon_init(("proc" + std::to_string(k)).c_str()) != 0) _exit(1);
            for (int i = 0; i < 20; ++i)
                if (daemon_proc_register(("loop" + std::to_string(i)).c_str(), 60) < 0) _exit(2);
            _exit(0);
        }
        kids.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // all start together
    for (pid_t pid : kids) {
        int status;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    PROCESS_DAEMON_ST *t = table();
    EXPECT_EQ(80, t->usSlotCount);
    // Four processes with 20 loops each need 80 slots. Had two of them picked the same free slot,
    // one name pair would have been overwritten and the set would hold fewer than 80 entries. The
    // semaphore value of 1 shows that each lock was given back once.
    std::set<std::string> seen;
    for (int i = 0; i < 80; ++i) seen.insert(std::string(t->astSlot[i].caProcessName) + ":" + t->astSlot[i].caThreadName);
    EXPECT_EQ(80u, seen.size());
    EXPECT_EQ(1, semctl(sem_id(), 0, GETVAL));
    shmdt(t);
}

TEST_F(WatchdogTest, ProcessesStartingTogetherLeaveOneMutex) {
    for (int round = 0; round < 5; ++round) {
        int rc = in_child([&] {
            // A fresh namespace (or fresh keys) each round, shared by the racers.
            if (unshare(CLONE_NEWIPC) != 0) return 0;
            int gate[2];
            if (pipe(gate) != 0) return 1;
            std::vector<pid_t> kids;
            for (int k = 0; k < 6; ++k) {
                pid_t pid = fork();
                if (pid == 0) {
                    close(gate[1]);
                    char c;
                    if (read(gate[0], &c, 1) != 0) _exit(9);
                    _exit(daemon_init("racer") == 0 ? 0 : 1);
                }
                kids.push_back(pid);
            }
            close(gate[0]);
            close(gate[1]);
            int bad = 0;
            for (pid_t pid : kids) {
                int status;
                waitpid(pid, &status, 0);
                bad += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
            if (bad) return 2;
            // The mutex must end at exactly 1. At 0 the next caller would block for good, and at 2
            // or more two processes could be inside the table at the same time.
            return semctl(sem_id(), 0, GETVAL) == 1 ? 0 : 3;
        });
        EXPECT_EQ(0, rc) << "round " << round;
    }
}

// Another process has created the semaphore but not yet set it up: only it may set the
// value, so the newcomer waits; a creator that never finishes is taken over.
TEST_F(WatchdogTest, NewcomerWaitsForTheSemaphoresCreator) {
    // IPC_EXCL makes the test the creator of the semaphore, and stopping there reproduces the
    // moment between creation and set-up. The value is still 0 and no operation has been done on
    // the set.
    int id = semget(ftok((root_ / "dev").c_str(), 0), 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    int waits = 0;
    g_on_sleep = [&] {
        if (++waits != 3) return;
        semctl(id, 0, SETVAL, 1);
        // Taking and giving back leaves the value at 1 but stamps the set's last-operation time,
        // which SETVAL alone leaves at zero. The creator therefore has to do both steps, and the
        // value must be set first or the take would block.
        struct sembuf op[2] = {{0, -1, 0}, {0, 1, 0}};
        semop(id, op, 2);
    };
    ASSERT_EQ(0, daemon_init("uart"));
    EXPECT_EQ(3, waits);
    EXPECT_EQ((std::vector<unsigned long>{20000, 20000, 20000}), g_sleeps);
    EXPECT_EQ(1, semctl(id, 0, GETVAL));
    EXPECT_EQ(0, daemon_proc_register("p_uart", 60));
    EXPECT_EQ(1, semctl(id, 0, GETVAL));
}

TEST_F(WatchdogTest, SemaphoreOfACreatorThatDiedIsTakenOver) {
    int id = semget(ftok((root_ / "dev").c_str(), 0), 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    ASSERT_EQ(0, daemon_init("uart"));
    // The wait is bounded. At 20 ms a pause, as in the case above, 100 pauses make 2 s, after
    // which the newcomer does the set-up itself. Without the limit one process dying at the wrong
    // moment would keep every later one from starting.
    EXPECT_EQ(100u, g_sleeps.size());
    char line[64];
    snprintf(line, sizeof(line), "semid 0x%x never initialised, taking it over", id);
    EXPECT_TRUE(log_.has(QX_LOG_WARN, line));
    EXPECT_EQ(1, semctl(id, 0, GETVAL));
    EXPECT_EQ(0, daemon_proc_register("p_uart", 60));
}

TEST_F(WatchdogTest, HeartBeatWaitsForTheLockHolder) {
    ASSERT_EQ(0, daemon_init("uart"));
    ASSERT_EQ(0, daemon_proc_register("p_uart", 60));
    // The holder says when it has the lock and, just before it lets it go, that it is
    // letting it go: the heart-beat must come back after that, however the two are
    // scheduled. The holder's pause is the time a heart-beat that did not wait would have
    // to come back in.
    int ready[2], letting_go[2];
    ASSERT_EQ(0, pipe(ready));
    // The read end must not block. If the heart-beat came back too early the pipe would still be
    // empty, and the read then returns -1 and fails the check instead of quietly waiting for the
    // holder.
    ASSERT_EQ(0, pipe2(letting_go, O_NONBLOCK));
    pid_t holder = fork();
    if (holder == 0) {
        if (daemon_semaphore_p(sem_id()) != 0) _exit(1);
        if (write(ready[1], "x", 1) != 1) _exit(2);
        // A real pause, not the hooked one, which would return at once and leave no time in which
        // a heart-beat that ignores the lock could be caught.
        usleep(300000);
        if (write(letting_go[1], "x", 1) != 1) _exit(3);
        daemon_semaphore_v(sem_id());
        _exit(0);
    }
    char c;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    EXPECT_EQ(0, daemon_proc_active(0, 10));
    EXPECT_EQ(1, read(letting_go[0], &c, 1)) << "the heart-beat came back while the holder still had the lock";
    for (int fd : {ready[0], ready[1], letting_go[0], letting_go[1]}) close(fd);
    int status;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    PROCESS_DAEMON_ST *t = table();
    EXPECT_EQ(50, t->astSlot[0].usWatchDogSec);
    shmdt(t);
}

TEST_F(WatchdogTest, LockOfADeadProcessIsReleased) {
    ASSERT_EQ(0, daemon_init("uart"));
    ASSERT_EQ(0, daemon_proc_register("p_uart", 60));
    // The kernel takes back a dead process's semaphore operation only if it was made with
    // SEM_UNDO. Without that the value would stay 0 and the heart-beat below would hang.
    EXPECT_EQ(0, in_child([&] { return daemon_semaphore_p(sem_id()) == 0 ? 0 : 1; }));  // dies holding it
    EXPECT_EQ(1, semctl(sem_id(), 0, GETVAL));
    EXPECT_EQ(0, daemon_proc_active(0, 60));
}

TEST_F(WatchdogTest, SemaphoreCallsRefuseANegativeId) {
    EXPECT_EQ(-1, daemon_semaphore_p(-1));
    EXPECT_EQ(-1, daemon_semaphore_v(-1));
    EXPECT_EQ(-1, daemon_set_semvalue(-1, 1));
    // A removed set: the failure is logged and reported.
    int id = semget(IPC_PRIVATE, 1, 0600);
    ASSERT_GE(id, 0);
    ASSERT_EQ(0, daemon_set_semvalue(id, 1));
    ASSERT_EQ(0, semctl(id, 0, IPC_RMID));
    EXPECT_EQ(-1, daemon_semaphore_p(id));
    bool warned = false;
    for (auto &r : log_.records()) warned |= r.level == QX_LOG_WARN && r.msg.rfind("semop failed, ", 0) == 0;
    EXPECT_TRUE(warned);
}


// ================= supervision =================

// A table with slots set up directly, as the supervisor finds it.
class SupervisorTest : public WatchdogTest {
protected:
    // Attaching as "daemon" makes this process the supervisor, so no renice is issued. The mapping
    // can be taken only once the attach has created the table. Commands and log capture are then
    // restarted, so that lines from the set-up cannot satisfy or spoil a test's expectations.
    void SetUp() override {
        WatchdogTest::SetUp();
        ASSERT_EQ(0, daemon_init("daemon"));
        t_ = table();
        ASSERT_NE(nullptr, t_);
        g_commands.clear();
        log_.records();
        zlog_capture_stop();
        zlog_capture_start();
    }
    void TearDown() override {
        if (t_) shmdt(t_);
        WatchdogTest::TearDown();
    }
    // Writes the slot directly, without lock or registration, so the countdown is stored as given
    // and not raised by 40. The thread id is the pid plus 1 so that mixing the two up shows in the
    // log text. The slot count is raised to cover the index and never lowered.
    PROCESS_SLOT_ST &slot(int i, const char *proc, const char *thread, int pid, int countdown, const char *cmd = "") {
        PROCESS_SLOT_ST &s = t_->astSlot[i];
        snprintf(s.caProcessName, sizeof(s.caProcessName), "%s", proc);
        snprintf(s.caThreadName, sizeof(s.caThreadName), "%s", thread);
        snprintf(s.caRunCmd, sizeof(s.caRunCmd), "%s", cmd);
        s.iPid = pid;
        s.uiLwpid = pid + 1;
        s.usWatchDogSec = (uint16_t)countdown;
        if (t_->usSlotCount <= i) t_->usSlotCount = (uint16_t)(i + 1);
        return s;
    }
    // The usage line is left out because it goes along with failure reports and has checks of its
    // own. Tests can then compare the remaining error lines as a complete list.
    std::vector<std::string> errors() {
        std::vector<std::string> out;
        for (auto &r : zlog_capture_peek())
            if (r.level == QX_LOG_ERROR && r.msg.rfind("CPUUsage=", 0) != 0) out.push_back(r.msg);
        return out;
    }
    std::string bin() { return root_.path() + "/home/root/bin"; }
    PROCESS_DAEMON_ST *t_ = nullptr;
};

TEST_F(SupervisorTest, CountdownReportsTimeoutThenRestartFail) {
    g_ps_output = "garbage\n2\n";  // the first number above 0 counts
    // The slot is registered under the name "uart", then the process attaches as the supervisor
    // again, so one process plays both parts with a real pid and thread id.
    ASSERT_EQ(0, daemon_init("uart"));
    ASSERT_EQ(0, daemon_proc_register("p_uart", 60));
    ASSERT_EQ(0, daemon_init("daemon"));
    std::string pid = std::to_string(getpid()), lw = std::to_string(my_lwpid());
    zlog_capture_stop();
    zlog_capture_start();
    // The slot starts at 100. After 59 passes it is at 41 with nothing reported and ps not called.
    // The 60th pass reaches 40, counts the processes and returns 1. Another 39 passes lead to 1,
    // and the 40th reaches 0 and reports the failed restart.
    for (int pass = 1; pass < 60; ++pass) ASSERT_EQ(0, daemon_proc_check(0)) << pass;
    EXPECT_EQ(41, t_->astSlot[0].usWatchDogSec);
    EXPECT_TRUE(errors().empty());
    EXPECT_TRUE(g_pipes.empty());
    EXPECT_EQ(1, daemon_proc_check(0));
    EXPECT_EQ(std::vector<std::string>{"[0] uart:p_uart pid " + pid + ":" + lw + " Timeout ! 2\n\n"}, errors());
    EXPECT_EQ(std::vector<std::string>{"ps aux | grep 'uart' | grep -v 'grep' | wc -l "}, g_pipes);
    for (int pass = 1; pass < 40; ++pass) ASSERT_EQ(0, daemon_proc_check(0));
    EXPECT_EQ(1, t_->astSlot[0].usWatchDogSec);
    g_ps_output = "0\n";
    EXPECT_EQ(1, daemon_proc_check(0));
    EXPECT_EQ("[0] uart:p_uart restart Fail !!! 0\n\n", errors().back());
    EXPECT_EQ(0, daemon_proc_check(0));  // stays at 0, reported once
    EXPECT_EQ(0, t_->astSlot[0].usWatchDogSec);
}

TEST_F(SupervisorTest, FailLineAndItsWebFrontEndException) {
    struct Case {
        const char *proc;
        bool flag_file;
        bool fail_line;
    } cases[] = {{"uart", false, true}, {"uart", true, true}, {"arm_webkit", false, true}, {"arm_webkit", true, false}};
    for (const auto &c : cases) {
        std::string flag = root_.path() + "/tmp/webkit_restart";
        if (c.flag_file)
            write_file(flag, "");
        else
            unlink(flag.c_str());
        // A countdown of 41 reaches 40 in a single pass. With the process count at "0" the line
        // says Fail, where a count above 0 says Timeout. The flag file silences the line for
        // arm_webkit alone, and the pass still returns 1, so the failure is not lost to the
        // caller.
        slot(0, c.proc, "main", 77, 41);
        zlog_capture_stop();
        zlog_capture_start();
        EXPECT_EQ(1, daemon_proc_check(0)) << c.proc;  // counted either way
        std::vector<std::string> want;
        if (c.fail_line) want.push_back(std::string("[0] ") + c.proc + ":main pid 77:78 Fail ! 0\n\n");
        EXPECT_EQ(want, errors()) << c.proc << " flag " << c.flag_file;
    }
}

TEST_F(SupervisorTest, CheckSkipsFreeAndUnwatchedSlotsAndPrintsAtLevel2) {
    slot(0, "uart", "p_uart", 10, 0xFFFF);
    slot(1, "", "gone", 11, 50);
    slot(2, "schedule", "p_schedule", 12, 50);
    EXPECT_EQ(0, daemon_proc_check(2));
    EXPECT_EQ(0xFFFF, t_->astSlot[0].usWatchDogSec);
    EXPECT_EQ(50, t_->astSlot[1].usWatchDogSec);
    EXPECT_EQ(49, t_->astSlot[2].usWatchDogSec);
    std::vector<std::string> debug;
    for (auto &r : zlog_capture_peek())
        if (r.level == QX_LOG_DEBUG) debug.push_back(r.msg);
    // The printed value is the one before the pass takes its step: the line shows 50 while the
    // slot already holds 49.
    EXPECT_EQ(std::vector<std::string>{"[2] proc schedule:p_schedule, lwpid 13, WatchDogSec 50"}, debug);

    // A period so large that the countdown wraps to 0xFFFF leaves the slot unwatched.
    ASSERT_EQ(0, daemon_proc_active(2, 65535 - 40));
    EXPECT_EQ(0xFFFF, t_->astSlot[2].usWatchDogSec);
}

TEST_F(SupervisorTest, RestartByCommandKillsThePidAndRunsTheCommand) {
    slot(0, "uart", "p_uart", 1234, 40, "/etc/init.d/uart start");
    slot(1, "uart", "t_Uart1", 1234, 90);
    slot(2, "uart", "t_Uart2", 1234, 90);
    slot(3, "schedule", "p_schedule", 99, 90);
    // Restart acts on slots standing at 40. The old process is killed before the command starts
    // the new one, and a 5 s pause follows. Slot 0 keeps its name and its 40, so the countdown
    // goes on and reaches 0 if the new process never registers.
    EXPECT_EQ(1, daemon_proc_restart(0));
    EXPECT_EQ((std::vector<std::string>{"kill -9 1234", "/etc/init.d/uart start"}), g_commands);
    EXPECT_EQ(std::vector<unsigned long>{5000000}, g_sleeps);
    EXPECT_TRUE(log_.has(QX_LOG_WARN, "last pid 1234, restart proc /etc/init.d/uart start"));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "[0]  caProcessName uart caThreadName p_uart failed!"));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "1"));
    // The restarted process registers its loops again: its other slots are freed.
    EXPECT_STREQ("uart", t_->astSlot[0].caProcessName);
    EXPECT_EQ(40, t_->astSlot[0].usWatchDogSec);
    EXPECT_EQ(0, t_->astSlot[1].caProcessName[0]);
    EXPECT_EQ(0, t_->astSlot[2].caThreadName[0]);
    EXPECT_STREQ("schedule", t_->astSlot[3].caProcessName);

    // Without a pid the command still runs.
    g_commands.clear();
    // With pid 0 the kill must be left out, since "kill -9 0" would hit every process in the
    // caller's own process group. The start command does not depend on it and still runs.
    slot(0, "uart", "p_uart", 0, 40, "/etc/init.d/uart start");
    EXPECT_EQ(1, daemon_proc_restart(0));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "pid 0"));
    EXPECT_EQ(std::vector<std::string>{"/etc/init.d/uart start"}, g_commands);
}

// Without a stored command the process is ended by name, 3 s pass, and it is started from the
// program directory, with 5 s to follow. tav_factory_cgi goes through spawn-fcgi instead. A name
// with shell characters runs nothing and pauses for nothing, yet still counts as a failed slot in
// the result.
TEST_F(SupervisorTest, RestartByNameUsesTheProgramDirectory) {
    struct Case {
        const char *proc;
        std::vector<std::string> commands;  // after the root prefix is filled in
    } cases[] = {
        {"uart", {"killall -9 uart", "cd " + bin() + " && ./uart &"}},
        {"tav_factory_cgi",
         {"killall -9 tav_factory_cgi",
          bin() + "/spawn-fcgi -a 127.0.0.1 -p 8088 -f " + bin() + "/tav_factory_cgi"}},
        {"ua;reboot", {}},        // never reaches a shell
        {"$(reboot)", {}},
        {"a b", {}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(0, daemon_init("daemon"));  // a fresh failure ring: no reboot rule here
        g_commands.clear();
        g_sleeps.clear();
        zlog_capture_stop();
        zlog_capture_start();
        slot(0, c.proc, "main", 55, 40);
        EXPECT_EQ(1, daemon_proc_restart(0)) << c.proc;
        EXPECT_EQ(c.commands, g_commands) << c.proc;
        if (!c.commands.empty()) {
            EXPECT_EQ((std::vector<unsigned long>{3000000, 5000000}), g_sleeps);
            EXPECT_TRUE(log_.has(QX_LOG_WARN, std::string("restart proc ") + c.proc));
            EXPECT_TRUE(log_.has(QX_LOG_INFO, "--------> " + c.commands[1]));
        } else {
            EXPECT_TRUE(log_.has(QX_LOG_ERROR, std::string("process name refused for a shell command: ") + c.proc));
        }
    }
    // Nor does a refused name reach ps.
    g_pipes.clear();
    // A refused name counts as 0 running processes, the same answer as for a process that is gone,
    // and no pipe is opened.
    EXPECT_EQ(0, daemon_detect_process("x';reboot;'"));
    EXPECT_EQ(0, daemon_detect_process(""));
    EXPECT_TRUE(g_pipes.empty());
}

TEST_F(SupervisorTest, FiveFailuresWithinTheWindowRebootTheUnit) {
    struct Case {
        uint64_t step_ms;  // between two failures
        int no_reboot;
        bool reboots;
        int result;
    } cases[] = {
        {10000, 0, true, -1},     // fifth failure 40 s after the first
        {75000, 0, true, -1},     // exactly 300 s
        {76000, 0, false, 1},     // 304 s
        {10000, 1, false, 1},     // rule met but reboot suppressed: restart goes on
    };
    for (const auto &c : cases) {
        ASSERT_EQ(0, daemon_init("daemon"));  // clears the failure ring
        g_clock_ms = 1000;
        // Four failures fill the ring and the fifth is judged against the first, four steps
        // earlier. With 75000 ms that is 300000 ms, which still counts as within the window, while
        // 76000 gives 304000 and does not. At 10000 the logged line reads 1000 -> 41000.
        for (int n = 0; n < 4; ++n) {
            slot(0, "uart", "p_uart", 7, 40, "true");
            ASSERT_EQ(1, daemon_proc_restart(0));
            g_clock_ms += c.step_ms;
        }
        g_commands.clear();
        g_sleeps.clear();
        zlog_capture_stop();
        zlog_capture_start();
        slot(0, "uart", "p_uart", 7, 40, "true");
        EXPECT_EQ(c.result, daemon_proc_restart(c.no_reboot)) << c.step_ms;
        std::string line = "!!!!! reboot, 1000 -> " + std::to_string(1000 + 4 * c.step_ms);
        // The line is logged whenever the rule is met, even with the reboot suppressed, so the log
        // shows what would have happened. In that case kill and command still run; with a real
        // reboot neither does.
        bool rule = c.step_ms * 4 <= 300000;
        EXPECT_EQ(rule, log_.has(QX_LOG_ERROR, line)) << c.step_ms;
        if (c.reboots) {
            EXPECT_EQ((std::vector<std::string>{"sync", "reboot"}), g_commands);
            // The CPU sample of the usage line, then the pause before the reboot.
            EXPECT_EQ((std::vector<unsigned long>{3000000, 3000000}), g_sleeps);
        } else {
            EXPECT_EQ((std::vector<std::string>{"kill -9 7", "true"}), g_commands);
        }
        // The lock is free again either way.
        EXPECT_EQ(1, semctl(sem_id(), 0, GETVAL));
    }
}

TEST_F(SupervisorTest, RestartedProcessThatNeverReturnsRebootsTheUnit) {
    slot(0, "uart", "p_uart", 7, 0);
    slot(1, "schedule", "p_schedule", 8, 0);
    // A slot at 0 has already had its restart and is not restarted again. With the reboot
    // suppressed the call only logs and returns 0.
    EXPECT_EQ(0, daemon_proc_restart(1));
    EXPECT_TRUE(g_commands.empty());
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "[0] restart caProcessName uart caThreadName p_uart failed!"));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "!!!!! reboot ...\n\n\n\n\n"));

    g_commands.clear();
    EXPECT_EQ(-1, daemon_proc_restart(0));
    // The recorded reboot returns, so the loop goes on to the second slot at 0 and asks for a
    // reboot again: two dead slots give two pairs of commands. The lock must be free afterwards
    // all the same.
    EXPECT_EQ((std::vector<std::string>{"sync", "reboot", "sync", "reboot"}), g_commands);
    EXPECT_EQ(1, semctl(sem_id(), 0, GETVAL));
}

TEST_F(SupervisorTest, EmptyOrDetachedTablesDoNothing) {
    EXPECT_EQ(0, daemon_proc_restart(0));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "0"));
    EXPECT_EQ(0, daemon_proc_check(2));
    EXPECT_TRUE(g_commands.empty());
}

TEST_F(SupervisorTest, RestartAppsRequestRunsTheScriptOnce) {
    slot(0, "uart", "p_uart", 7, 41);
    // The request is only written into the table; the supervisor's next pass carries it out. That
    // pass also counts the slot from 41 to 40, hence its result of 1. It clears the request as
    // well, or the script would run again on every pass.
    EXPECT_EQ(0, daemon_restart_apps("configuration changed"));
    EXPECT_EQ(DAEMON_REQ_RESTART_APPS, t_->iRequest);
    EXPECT_TRUE(g_commands.empty());
    EXPECT_EQ(1, daemon_proc_check(0));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "app restart configuration changed !!!\n\n"));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "CPUUsage=0.000%,MEMUsage=50.00% "));
    EXPECT_EQ(DAEMON_REQ_NONE, t_->iRequest);
    EXPECT_EQ(std::vector<std::string>{root_.path() + "/home/root/scripts/restartapp.sh"}, g_commands);
    EXPECT_EQ(0, daemon_proc_check(0));
    EXPECT_EQ(1u, g_commands.size());
}

TEST_F(SupervisorTest, RebootRebootsAtOnceAndAgainFromTheCheck) {
    std::string reason(300, 'r');
    // The caller reboots at once and also leaves the request in the table, so the supervisor tries
    // again if the first attempt did not take effect. The log gets all 300 characters of the
    // reason, but the table keeps 255 and a zero, which is why the second log line is shorter.
    EXPECT_EQ(0, daemon_reboot(reason.c_str()));
    EXPECT_EQ((std::vector<std::string>{"sync", "reboot"}), g_commands);
    EXPECT_EQ(DAEMON_REQ_REBOOT, t_->iRequest);
    EXPECT_EQ(std::string(255, 'r'), t_->caReason);
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, reason));

    g_commands.clear();
    EXPECT_EQ(-1, daemon_proc_check(0));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "app reboot " + std::string(255, 'r') + " !!!\n\n"));
    EXPECT_EQ((std::vector<std::string>{"sync", "reboot"}), g_commands);
    EXPECT_EQ(DAEMON_REQ_NONE, t_->iRequest);
    EXPECT_EQ(1, semctl(sem_id(), 0, GETVAL));

    // A reason text without its zero byte is read only up to the field's end.
    memset(t_->caReason, 'z', sizeof(t_->caReason));
    t_->iRequest = DAEMON_REQ_RESTART_APPS;
    EXPECT_EQ(0, daemon_proc_check(0));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "app restart " + std::string(255, 'z') + " !!!\n\n"));
}

TEST_F(SupervisorTest, FailedPrintRearmsDeadSlots) {
    slot(0, "uart", "p_uart", 7, 40);
    slot(1, "schedule", "p_schedule", 8, 0);
    slot(2, "monitor", "monitor", 9, 100);
    EXPECT_EQ(0, daemon_proc_failed_print());
    EXPECT_TRUE(log_.has(QX_LOG_WARN, "failed! [0] proc uart:p_uart"));
    EXPECT_TRUE(log_.has(QX_LOG_WARN, "failed!!! [1] proc schedule:p_schedule"));
    // A slot at 0 is set to 255, which starts its countdown afresh, while the one at 40 is only
    // reported and the one at 100 is passed over. The call logs and rearms but runs no command.
    EXPECT_EQ(255, t_->astSlot[1].usWatchDogSec);
    EXPECT_EQ(40, t_->astSlot[0].usWatchDogSec);
    EXPECT_TRUE(g_commands.empty());

    EXPECT_EQ(0, daemon_proc_print());
    EXPECT_TRUE(log_.has(QX_LOG_DEBUG, "[  2] proc monitor,\tmonitor, pid 9, lwpid 10, WatchDogSec 100"));
}

// ================= process helpers =================

TEST_F(WatchdogTest, SystemRetriesOnceAfterHalfASecond) {
    struct Case {
        std::vector<int> statuses;
        int runs, warns, result;
    } cases[] = {{{0}, 1, 0, 0}, {{256, 0}, 2, 1, 0}, {{256, 512}, 2, 2, 512}};
    for (const auto &c : cases) {
        size_t n = 0;
        g_commands.clear();
        g_sleeps.clear();
        // The function keeps references to the counter and the case, so it is valid only within
        // this round. The next SetUp drops it before any command runs. The index stops at the last
        // status, should the library call more often than the case lists.
        g_command_status = [&](const std::string &) { return c.statuses[std::min(n++, c.statuses.size() - 1)]; };
        zlog_capture_stop();
        zlog_capture_start();
        EXPECT_EQ(c.result, daemon_system("some command"));
        EXPECT_EQ((size_t)c.runs, g_commands.size());
        int warns = 0;
        for (auto &r : log_.records())
            warns += r.level == QX_LOG_WARN && r.msg.rfind("ret ", 0) == 0 && r.msg.find(", some command") != std::string::npos;
        EXPECT_EQ(c.warns, warns);
        EXPECT_EQ(c.runs == 2 ? std::vector<unsigned long>{500000} : std::vector<unsigned long>{}, g_sleeps);
    }
}

TEST_F(WatchdogTest, SystemSeesTheStatusEvenWhenChildrenAreIgnored) {
    g_stWdHooks = {};  // a real shell running a harmless command
    struct sigaction ign = {}, old = {};
    // While SIGCHLD is ignored the kernel discards a child's exit status and waiting for it fails.
    // The library has to put the default handling in place for the run and the caller's setting
    // back afterwards, which the later query of the handler checks.
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGCHLD, &ign, &old));
    EXPECT_EQ(0, daemon_system("exit 0"));
    int st = daemon_system("exit 3");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3);
    struct sigaction now = {};
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(SIG_IGN, now.sa_handler);
    sigaction(SIGCHLD, &old, nullptr);
}

volatile sig_atomic_t g_interrupted = 0;
void on_interrupt(int) { g_interrupted = 1; }

// A command run by a service's start must not take the service's stop away: an interrupt
// sent to the caller while the command runs reaches the caller's own handler.
TEST_F(WatchdogTest, SystemLeavesTheCallersInterruptHandlingInPlace) {
    g_stWdHooks = {};  // a real shell
    struct sigaction sa = {}, old = {};
    sa.sa_handler = on_interrupt;
    sa.sa_flags = SA_RESTART;
    ASSERT_EQ(0, sigaction(SIGINT, &sa, &old));
    g_interrupted = 0;
    // The shell's parent is the test process, so the command interrupts its own caller. The short
    // sleep keeps the command running while the signal is handled. The C library's system()
    // ignores SIGINT in the caller during that time, and the handler would then never run.
    EXPECT_EQ(0, daemon_system("kill -INT $PPID && sleep 0.2"));
    EXPECT_EQ(1, g_interrupted);
    struct sigaction now = {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(on_interrupt, now.sa_handler);
    sigaction(SIGINT, &old, nullptr);
}

void on_alarm(int) {}

TEST_F(WatchdogTest, UsleepSleepsTheWholeTimeThroughSignals) {
    struct sigaction sa = {};
    sa.sa_handler = on_alarm;  // no SA_RESTART: nanosleep is interrupted
    sigaction(SIGALRM, &sa, nullptr);
    // The timer fires every 20 ms, about 60 times during the 1.2 s, so a sleep that did not go on
    // with the remaining time would end after the first tick. The length is above one second
    // because nanosleep wants whole seconds kept apart from the nanoseconds.
    struct itimerval it = {};
    it.it_interval.tv_usec = 20000;
    it.it_value.tv_usec = 20000;
    setitimer(ITIMER_REAL, &it, nullptr);
    auto start = std::chrono::steady_clock::now();
    daemon_usleep(1200000);
    auto slept = std::chrono::steady_clock::now() - start;
    it = {};
    setitimer(ITIMER_REAL, &it, nullptr);
    EXPECT_GE(slept, std::chrono::milliseconds(1200));
    EXPECT_LT(slept, std::chrono::milliseconds(3000));
}

TEST_F(WatchdogTest, RebootRunsSyncThenReboot) {
    // sync fails with 256 each time, so it is run twice, and the reboot follows regardless. A file
    // system that cannot be flushed must not keep the unit from restarting.
    g_command_status = [](const std::string &cmd) { return cmd == "reboot" ? 0 : 256; };
    EXPECT_EQ(0, daemon_os_reboot());
    EXPECT_EQ((std::vector<std::string>{"sync", "sync", "reboot"}), g_commands);
}

// ================= usage figures =================

TEST_F(WatchdogTest, CpuUsageOverTheSampleWindow) {
    struct Case {
        const char *later;
        const char *text;
    } cases[] = {
        {"cpu  200 0 200 1500 100 0 0 0 0 0\n", "20.000%"},   // busy +200 of total +1000
        {kStat, "0.000%"},                                   // identical samples
        {"cpu 100 0 100 600 100\n", "0.000%"},               // total went back
        {"cpu  100   50    100   \t700 100 0 0 0 0 0\n", "100.000%"},  // runs of blanks
    };
    for (const auto &c : cases) {
        write_file(root_ / "proc/stat", kStat);
        g_sleeps.clear();
        // Replaces the file during the 3 s pause, between the first and second sample. In the last
        // case busy goes from 200 to 250 and total from 1000 to 1050, so all 50 new ticks are
        // busy. In the third, total drops to 900, and a negative difference gives zero.
        g_on_sleep = [&] { write_file(root_ / "proc/stat", c.later); };
        EXPECT_STREQ(c.text, get_CPUUsage()) << c.later;
        EXPECT_EQ(std::vector<unsigned long>{3000000}, g_sleeps);
    }
    g_on_sleep = nullptr;

    CPU_COUNTERS_ST pair = {7, 7};
    write_file(root_ / "proc/stat", "cpu  1 2 3 4 5 6 7 8 9 10\n");
    ASSERT_EQ(0, read_cpu_counters(&pair));
    EXPECT_EQ(55u, pair.ullTotal);
    EXPECT_EQ(6u, pair.ullBusy);
    // Total comes first in the pair, then busy: 200 busy out of 1000 ticks is 20 percent. With the
    // samples swapped both differences are negative, and the result is 0 rather than a false 20.
    CPU_COUNTERS_ST a = {1000, 100}, b = {2000, 300};
    EXPECT_FLOAT_EQ(20.0f, cpu_usage_calc(&a, &b));
    EXPECT_FLOAT_EQ(0.0f, cpu_usage_calc(&b, &a));
}

TEST_F(WatchdogTest, CpuUsageOfAnUnreadableStatIsZero) {
    write_file(root_ / "proc/stat", "");
    CPU_COUNTERS_ST pair = {5, 5};
    // An empty file and a missing one both return -1 but log different lines. After the failed
    // open the counters are zero and not the 5 put in before, so a caller never works on stale
    // values.
    EXPECT_EQ(-1, read_cpu_counters(&pair));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "error: invalid cpu counters in /proc/stat"));
    unlink((root_ / "proc/stat").c_str());
    EXPECT_EQ(-1, read_cpu_counters(&pair));
    EXPECT_EQ(0u, pair.ullTotal);
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "error: can't read the /proc/stat"));
    EXPECT_STREQ("0.000%", get_CPUUsage());
}

TEST_F(WatchdogTest, MemoryUsageFromMeminfo) {
    EXPECT_STREQ("50.00%", get_MEMUsage());
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "Total 1000  free 500"));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "mem 50.00%"));

    // Unreadable file or a zero total: the previous text stays.
    write_file(root_ / "proc/meminfo", "MemTotal: 0 kB\nMemFree: 0 kB\n");
    EXPECT_STREQ("50.00%", get_MEMUsage());
    unlink((root_ / "proc/meminfo").c_str());
    EXPECT_STREQ("50.00%", get_MEMUsage());
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "open failed!"));

    // Lines that are not numbers leave their value at zero.
    write_file(root_ / "proc/meminfo", "MemTotal: 400 kB\nnonsense\n\nBuffers: 100 kB\n");
    // Only the total of 400 and the buffers of 100 can be read, so 300 of 400 are in use. Missing
    // values count as zero and do not carry over from an earlier call.
    EXPECT_STREQ("75.00%", get_MEMUsage());

    // Each thread has texts of its own; a new thread's memory text starts empty.
    std::string other;
    std::thread th([&] { other = get_MEMUsage(); other += "|" + std::string(get_MEMUsage() == nullptr ? "" : "x"); });
    th.join();
    unlink((root_ / "proc/meminfo").c_str());
    char *mine = get_MEMUsage();
    std::string empty_first;
    // The memory file is already gone, so the new thread gets its own untouched text. The text is
    // copied into a string before the thread ends, because the thread's buffer goes with it. The
    // comparison with the main thread's pointer shows that the two buffers are separate.
    std::thread th2([&] { empty_first = get_MEMUsage(); EXPECT_NE(mine, get_MEMUsage()); });
    th2.join();
    EXPECT_EQ("", empty_first);
    EXPECT_STREQ("75.00%", mine);
}

TEST_F(WatchdogTest, RunTimeStartsAtZero) {
    int rc = in_child([] {
        // The first call sets the zero point, so this has to be a process in which nobody has
        // asked before. The upper limit of 2000 ms leaves room for a slow host after a pause of 30
        // ms.
        if (daemon_get_run_time_ms() != 0) return 1;
        uint64_t mono = daemon_get_monotonic_time_ms();
        usleep(30000);
        uint64_t run = daemon_get_run_time_ms();
        if (run < 30 || run > 2000) return 2;
        return daemon_get_monotonic_time_ms() - mono >= 30 ? 0 : 3;
    });
    EXPECT_EQ(0, rc);
}

// ================= crash report =================

struct CrashResult {
    int status;
    std::string out;
};

// Output is redirected before the handler is armed, so its first line is caught too. It is flushed
// because stdout into a pipe is buffered and death by a signal does not write it out. Core files
// are switched off. If the crash returns, the plain exit tells the caller that no signal came.
CrashResult crash_child(const char *name, const std::function<void()> &crash) {
    int out[2];
    if (pipe(out) != 0) return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        daemon_signal_deal_ex(name);
        fflush(stdout);
        crash();
        _exit(0);
    }
    // The parent has to give up its write end, or read would never reach the end of the output.
    // Everything is read before waitpid, since a child writing more than the pipe holds would
    // otherwise block while the parent waits for it.
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof(buf))) > 0) text.append(buf, (size_t)n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {status, text};
}

// A closing newline adds no empty last line, and a last line without one is still kept: "a\nb" and
// "a\nb\n" both give two lines. Empty lines in the middle are counted, which the frame arithmetic
// relies on.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TEST_F(WatchdogTest, CrashWritesTheReportAndEndsWithTheSignal) {
    qxtest::make_dirs(root_ / "home/root/log");
    struct Case {
        int signo;
        std::function<void()> crash;
    } cases[] = {
        {SIGSEGV, [] { raise(SIGSEGV); }},
        {SIGABRT, [] { abort(); }},
    };
    for (const auto &c : cases) {
        std::string report = root_ / "home/root/log/uart.bt";
        write_file(report, "old report that must be replaced\n");
        CrashResult r = crash_child("uart", c.crash);
        ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
        EXPECT_EQ(c.signo, WTERMSIG(r.status));
        std::vector<std::string> lines = lines_of(read_file(report));
        ASSERT_GE(lines.size(), 3u);
        int frames = 0;
        ASSERT_EQ(1, sscanf(lines[0].c_str(), "Obtained %d stack frames.nm", &frames)) << lines[0];
        // sscanf returns 1 as soon as the number is converted, whatever text follows, so the whole
        // line is compared as well. The report has one line per frame plus this heading and the
        // signal line: 12 frames make 14 lines, none of them left from the old report.
        EXPECT_EQ("Obtained " + std::to_string(frames) + " stack frames.nm", lines[0]);
        EXPECT_GE(frames, 1);
        EXPECT_LE(frames, 30);
        EXPECT_EQ((size_t)frames + 2, lines.size());
        EXPECT_EQ("received signal " + std::to_string(c.signo) + " !!!", lines.back());
        EXPECT_EQ(0u, r.out.find("program name: uart\n" + lines[0] + "\n")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(lines.back()));
    }
}

TEST_F(WatchdogTest, CrashWithoutLogDirectoryOrNameStillEndsWithTheSignal) {
    // No log directory was made here, so the report file cannot be created. The report must still
    // go to standard output and the process must still die by the signal, so that its parent sees
    // the real cause.
    CrashResult r = crash_child("uart", [] { raise(SIGSEGV); });
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGSEGV);
    EXPECT_FALSE(qxtest::file_exists(root_ / "home/root/log/uart.bt"));
    EXPECT_NE(std::string::npos, r.out.find("received signal 11 !!!\n"));

    // No name: nothing is armed, the default action ends the process. (SIGABRT, because a
    // sanitizer build would catch an unarmed SIGSEGV itself.)
    r = crash_child("", [] { raise(SIGABRT); });
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGABRT);
    EXPECT_EQ("program name is null\n", r.out);
}

// ================= the shared library =================

TEST(WatchdogLibrary, ExportsTheInterfaceAndHidesTheHooks) {
    const char *build = getenv("QX730_BUILD_DIR");
    ASSERT_NE(nullptr, build);
    std::string path = std::string(build) + "/support/watchdog/libwatchdog.so";
    // RTLD_NOW resolves every function at load time, so an undefined one fails here and not at its
    // first call. RTLD_LOCAL keeps the library's symbols away from the test program's own.
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    const char *names[] = {"daemon_init", "daemon_deinit", "daemon_set_runCmd", "daemon_proc_register",
                           "daemon_proc_register_ex", "daemon_proc_unregister", "daemon_proc_active",
                           "daemon_set_semvalue", "daemon_semaphore_p", "daemon_semaphore_v", "daemon_system",
                           "daemon_usleep", "daemon_proc_check", "daemon_proc_restart", "daemon_proc_failed_print",
                           "daemon_proc_print", "daemon_detect_process", "daemon_os_reboot", "daemon_reboot",
                           "daemon_restart_apps", "read_cpu_counters", "cpu_usage_calc", "cpu_usage", "get_CPUUsage",
                           "get_MEMUsage", "daemon_get_monotonic_time_ms", "daemon_get_run_time_ms",
                           "daemon_signal_deal_ex", "daomon_signal_deal"};
    // The names are looked up exactly as spelled, so these functions need C linkage; under a C++
    // mangled name they would not be found. Renaming or dropping one breaks programs that are
    // already linked against it.
    for (const char *name : names) EXPECT_NE(nullptr, dlsym(lib, name)) << name;
    for (const char *hidden : {"g_stWdHooks", "wd_sleep_us", "wd_run_command", "_ZN12_GLOBAL__N_19s_iSemIdE"})
        EXPECT_EQ(nullptr, dlsym(lib, hidden)) << hidden;
    dlclose(lib);
}

}  // namespace
