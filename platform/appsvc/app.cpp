// Start-up helpers of the platform's application services.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "appsvc.h"
#include "baseutil.h"
#include "mdbif.h"
#include "msgbus_internal.h"
#include "qx_log.h"
#include "qx_path.h"

#ifndef QX_SW_VERSION
#define QX_SW_VERSION "3.0.0"
#endif

char g_caAppName[256];

namespace {

constexpr int kActivePeriodS = 5;
constexpr off_t kRunLogMax = 512 * 1024;

// A copy in static storage, so that the signal handler needs neither allocation nor the caller's
// string.
char s_caSignalName[64];
// Holds the single-instance lock, which lasts as long as this file stays open; closing the
// descriptor early would let a second instance start.
int s_iLockFd = -1;
std::mutex s_runLogLock;

// Async-signal-safe: writes "<name>: fatal signal <n>\n" to standard error.
void write_fatal_line(int sig) {
    // Room for the longest line: 60 bytes of name, 15 of fixed text, at most 11 digits and the
    // newline make 87.
    char line[96];
    size_t n = 0;
    for (const char *p = s_caSignalName; *p && n < 60; ++p) line[n++] = *p;
    const char *mid = ": fatal signal ";
    for (const char *p = mid; *p; ++p) line[n++] = *p;
    char digits[12];
    int d = 0;
    unsigned v = (unsigned)sig;
    // The digits come out last first and are copied back in reverse: 15 gives '5', '1' and is
    // written as "15". The do loop yields one digit even for 0.
    do {
        digits[d++] = (char)('0' + v % 10);
        v /= 10;
    } while (v && d < 11);
    while (d) line[n++] = digits[--d];
    line[n++] = '\n';
    ssize_t ignored = write(STDERR_FILENO, line, n);
    (void)ignored;
}

// The signal is blocked while its handler runs, so the raised one is delivered when the handler
// returns.
void fatal_signal_handler(int sig) {
    write_fatal_line(sig);
    // SA_RESETHAND restored the default action: end the process the usual way.
    raise(sig);
}

// The name becomes part of a file name and of a database key. A slash or ".." could lead out of
// the lock directory, and the length limit keeps the key within its 256 bytes.
bool name_is_plain(const char *name) {
    return name && *name && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
           strlen(name) < 200;
}

// Start data of one thread, allocated by os_task_create. The new thread frees it; if no thread
// starts, os_task_create does. The 16 bytes are the Linux limit for a thread name with its
// terminator.
struct TaskStart {
    void *(*fn)(void *);
    void *arg;
    char name[16];
};

void *task_trampoline(void *p) {
    // Copied and freed before the call, because fn may never return, as active_task does not.
    TaskStart start = *static_cast<TaskStart *>(p);
    delete static_cast<TaskStart *>(p);
    if (start.name[0]) pthread_setname_np(pthread_self(), start.name);
    return start.fn(start.arg);
}

// Raises the size to the system minimum and rounds it up to whole pages, since
// pthread_attr_setstacksize may refuse other values. With 4096-byte pages, 40000 becomes 40960; 0
// becomes at least the minimum.
size_t usable_stack_size(size_t asked) {
    size_t size = asked;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers need far more stack than the unit's threads ask for.
    if (size < 1024 * 1024) size = 1024 * 1024;
#endif
    if (size < (size_t)PTHREAD_STACK_MIN) size = PTHREAD_STACK_MIN;
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0) size = (size + (size_t)page - 1) / (size_t)page * (size_t)page;
    return size;
}

// Returns 0 or the error number of pthread_create. On failure `start` still belongs to the caller,
// who may try again with it.
int start_thread(TaskStart *start, int priority, size_t stack, bool realtime) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, usable_stack_size(stack));
    if (realtime) {
        struct sched_param sp;
        memset(&sp, 0, sizeof sp);
        int lo = sched_get_priority_min(SCHED_FIFO), hi = sched_get_priority_max(SCHED_FIFO);
        sp.sched_priority = priority < lo ? lo : (priority > hi ? hi : priority);
        // Without this the thread would inherit its creator's scheduling and the policy and
        // priority set below would be ignored.
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
        pthread_attr_setschedparam(&attr, &sp);
    }
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, task_trampoline, start);
    pthread_attr_destroy(&attr);
    return rc;
}

void *active_task(void *arg) {
    std::string key = *static_cast<std::string *>(arg);
    delete static_cast<std::string *>(arg);
    for (;;) {
        // The first stamp is written before the first sleep, so a new task shows up at once and
        // then every 5 seconds.
        mdbif_set_long(key.c_str(), (long long)(api_get_monotonic_time_ms() / 1000));
        sleep(kActivePeriodS);
    }
    return nullptr;
}

// Call with s_runLogLock held. The rename replaces an earlier ".1" file, so only one old log is
// kept; a missing log is left for the caller's open to create.
void rotate_run_log_if_big(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > kRunLogMax) rename(path.c_str(), (path + ".1").c_str());
}

}  // namespace

