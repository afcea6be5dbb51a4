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
#include "testkit.h"
#include "watchdog_hooks.h"

namespace {

using qxtest::read_file;
using qxtest::write_file;

// ---- recorders behind the library's hooks ----
std::vector<std::string> g_commands;
std::function<int(const std::string &)> g_command_status;  // status per command; null = 0
std::vector<unsigned long> g_sleeps;
std::function<void()> g_on_sleep;
std::string g_ps_output = "0\n";
std::vector<std::string> g_pipes;
uint64_t g_clock_ms = 0;

int record_command(const char *cmd) {
    g_commands.push_back(cmd);
    return g_command_status ? g_command_status(cmd) : 0;
}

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

const char *kStat = "cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4\n";
const char *kMeminfo =
    "MemTotal:        1000 kB\nMemFree:          200 kB\nMemAvailable:     999 kB\n"
    "Buffers:          100 kB\nCached:           200 kB\nSwapCached:        0 kB\n";

// Every case runs in a private IPC namespace (or, where that is refused, under keys of a
// private directory) with the unit's file tree under a temporary root.
class WatchdogTest : public ::testing::Test {
protected:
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
        g_stWdHooks = {record_command, fake_pipe, close_fake_pipe, record_sleep, fake_clock};
        daemon_set_runCmd("");
    }
    void TearDown() override {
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
        int id = shmget(ftok((root_ / "dev").c_str(), 'b'), sizeof(PROCESS_DAEMON_ST), 0);
        if (id < 0) return nullptr;
        void *p = shmat(id, nullptr, 0);
        return p == (void *)-1 ? nullptr : (PROCESS_DAEMON_ST *)p;
    }
    int sem_id() { return semget(ftok((root_ / "dev").c_str(), 0), 0, 0); }

    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::TestLog log_{&zlog_cat};
    bool private_ipc_ = false;
};

uint32_t my_lwpid() { return (uint32_t)syscall(SYS_gettid); }

// Runs `body` in a child and returns its exit status (the child's own failures show as
// a non-zero status).
int in_child(const std::function<int()> &body) {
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
    EXPECT_EQ((size_t)85260, ds.shm_segsz);
    struct semid_ds sds;
    union { int val; struct semid_ds *buf; } arg;
    arg.buf = &sds;
    ASSERT_EQ(0, semctl(sem_id(), 0, IPC_STAT, arg));
    EXPECT_EQ(0600, sds.sem_perm.mode & 0777);

    ASSERT_EQ(0, daemon_proc_register("p_uart", 60));
    t->iRequest = 0;
    std::vector<char> before((char *)t, (char *)t + sizeof(*t));

    int rc = in_child([&] {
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

TEST_F(WatchdogTest, RegistrationFailsWhenDetachedOrUnnamed) {
    int rc = in_child([&] {
        zlog_capture_stop();
        zlog_capture_start();
        if (daemon_proc_register("p_uart", 60) != -1) return 1;
        bool no_init = false;
        for (auto &r : zlog_capture_peek()) no_init |= r.level == QX_LOG_ERROR && r.msg == "no init";
        if (!no_init) return 2;
        if (daemon_proc_active(0, 60) != -1) return 3;
        if (daemon_init(nullptr) != 0) return 4;
        if (daemon_proc_register("p_uart", 60) != -1) return 5;
        bool unknown = false;
        for (auto &r : zlog_capture_peek()) unknown |= r.level == QX_LOG_ERROR && r.msg == "unknown process name!";
        return unknown ? 0 : 6;
    });
    EXPECT_EQ(0, rc);
}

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
    for (int idx : {0xFFFF, 256, -1, INT32_MIN}) {
        EXPECT_EQ(-1, daemon_proc_active(idx, 60)) << idx;
        EXPECT_EQ(-1, daemon_proc_unregister(idx)) << idx;
    }
    EXPECT_EQ(0, memcmp(before.data(), t, before.size()));
    // The services keep the index in 16 bits: -1 arrives as 0xFFFF.
    uint16_t kept = (uint16_t)daemon_proc_register("one_more", 60);
    EXPECT_EQ(-1, daemon_proc_active(kept, 60));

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
            return semctl(sem_id(), 0, GETVAL) == 1 ? 0 : 3;
        });
        EXPECT_EQ(0, rc) << "round " << round;
    }
}

TEST_F(WatchdogTest, HeartBeatWaitsForTheLockHolder) {
    ASSERT_EQ(0, daemon_init("uart"));
    ASSERT_EQ(0, daemon_proc_register("p_uart", 60));
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t holder = fork();
    if (holder == 0) {
        if (daemon_semaphore_p(sem_id()) != 0) _exit(1);
        if (write(ready[1], "x", 1) != 1) _exit(2);
        usleep(300000);
        daemon_semaphore_v(sem_id());
        _exit(0);
    }
    char c;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, daemon_proc_active(0, 10));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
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

}  // namespace
