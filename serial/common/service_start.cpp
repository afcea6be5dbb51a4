// Start-up, control notices and stop shared by the services.
#include "service_start.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "appsvc.h"
#include "datafacade.h"
#include "logsetup.h"
#include "mdbif.h"
#include "qx_log.h"
#include "rowstore.h"
#include "watchdog.h"

// name, log name, mdb after log, start line, INFO with version, bus, own stop, ready,
// activity after prep, database, appValue, watchdog name, period, loop pass, notice log,
// main module, loop module
const SVC_PROFILE_ST g_astSvcProfile[SVC_PROFILE_COUNT] = {
    {"serial_bridge", "serial_bridge", 0, 1, 1, SVC_BUS_MSG_SHM, 1, SVC_READY_BEFORE_DB_INIT, 0, SVC_DB_INIT_OPEN, 5,
     "p_SerialBridge", 60, 500, SVC_CTRL_LOG_FULL, "main", "serial_bridge"},
    {"uart", "uart", 0, 1, 1, SVC_BUS_MSG_SHM_SEM, 0, SVC_READY_NEVER, 0, SVC_DB_INIT_OPEN, 2, "p_uart", 60, 100,
     SVC_CTRL_LOG_UART, "main", "uart_config"},
    {"schedule", "schedule", 0, 1, 1, SVC_BUS_MSG_SHM, 1, SVC_READY_AFTER_BUS, 0, SVC_DB_INIT_OPEN, 5, "p_schedule",
     60, 10000, SVC_CTRL_LOG_FULL, "schedule_main", "schedule_main"},
    {"db_guard", "db", 1, 0, 1, SVC_BUS_NONE, 0, SVC_READY_AFTER_BUS, 1, SVC_DB_NONE, 0, "db_guard", 180, 1100,
     SVC_CTRL_LOG_FULL, "db_backup", "db_backup"},
    {"monitor", "monitor", 0, 1, 0, SVC_BUS_MSG_CACHE_MDB, 0, SVC_READY_AFTER_BUS, 0, SVC_DB_INIT, 1, "monitor", 180,
     1000, SVC_CTRL_LOG_FULL, "sys_monitor", "sys_monitor"},
};

const DB_INFO_ST g_stSvcDbDefault = {"localhost", 3306, "root", "", "brionet", "/home/root", 0};

