// Process helpers of the watchdog: the table semaphore, shell commands, whole sleeps,
// clocks and the crash handler.
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "qx_log.h"
#include "qx_path.h"
#include "watchdog.h"
#include "watchdog_hooks.h"

extern char **environ;

WD_HOOKS_ST g_stWdHooks = {};

namespace {

constexpr int CRASH_MAX_FRAMES = 30;
constexpr size_t PROGRAM_NAME_SIZE = 64;

// Prepared by daemon_signal_deal_ex so that the handler itself only opens and writes.
char s_caProgramName[PROGRAM_NAME_SIZE];
char s_caCrashPath[PATH_MAX];

std::atomic<uint64_t> s_ullRunTimeStart{0};

int sem_change(int sem_id, short delta) {
    if (sem_id < 0) return -1;
    struct sembuf op;
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = SEM_UNDO;  // the kernel releases the lock of a process that dies holding it
    while (semop(sem_id, &op, 1) == -1) {
        int err = errno;
        LOG_WARN("semop failed, %d, %s", err, strerror(err));
        if (err != EINTR) return -1;
    }
    return 0;
}

// ---- async-signal-safe output for the crash handler ----
void safe_write(int fd, const char *text, size_t len) {
    while (fd >= 0 && len > 0) {
        ssize_t n = write(fd, text, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        len -= (size_t)n;
    }
}

void safe_puts(int fd, const char *text) { safe_write(fd, text, strlen(text)); }

void safe_put_long(int fd, long value) {
    char buf[24];
    size_t pos = sizeof(buf);
    unsigned long mag = value < 0 ? 0UL - (unsigned long)value : (unsigned long)value;
    do {
        buf[--pos] = (char)('0' + mag % 10);
        mag /= 10;
    } while (mag && pos > 1);
    if (value < 0) buf[--pos] = '-';
    safe_write(fd, buf + pos, sizeof(buf) - pos);
}

void report_line_count(int fd, long frames) {
    safe_puts(fd, "Obtained ");
    safe_put_long(fd, frames);
    safe_puts(fd, " stack frames.nm\n");
}

void report_signal(int fd, int signo) {
    safe_puts(fd, "received signal ");
    safe_put_long(fd, signo);
    safe_puts(fd, " !!!\n");
}

// Ends the process so that whoever started it sees the signal, not a success.
[[noreturn]] void die_by_signal(int signo) {
    struct sigaction dfl;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signo, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signo);
    _exit(128 + (signo & 0x7f));
}

// Runs `cmd` with /bin/sh -c and returns its wait status (-1 when it could not be run), as
// system() does but without ignoring SIGINT and SIGQUIT in the caller meanwhile: a
// service's start runs a command here, and a stop request sent then must not be lost.
int run_shell(const char *cmd) {
    char sh[] = "sh", dash_c[] = "-c";
    char *argv[] = {sh, dash_c, const_cast<char *>(cmd), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

}  // namespace

// ---- hooks ----
void wd_sleep_us(unsigned long usec) {
    if (g_stWdHooks.sleep_us)
        g_stWdHooks.sleep_us(usec);
    else
        daemon_usleep(usec);
}

int wd_run_command(const char *cmd) { return g_stWdHooks.run_command ? g_stWdHooks.run_command(cmd) : run_shell(cmd); }

FILE *wd_open_pipe(const char *cmd) { return g_stWdHooks.open_pipe ? g_stWdHooks.open_pipe(cmd) : popen(cmd, "r"); }

int wd_close_pipe(FILE *fp) { return g_stWdHooks.close_pipe ? g_stWdHooks.close_pipe(fp) : pclose(fp); }

uint64_t wd_run_time_ms(void) { return g_stWdHooks.run_time_ms ? g_stWdHooks.run_time_ms() : daemon_get_run_time_ms(); }

// ---- semaphore ----
extern "C" int daemon_set_semvalue(int sem_id, int value) {
    if (sem_id < 0) return -1;
    union {
        int val;
        struct semid_ds *buf;
        unsigned short *array;
    } arg;
    arg.val = value;
    return semctl(sem_id, 0, SETVAL, arg) == -1 ? -1 : 0;
}

extern "C" int daemon_semaphore_p(int sem_id) { return sem_change(sem_id, -1); }

extern "C" int daemon_semaphore_v(int sem_id) { return sem_change(sem_id, 1); }

// ---- commands and sleeps ----
extern "C" int daemon_system(const char *cmd) {
    if (!cmd) return -1;
    struct sigaction dfl, old;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // A process that ignores SIGCHLD would lose the status of its child.
    int saved = sigaction(SIGCHLD, &dfl, &old);
    int status = wd_run_command(cmd);
    if (status != 0) {
        int err = errno;
        LOG_WARN("ret %d, errno %d, %s, %s", status, err, strerror(err), cmd);
        wd_sleep_us(500000);
        status = wd_run_command(cmd);
        if (status != 0) {
            err = errno;
            LOG_WARN("ret %d, errno %d, %s, %s", status, err, strerror(err), cmd);
        }
    }
    if (saved == 0) sigaction(SIGCHLD, &old, nullptr);
    return status;
}

extern "C" void daemon_usleep(unsigned long usec) {
    struct timespec req, rem;
    req.tv_sec = (time_t)(usec / 1000000UL);
    req.tv_nsec = (long)(usec % 1000000UL) * 1000L;
    while (nanosleep(&req, &rem) == -1) {
        if (errno != EINTR) break;
        req = rem;
    }
}

// ---- clocks ----
extern "C" uint64_t daemon_get_monotonic_time_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000ULL + (uint64_t)ts.tv_nsec / 1000000ULL;
}

extern "C" uint64_t daemon_get_run_time_ms(void) {
    uint64_t now = daemon_get_monotonic_time_ms();
    uint64_t start = s_ullRunTimeStart.load();
    if (start == 0) {
        // The first caller fixes the start; a racing caller adopts the stored one.
        if (!s_ullRunTimeStart.compare_exchange_strong(start, now)) return now - start;
        return 0;
    }
    return now - start;
}

// ---- crash report ----
extern "C" void daemon_signal_deal_ex(const char *name) {
    if (!name || !*name) {
        printf("program name is null\n");
        return;
    }
    snprintf(s_caProgramName, sizeof(s_caProgramName), "%s", name);
    char rel[PATH_MAX];
    snprintf(rel, sizeof(rel), "%s%s.bt", "/home/root/log/", s_caProgramName);
    if (!qx_path_r(rel, s_caCrashPath, sizeof(s_caCrashPath))) s_caCrashPath[0] = '\0';

    // The first backtrace loads the unwinder; doing it here keeps the handler from
    // allocating.
    void *warm[2];
    (void)backtrace(warm, 2);

    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = daomon_signal_deal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGABRT, &sa, nullptr);
}

extern "C" void daomon_signal_deal(int signo) {
    int fd = -1;
    if (s_caProgramName[0]) {
        safe_puts(STDOUT_FILENO, "program name: ");
        safe_puts(STDOUT_FILENO, s_caProgramName);
        safe_puts(STDOUT_FILENO, "\n");
        if (s_caCrashPath[0]) fd = open(s_caCrashPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    void *frames[CRASH_MAX_FRAMES] = {};
    int count = backtrace(frames, CRASH_MAX_FRAMES);
    report_line_count(STDOUT_FILENO, count);
    report_line_count(fd, count);
    // Writes one symbol text and a line end per frame, without allocating.
    backtrace_symbols_fd(frames, count, STDOUT_FILENO);
    if (fd >= 0) backtrace_symbols_fd(frames, count, fd);
    report_signal(STDOUT_FILENO, signo);
    report_signal(fd, signo);
    if (fd >= 0) close(fd);
    die_by_signal(signo);
}
