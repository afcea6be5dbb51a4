// Log set-up. The SIGUSR1 handler only prints its line and wakes a small reload thread:
// zlog must never be entered from a handler that may have interrupted a logging call.
#include "logsetup.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "qx_log.h"
#include "qx_path.h"

extern "C" {
LOGSETUP_API zlog_category_t *zlog_cat = nullptr;
LOGSETUP_API zlog_category_t *zlog_cat_sys = nullptr;
}

namespace {

const char kLocalConf[] = "./log.conf";
const char kSiblingConf[] = "../config/log.conf";
const char kFixedConf[] = "/home/root/config/log.conf";

sem_t s_stReloadSem;
pthread_t s_stReloadThread;
std::atomic<bool> s_bReloadThreadRunning{false};
std::atomic<bool> s_bReloadThreadStop{false};

// The first candidate that exists; "../config" is not tried once "./log.conf" exists,
// even when that one turns out not to load.
std::string pick_config() {
    if (access(kLocalConf, F_OK) == 0) return kLocalConf;
    if (access(kSiblingConf, F_OK) == 0) return kSiblingConf;
    return qx_path(kFixedConf);
}

void *reload_thread(void *) {
    for (;;) {
        while (sem_wait(&s_stReloadSem) != 0 && errno == EINTR) {
        }
        if (s_bReloadThreadStop.load()) break;
        log_reload();
    }
    return nullptr;
}

void start_reload_thread() {
    if (s_bReloadThreadRunning) return;
    if (sem_init(&s_stReloadSem, 0, 0) != 0) return;
    s_bReloadThreadStop = false;
    // The thread takes no signal: SIGUSR1 must reach the process's own threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    bool started = pthread_create(&s_stReloadThread, nullptr, reload_thread, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (started)
        s_bReloadThreadRunning = true;
    else
        sem_destroy(&s_stReloadSem);
}

void stop_reload_thread() {
    if (!s_bReloadThreadRunning) return;
    // The handler stops posting before the semaphore goes away.
    s_bReloadThreadRunning = false;
    s_bReloadThreadStop = true;
    sem_post(&s_stReloadSem);
    pthread_join(s_stReloadThread, nullptr);
    sem_destroy(&s_stReloadSem);
}

// Formats "SIGUSR1 Caught <n>\n" without stdio (async-signal-safe).
size_t format_caught_line(int sig, char *buf, size_t size) {
    static const char kPrefix[] = "SIGUSR1 Caught ";
    char digits[12];
    size_t nd = 0;
    unsigned int v = sig < 0 ? 0u - static_cast<unsigned int>(sig) : static_cast<unsigned int>(sig);
    do {
        digits[nd++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && nd < sizeof digits);
    size_t len = 0;
    for (size_t i = 0; kPrefix[i] && len < size; ++i) buf[len++] = kPrefix[i];
    if (sig < 0 && len < size) buf[len++] = '-';
    while (nd && len < size) buf[len++] = digits[--nd];
    if (len < size) buf[len++] = '\n';
    return len;
}

}  // namespace

extern "C" {

int log_init(const char *category) {
    if (zlog_cat) return 0;
    std::string fixed = qx_path(kFixedConf);
    if (zlog_init(pick_config().c_str()) != 0 && zlog_init(fixed.c_str()) != 0) return -1;

    if (category) zlog_cat = zlog_get_category(category);
    if (!zlog_cat) zlog_cat = zlog_get_category("arm");
    if (!zlog_cat_sys) zlog_cat_sys = zlog_get_category("sys");

    if (zlog_cat && zlog_cat_sys) {
        start_reload_thread();
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = catchSigUsr1;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &sa, nullptr);
        return 0;
    }
    fprintf(stderr, "get zlog cat fail %p, %p\n", static_cast<void *>(zlog_cat), static_cast<void *>(zlog_cat_sys));
    zlog_fini();
    zlog_cat = nullptr;
    zlog_cat_sys = nullptr;
    return -2;
}

int log_reload(void) {
    QX_LOG_CAT_MOD(zlog_cat, "if_debug", 8, QX_LOG_INFO, " ");
    if (zlog_reload(pick_config().c_str()) == 0) return 0;
    return zlog_reload(qx_path(kFixedConf).c_str()) == 0 ? 0 : -1;
}

int log_fini(void) {
    stop_reload_thread();
    zlog_fini();
    zlog_cat = nullptr;
    zlog_cat_sys = nullptr;
    return 0;
}

void catchSigUsr1(int signal) {
    int saved_errno = errno;
    char line[40];
    size_t len = format_caught_line(signal, line, sizeof line);
    ssize_t ignored = write(STDOUT_FILENO, line, len);
    (void)ignored;
    if (s_bReloadThreadRunning) sem_post(&s_stReloadSem);
    errno = saved_errno;
}

}  // extern "C"