extern "C" {

int app_argv_parse(int argc, char **argv) {
    if (argc < 1 || !argv || !argv[0]) return -1;
    const char *base = strrchr(argv[0], '/');
    base = base ? base + 1 : argv[0];
    snprintf(g_caAppName, sizeof g_caAppName, "%s", base);
    return 0;
}

int app_existAndExit(const char *name) {
    if (!name_is_plain(name)) {
        fprintf(stderr, "invalid application name\n");
        exit(1);
    }
    const char *env = getenv(APPSVC_LOCK_DIR_ENV);
    std::string dir = (env && *env) ? std::string(env) : qx_path(APPSVC_LOCK_DIR_DEFAULT);
    std::string path = dir + "/" + name + ".pid";
    appsvc_make_parents(path.c_str());
    // Opened without O_TRUNC because the file may belong to a running instance; its process number
    // is replaced only after the lock is won.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        fprintf(stderr, "%s: cannot open lock file %s: %s\n", name, path.c_str(), strerror(errno));
        exit(1);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        fprintf(stderr, "%s is already running\n", name);
        exit(1);
    }
    char pid[24];
    int n = snprintf(pid, sizeof pid, "%d\n", (int)getpid());
    if (ftruncate(fd, 0) == 0 && write(fd, pid, n) != n) LOG_WARN("lock file %s not written", path.c_str());
    if (s_iLockFd >= 0) close(s_iLockFd);
    s_iLockFd = fd;
    return 0;
}

int signal_deal_ex(const char *name) {
    snprintf(s_caSignalName, sizeof s_caSignalName, "%s", name ? name : "");
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = fatal_signal_handler;
    // The handler raises the same signal again; without the reset that would call the handler over
    // and over instead of ending the process.
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
    // A peer that went away must not end the process.
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

// Polls every 100 ms without a time limit. Any value other than 1 keeps it waiting, and the wait
// is logged only once.
int wait_for_appinit_ready(void) {
    bool logged = false;
    while (mdbif_get_int(APPSVC_READY_KEY) != 1) {
        if (!logged) {
            LOG_INFO("waiting for the system to be ready (%s)", APPSVC_READY_KEY);
            logged = true;
        }
        usleep(100 * 1000);
    }
    return 0;
}

int daemon_active_task_create(const char *name, int) {
    if (!name_is_plain(name)) return -1;
    char key[256];
    snprintf(key, sizeof key, APPSVC_ACTIVE_KEY_FMT, name);
    // The key must outlive this function, so the task gets a heap copy and frees it; only when no
    // task started is it freed here.
    auto *arg = new std::string(key);
    if (!os_task_create("app_active", active_task, arg, 0, 64 * 1024)) {
        delete arg;
        return -1;
    }
    return 0;
}

const char *get_software_ver(void) { return QX_SW_VERSION; }

int get_hw_ver(int *ver, int) {
    if (!ver) return -1;
    *ver = APPSVC_HW_VERSION;
    return 0;
}

int get_model_4g_enable(int *enable, int) {
    if (!enable) return -1;
    *enable = mdbif_get_int(APPSVC_4G_KEY) != 0;
    return 0;
}

int get_di_data(SWITCH_DATA_ST *data, int input) {
    if (!data) return -1;
    char key[32];
    snprintf(key, sizeof key, APPSVC_DI_KEY_FMT, input);
    int32_t level = 0;
    int len = sizeof level;
    // `len` goes in as the buffer size and comes back as the stored length. Anything but exactly 4
    // bytes, such as the one-byte text "1", counts as no valid reading and clears both fields.
    if (mdbif_get(key, &level, &len) != MDBIF_OK || len != (int)sizeof level) {
        data->status = 0;
        data->valid = 0;
        return -1;
    }
    data->status = level;
    data->valid = 1;
    return 0;
}

int os_task_create(const char *name, void *(*fn)(void *), void *arg, int priority, size_t stack_bytes) {
    if (!fn) return 0;
    auto *start = new TaskStart{fn, arg, {0}};
    if (name) snprintf(start->name, sizeof start->name, "%s", name);
    int rc = start_thread(start, priority, stack_bytes, priority > 0);
    // EPERM is the usual answer when the process may not use real-time scheduling. No thread
    // exists yet, so `start` can be used for the second attempt.
    if (rc == EPERM || rc == EINVAL) {
        if (priority > 0) LOG_WARN("thread %s: real-time priority %d refused, default policy used", start->name, priority);
        rc = start_thread(start, priority, stack_bytes, false);
    }
    if (rc != 0) {
        LOG_ERROR("thread %s not started: %s", start->name, strerror(rc));
        delete start;
        return 0;
    }
    return 1;
}

int print_to_log(int, const char *fmt, ...) {
    if (!fmt) return -1;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    size_t len = strlen(text);
    while (len && (text[len - 1] == '\n' || text[len - 1] == '\r')) text[--len] = '\0';

    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // A full text of 1023 bytes with the 19-byte time stamp, a space and the newline takes 1044
    // bytes and fits.
    char line[1100];
    int n = snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d %s\n", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, text);
    if (n < 0) return -1;
    if ((size_t)n >= sizeof line) n = sizeof line - 1;

    std::string path = qx_path(APPSVC_RUN_LOG_PATH);
    // The size check, the rename and the append form one step, so that no other thread of this
    // process rotates the file in between.
    std::lock_guard<std::mutex> guard(s_runLogLock);
    appsvc_make_parents(path.c_str());
    rotate_run_log_if_big(path);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return -1;
    ssize_t w = write(fd, line, (size_t)n);
    close(fd);
    return w == n ? 0 : -1;
}

int shm_init(void) { return 0; }
int shm_release(void) { return 0; }
int sem_mutex_init(void) { return 0; }
int io_thread(void) { return 0; }

}  // extern "C"