namespace {

// Module names of the profile the process started with: they tag the shared lines as if
// the service's own files had logged them. Before a start they carry this file's name.
std::atomic<const char *> s_pcMainModule{"service_start"};
std::atomic<const char *> s_pcLoopModule{"service_start"};

const char *main_module() { return s_pcMainModule.load(); }
const char *loop_module() { return s_pcLoopModule.load(); }

#define SVC_LOG(module, level, ...) QX_LOG_CAT_MOD(zlog_cat, (module), strlen(module), (level), __VA_ARGS__)

// Stop state shared by the signal handler, the stop thread and the loop.
std::atomic<int> s_iRunning{1};
std::atomic<int> s_iStopped{0};
std::atomic<int> s_iStopStatus{0};  // 0 = no stop yet, 1 = a stop is under way
int s_aiStopPipe[2] = {-1, -1};
std::thread s_stopThread;
std::mutex s_sleepLock;
std::condition_variable s_sleepCond;
std::atomic<int> s_iWaitStepMs{100};
std::atomic<int> s_iWaitChecks{99};
std::atomic<int> s_iEndSeen{0};

constexpr unsigned char kStopThreadEnd = 0;
// How often the start looks whether the system became ready (the platform's own pace).
constexpr int kReadyPollMs = 100;

void record_stop_signal(int sig) {
    int saved = errno;
    unsigned char b = (unsigned char)sig;
    ssize_t ignored = write(s_aiStopPipe[1], &b, 1);
    (void)ignored;
    errno = saved;
}

// SIGTERM and SIGINT only note the request in the pipe, where it waits for the stop thread;
// false when there is no pipe.
bool catch_stop_signals() {
    if (s_aiStopPipe[0] < 0 && pipe2(s_aiStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = record_stop_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return true;
}

// Reads every signal that is waiting in the pipe and logs each; false once the end
// marker came.
bool log_pending_signals(int timeout_ms) {
    struct pollfd pfd = {s_aiStopPipe[0], POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return true;
    unsigned char b;
    while (read(s_aiStopPipe[0], &b, 1) == 1) {
        if (b == kStopThreadEnd) {
            s_iEndSeen.store(1);
            return false;
        }
        SVC_LOG(main_module(), QX_LOG_ERROR, "\n ----OUCH! - I got signal %d\n", b);
    }
    return true;
}

// Sleeps a full `ms` while logging the signals that come meanwhile: a burst of signals
// neither shortens the stop's wait nor goes unlogged. False once the end marker came.
bool pause_logging_signals(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        if (!log_pending_signals((int)left.count())) return false;
    }
}

void wake_sleepers() {
    std::lock_guard<std::mutex> guard(s_sleepLock);
    s_sleepCond.notify_all();
}

void stop_thread_main() {
    for (;;) {
        struct pollfd pfd = {s_aiStopPipe[0], POLLIN, 0};
        if (poll(&pfd, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        unsigned char b;
        if (read(s_aiStopPipe[0], &b, 1) != 1) continue;
        if (b == kStopThreadEnd) return;
        svc_stop_on_signal(b);
        if (s_iEndSeen.load()) return;
    }
}

void print_start_line(const SVC_PROFILE_ST *p, const char *prog, const char *date, const char *time) {
    if (!p->iStartLine) return;
    printf("%s program start, version:%s %s hw %d, built at %s %s\n", prog, SVC_HW_VERSION_TEXT,
           get_software_ver(), APPSVC_HW_VERSION, date, time);
    fflush(stdout);
}

void log_start_line(const SVC_PROFILE_ST *p, const char *date, const char *time) {
    const char *module = main_module();
    if (p->iInfoWithVersion)
        SVC_LOG(module, QX_LOG_INFO, "%s program start, version:%s, built at %s %s\n", g_caAppName, get_software_ver(),
                date, time);
    else
        SVC_LOG(module, QX_LOG_INFO, "%s program start, built at %s %s", g_caAppName, date, time);
}

void set_up_bus(const SVC_PROFILE_ST *p) {
    switch (p->iBus) {
        case SVC_BUS_MSG_SHM:
        case SVC_BUS_MSG_SHM_SEM:
            msg_init(false);
            shm_init();
            if (p->iBus == SVC_BUS_MSG_SHM_SEM) sem_mutex_init();
            break;
        case SVC_BUS_MSG_CACHE_MDB:
            msg_init(false);
            cache_init(0);
            mdbif_init(0);
            break;
        default:
            break;
    }
}

// A stop request ends the start of a service that has its own stop.
bool stop_requested(const SVC_PROFILE_ST *p) { return p->iOwnStop && !s_iRunning.load(); }

// After a step of the platform's: SIGTERM and SIGINT stay with the stop (the platform's
// own signal handling may have taken them), and a stop request that came meanwhile ends
// the start.
bool stop_after_platform_step(const SVC_PROFILE_ST *p) {
    if (!p->iOwnStop) return false;
    svc_stop_install();
    return stop_requested(p);
}

// The platform's wait for the system to be ready never gives up. A service with its own
// stop runs it on a thread of its own and watches for a stop request meanwhile; false when
// the request came first. That thread then stays in the wait (it only reads the memory
// database) and ends with the process.
bool wait_ready(const SVC_PROFILE_ST *p) {
    if (!p->iOwnStop) {
        wait_for_appinit_ready();
        return true;
    }
    auto ready = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread([ready] {
            wait_for_appinit_ready();
            ready->store(true);
        }).detach();
    } catch (const std::system_error &) {
        wait_for_appinit_ready();  // no thread to be had: wait here, as the platform does
        return !stop_requested(p);
    }
    while (!ready->load())
        if (svc_loop_sleep_ms(kReadyPollMs)) return false;
    return true;
}

// False when a stop request came meanwhile: connecting is bounded by the connection's
// own time-out, so the request is seen once the connection is made or has failed.
bool connect_database(const SVC_PROFILE_ST *p, DB_INFO_ST *out) {
    if (p->iDatabase == SVC_DB_NONE) return true;
    DB_INFO_ST info = g_stSvcDbDefault;
    info.appValue = p->iAppValue;
    app_conf_update_db_info(&info);
    bool go_on = p->iReady != SVC_READY_BEFORE_DB_INIT || wait_ready(p);
    if (go_on) {
        db_init(DB_TYPE_MYSQL, &info);
        if (p->iDatabase == SVC_DB_INIT_OPEN) db_common_open();
        if (out) *out = info;
    }
    memset(&info, 0, sizeof info);
    return go_on && !stop_requested(p);
}

// A start that a stop request ended: the service goes straight to its exit sequence.
int start_stopped() {
    SVC_LOG(main_module(), QX_LOG_WARN, "stopped before the main loop");
    s_iStopped.store(1);
    return SVC_START_STOPPED;
}

bool subscribed(const int *ids, int count, int cmd) {
    for (int i = 0; i < count; ++i)
        if (ids[i] == cmd) return true;
    return false;
}

// Characters that a log viewer does not show as themselves yet obeys: the C1 controls
// (Unicode category Cc) and every format character, line separator and paragraph separator
// (categories Cf, Zl and Zp, as of Unicode 15.1): direction overrides and isolates,
// zero-width characters, the soft hyphen, the byte order mark, tag characters. A sender
// could make a line read differently from what was logged with them, so they are logged
// byte by byte as "\xNN", like any other byte that is not printable. Sorted, inclusive.
struct CODE_RANGE_ST {
    uint32_t first, last;
};
const CODE_RANGE_ST kHiddenCharacters[] = {
    {0x0080, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},
    {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

bool hidden_character(uint32_t cp) {
    const CODE_RANGE_ST *end = kHiddenCharacters + sizeof kHiddenCharacters / sizeof kHiddenCharacters[0];
    const CODE_RANGE_ST *r =
        std::lower_bound(kHiddenCharacters, end, cp, [](const CODE_RANGE_ST &x, uint32_t v) { return x.last < v; });
    return r != end && r->first <= cp;
}

// Length of the well-formed UTF-8 sequence of one character at `s` (`n` bytes left) with
// its code point in *cp, 0 when there is none: no overlong forms, surrogates, nor code
// points beyond U+10FFFF.
size_t utf8_sequence_length(const unsigned char *s, size_t n, uint32_t *cp) {
    unsigned char c = s[0];
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (n < len || s[1] < lo || s[1] > hi) return 0;
    uint32_t v = c & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
        if (s[i] < 0x80 || s[i] > 0xBF) return 0;
        v = (v << 6) | (s[i] & 0x3F);
    }
    *cp = v;
    return len;
}

// Length of the UTF-8 sequence of one character at `s` that a log line may carry as it
// is, 0 when there is none.
size_t utf8_printable_length(const unsigned char *s, size_t n) {
    uint32_t cp = 0;
    size_t len = utf8_sequence_length(s, n, &cp);
    return len && !hidden_character(cp) ? len : 0;
}

void log_ctrl_msg(const CTRL_MSG_ST *m, int form) {
    // A sender may fill the texts without a zero byte and with any bytes at all: each is
    // read within its field and logged as printable text.
    char p3[SVC_ESCAPED_SIZE(sizeof m->Param3)], p4[SVC_ESCAPED_SIZE(sizeof m->Param4)];
    svc_escape_text(m->Param3, sizeof m->Param3, p3, sizeof p3);
    svc_escape_text(m->Param4, sizeof m->Param4, p4, sizeof p4);
    const char *module = loop_module();
    if (form == SVC_CTRL_LOG_UART)
        SVC_LOG(module, QX_LOG_INFO,
                "Type=%d, CmdID=%d, DevType=%d, DevIndex=%d, Param1=%d, Param2=%d, Param3=%s, Param4=%s, Param5=%d",
                m->CtrlType, m->CmdID, m->DevType, m->DevIndex, m->Param1, m->Param2, p3, p4, m->Param5);
    else
        SVC_LOG(module, QX_LOG_INFO,
                "Type=%ld, CtrlType=%d, CmdID=%d, DevType=%d, DevIndex=%d, Param1=%d, Param2=%d, Param3=%s, "
                "Param4=%s, Param5=%d",
                (long)m->Type, m->CtrlType, m->CmdID, m->DevType, m->DevIndex, m->Param1, m->Param2, p3, p4,
                m->Param5);
}

}  // namespace

extern "C" {

const SVC_PROFILE_ST *svc_profile(const char *name) {
    if (!name) return nullptr;
    for (const SVC_PROFILE_ST &p : g_astSvcProfile)
        if (strcmp(p.pcName, name) == 0) return &p;
    return nullptr;
}

int svc_start(const SVC_PROFILE_ST *p, int argc, char **argv, const char *build_date, const char *build_time,
              SVC_PREP_FN prep, void *prep_arg, DB_INFO_ST *db) {
    if (p->pcMainModule) s_pcMainModule.store(p->pcMainModule);
    if (p->pcLoopModule) s_pcLoopModule.store(p->pcLoopModule);
    // A service with its own stop takes SIGTERM and SIGINT from its first step on: until
    // there is a log to write to, a stop is only noted, and the stop thread takes it up then.
    if (p->iOwnStop) catch_stop_signals();
    log_init(p->pcLogName);
    if (p->iOwnStop) svc_stop_install();
    if (p->iMdbAfterLog) mdbif_init(0);
    print_start_line(p, argc > 0 && argv ? argv[0] : p->pcName, build_date, build_time);
    app_argv_parse(argc, argv);
    app_existAndExit(g_caAppName);
    if (stop_after_platform_step(p)) return start_stopped();
    daemon_init(g_caAppName);
    signal_deal_ex(g_caAppName);
    if (stop_after_platform_step(p)) return start_stopped();
    log_start_line(p, build_date, build_time);
    set_up_bus(p);
    if (stop_after_platform_step(p)) return start_stopped();
    if (p->iReady == SVC_READY_AFTER_BUS && !wait_ready(p)) return start_stopped();
    if (!p->iActivityAfterPrep) daemon_active_task_create(g_caAppName, 0);
    if (!connect_database(p, db)) return start_stopped();
    if (prep) prep(prep_arg);
    if (p->iActivityAfterPrep) daemon_active_task_create(g_caAppName, 0);
    return stop_requested(p) ? start_stopped() : SVC_START_DONE;
}

size_t svc_escape_text(const char *text, size_t len, char *out, size_t out_size) {
    if (!out || out_size == 0) return 0;
    static const char kHex[] = "0123456789abcdef";
    const unsigned char *s = (const unsigned char *)text;
    size_t n = text ? strnlen(text, len) : 0, w = 0;
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        char piece[4];
        size_t piece_len = 0, taken = 1;
        const unsigned char *copy = nullptr;
        if (c == '\\') {
            piece[0] = piece[1] = '\\';
            piece_len = 2;
        } else if (c >= 0x20 && c < 0x7F) {
            piece[0] = (char)c;
            piece_len = 1;
        } else if ((taken = utf8_printable_length(s + i, n - i)) != 0) {
            copy = s + i;
            piece_len = taken;
        } else {
            taken = 1;
            piece[0] = '\\';
            piece[1] = 'x';
            piece[2] = kHex[c >> 4];
            piece[3] = kHex[c & 0x0F];
            piece_len = 4;
        }
        if (w + piece_len >= out_size) break;
        memcpy(out + w, copy ? (const void *)copy : (const void *)piece, piece_len);
        w += piece_len;
        i += taken;
    }
    out[w] = '\0';
    return w;
}

int svc_loop_register(const SVC_PROFILE_ST *p) { return daemon_proc_register(p->pcWatchdogName, p->iWatchdogPeriodS); }

void svc_loop_active(const SVC_PROFILE_ST *p, int watchdog_id) { daemon_proc_active(watchdog_id, p->iWatchdogPeriodS); }

void *svc_ctrl_open(const int *cmd_ids, int count) {
    void *s = mq_create(MQ_KIND_SUB, MSG_SVC_CTRL, 0, 0, 0);
    if (!s) return nullptr;
    for (int i = 0; i < count; ++i) mq_subscribe(s, cmd_ids[i]);
    return s;
}

int svc_ctrl_poll(void *socket, const int *cmd_ids, int count, int log_form, CTRL_MSG_ST *out) {
    if (!socket) return 0;
    char buf[CTRL_MSG_RECV_SIZE];
    memset(buf, 0, sizeof buf);
    if (mq_recv(socket, buf, sizeof buf, 1) <= 0) return 0;
    CTRL_MSG_ST msg;
    memcpy(&msg, buf, sizeof msg);
    log_ctrl_msg(&msg, log_form);
    if (msg.CtrlType != CTRL_TYPE_CONFIG || !subscribed(cmd_ids, count, msg.CmdID)) return 0;
    msg.Param3[sizeof msg.Param3 - 1] = '\0';
    msg.Param4[sizeof msg.Param4 - 1] = '\0';
    if (out) *out = msg;
    return 1;
}

int svc_stop_install(void) {
    if (!catch_stop_signals()) return -1;
    if (!s_stopThread.joinable()) s_stopThread = std::thread(stop_thread_main);
    return 0;
}

int svc_running(void) { return s_iRunning.load(); }

int svc_loop_sleep_ms(int ms) {
    std::unique_lock<std::mutex> lock(s_sleepLock);
    return s_sleepCond.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [] { return !s_iRunning.load(); })
               ? 1
               : 0;
}

void svc_loop_exit(void *ctrl_socket) {
    if (ctrl_socket) mq_close(ctrl_socket);
    SVC_LOG(loop_module(), QX_LOG_WARN, "exit");
    s_iStopped.store(1);
}

void svc_stop_on_signal(int sig) {
    SVC_LOG(main_module(), QX_LOG_ERROR, "\n ----OUCH! - I got signal %d\n", sig);
    if (s_iStopStatus.exchange(1) != 0) return;  // a stop is already under way
    s_iRunning.store(0);
    wake_sleepers();
    if (s_iStopped.load()) return;
    int step = s_iWaitStepMs.load(), checks = s_iWaitChecks.load();
    bool have_pipe = s_aiStopPipe[0] >= 0;
    // The first pause, then up to `checks` more; later signals are logged meanwhile.
    for (int i = 0; i <= checks && !s_iStopped.load(); ++i) {
        if (have_pipe) {
            if (!pause_logging_signals(step)) return;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(step));
        }
    }
}

void svc_stop_set_wait(int step_ms, int checks) {
    s_iWaitStepMs.store(step_ms);
    s_iWaitChecks.store(checks);
}

int svc_stop_exit(const SVC_PROFILE_ST *p) {
    if (s_stopThread.joinable()) {
        unsigned char end = kStopThreadEnd;
        if (write(s_aiStopPipe[1], &end, 1) == 1) s_stopThread.join();
        else s_stopThread.detach();
    }
    db_common_close();
    msg_release();
    shm_release();
    SVC_LOG(main_module(), QX_LOG_WARN, "%s exit", p->pcName);
    log_fini();
    return 0;
}

}  // extern "C"
