// The port workers: one thread per configured port serves the serial requests of bus
// service 29, with waits derived from the baud rate, and restarts a port whose devices
// fell silent.
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <zmq.h>

#include <atomic>
#include <string>

#include "appsvc.h"
#include "baseutil.h"
#include "mdbif.h"
#include "qx_hexdump.h"
#include "qx_log.h"
#include "uart.h"
#include "watchdog.h"

namespace {

constexpr int kFrameOneWriteMax = 32;          // longer frames go out byte by byte
constexpr int kWriteTries = 3;
constexpr int64_t kWriteBudgetUs = 1000000;    // shared by the three tries' waits
constexpr int64_t kFirstWaitFloorUs = 500000;  // shorter first waits become 2 s
constexpr int64_t kFirstWaitShortUs = 2000000;
constexpr int64_t kIdleSleepUs = 100000;
constexpr int64_t kAfterWriteUs = 8000;
constexpr int64_t kRewriteSleepUs = 1000000;
constexpr int64_t kWorkerStartSleepUs = 1000000;
constexpr int64_t kNextWorkerSleepUs = 500000;
constexpr int64_t kMainPassUs = 100000;
constexpr uint64_t kPendingMaxAgeMs = 100000;
constexpr uint64_t kRestartSpacingSec = 5;
constexpr int kRestartAfterFails = 2;          // the third silent transaction in a row
constexpr int kRefreshEveryFails = 4;

std::atomic<UART_AFTER_CHUNK_FN> s_pfnAfterChunk{nullptr};

struct WORKER_ST {
    int iSlot;
    int iBandrateIndex;
    int64_t llPauseUs;
    int iWatchdogId;
    void *pSocket;
    UART_PENDING_ST stPending;
};

void sleep_us(int64_t us) {
    if (us > 0) g_usleep((gulong)us);
}

int64_t now_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

// Heart-beats of a worker while it waits on its port: the waits stay as long as the
// request asks, but the slot's watchdog entry hears from the worker every slice.
struct ALIVE_ST {
    int iSlot;
    int64_t llNextUs;  // when the next heart-beat is due
};

ALIVE_ST alive_start(int slot) { return ALIVE_ST{slot, now_us() + UART_ALIVE_SLICE_US}; }

// Beats when one is due; the microseconds until the next one.
int64_t alive_beat(ALIVE_ST *alive) {
    int64_t now = now_us();
    if (now >= alive->llNextUs) {
        daemon_proc_active(uart_watchdog[alive->iSlot].usId, UART_WATCHDOG_PERIOD_S);
        alive->llNextUs = now + UART_ALIVE_SLICE_US;
    }
    return alive->llNextUs - now;
}

// Waits until `fd` is ready for `events` or `deadline_us` passes: >0 ready (what the
// line reported goes to *revents unless it is null), 0 expired, <0 failed.
int wait_fd(ALIVE_ST *alive, int fd, short events, int64_t deadline_us, short *revents) {
    for (;;) {
        int64_t to_beat = alive_beat(alive);
        int64_t left = deadline_us - now_us();
        if (left < 0) left = 0;
        const bool slice = to_beat < left;
        int64_t wait = slice ? to_beat : left;
        struct timespec ts = {(time_t)(wait / 1000000), (long)(wait % 1000000) * 1000};
        struct pollfd pfd = {fd, events, 0};
        int r = ppoll(&pfd, 1, &ts, nullptr);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 && slice) continue;
        if (r > 0 && (pfd.revents & POLLNVAL)) return -1;
        if (revents) *revents = pfd.revents;
        return r;
    }
}

// A line whose device went away (an unplugged adapter, the far side of a pseudo-terminal
// closed) reports ready for ever and reads nothing.
bool hung_up(short revents) { return (revents & (POLLHUP | POLLERR)) != 0; }

// A port with nothing to talk to: closed by a failed restart, or its line hung up.
bool port_dead(int fd) {
    if (fd < 0) return true;
    struct pollfd pfd = {fd, POLLIN, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool debug_list_on() { return mdbif_get_int(UART_DEBUG_KEY) == 1; }

void count_request(int32_t src_id) {
    char key[64];
    snprintf(key, sizeof key, UART_STAT_KEY_FMT, (long)src_id);
    cache_incr(key, -1);
    snprintf(key, sizeof key, UART_STAT_RECV_KEY_FMT, (long)src_id);
    cache_incr(key, 1);
}

// One request from the reply socket into the zeroed record; the bytes received (a
// longer message is cut to the record), below 1 for none.
int receive_request(void *socket, DEVICE_MSG_SEND_ST *req) {
    memset(req, 0, sizeof *req);
    int n = zmq_recv(socket, req, sizeof *req, 0);
    if (n < 0 && zmq_errno() == EFSM) {
        // The last request's answer could not be sent: release it so the socket serves.
        zmq_send(socket, "", 0, ZMQ_DONTWAIT);
        n = zmq_recv(socket, req, sizeof *req, 0);
    }
    if (n < 0) return n;
    int more = 0;
    size_t len = sizeof more;
    while (zmq_getsockopt(socket, ZMQ_RCVMORE, &more, &len) == 0 && more) {
        char scrap[64];
        if (zmq_recv(socket, scrap, sizeof scrap, 0) < 0) break;
        len = sizeof more;
    }
    return n;
}

int send_reply(WORKER_ST *w, const DEVICE_MSG_RECV_ST *reply) { return mq_send(w->pSocket, reply, sizeof *reply, 0); }

void restart_port(WORKER_ST *w) {
    int idx = uart_restart(w->iSlot);
    if (idx >= 0) w->iBandrateIndex = idx;
}

void flush_port(int slot, int port) {
    if (tcflush(uart_fd[slot], TCIOFLUSH) != 0 && uart_debug_on(port)) LOG_DEBUG("!!!! tcflush:uart[%d] failed\n", slot);
}

void reconfigure(WORKER_ST *w) {
    int slot = w->iSlot;
    LOG_INFO("com param reconfig, index: %d \n", slot);
    uart_restart(slot);
    w->iBandrateIndex = uart_param_t[slot].bandrate_index;
    w->llPauseUs = uart_pause_us(w->iBandrateIndex, uart_param_t[slot].interval);
    uart_config_clear_reset_flag(slot);
    LOG_INFO("com %d, interval %d, %d", slot, uart_10char_time[uart_timing_index(w->iBandrateIndex)],
             uart_param_t[slot].interval * 1000);
}

// One request, from receive to reply. Returns the pause to sleep before the next pass.
int64_t serve_one(WORKER_ST *w) {
    const int slot = w->iSlot, port = slot + 1;
    DEVICE_MSG_SEND_ST req;
    DEVICE_MSG_RECV_ST reply;
    memset(&reply, 0, sizeof reply);
    int n = receive_request(w->pSocket, &req);
    if (uart_debug_on(port))
        LOG_DEBUG("com %d, ret %d, SendDataLen %d uiDevId:%d,%d.%d", port, n, req.SendDataLen, req.uiDevId,
                  req.usDevType, req.usDevIndex);
    if (n < 1) return kIdleSleepUs + w->llPauseUs;

    devmsg_reply_init(&reply, &req);
    count_request(req.lSrcId);

    if (uart_param_t[slot].is_pass != 0) {  // the port is bridged to TCP
        send_reply(w, &reply);
        return kIdleSleepUs;
    }
    if (req.iResetPort == 1) restart_port(w);

    const int send_len = devmsg_send_len(&req);
    if (send_len > 0 && tcflush(uart_fd[slot], TCIOFLUSH) != 0) {
        if (uart_debug_on(port)) LOG_DEBUG("!!!! tcflush:uart[%d] failed\n", slot);
        restart_port(w);
    } else if (send_len == 0 && req.sExpectLen >= 0 && port_dead(uart_fd[slot])) {
        // Only listening, there is no discard or write whose failure would open the port
        // again once its device is back; what is waiting on a live line must stay.
        restart_port(w);
    }
    if (slot == 0) {
        int modem = 0;
        get_model_4g_enable(&modem, 0);
        if (modem && req.usDevType != UART_4G_DEV_TYPE) {
            send_reply(w, &reply);
            return 0;
        }
    }

    const int pace = uart_1char_time[uart_timing_index(w->iBandrateIndex)];
    int written = write_datas_tty(slot, req.ucSendData, send_len, pace);
    if (written < 1) {
        LOG_ERROR("uart write err, restart com %d, dev %d.%d", port, req.usDevType, req.usDevIndex);
        uart_dump_frame(req.ucSendData, send_len, 0);
        restart_port(w);
        sleep_us(kRewriteSleepUs);
        written = write_datas_tty(slot, req.ucSendData, send_len, pace);
    }
    sleep_us(kAfterWriteUs);
    if (uart_debug_on(port)) {
        LOG_DEBUG("com %d send %d bytes, desire recv %d bytes", port, written, req.sExpectLen);
        uart_dump_frame(req.ucSendData, send_len, 1);
    }
    if (written < 1) {
        send_reply(w, &reply);
        return 0;
    }
    if (req.sExpectLen < 0) {
        send_reply(w, &reply);
        return w->llPauseUs;
    }

    int count = read_datas_tty(slot, w->iBandrateIndex, &req, written, reply.ucRecvData, sizeof reply.ucRecvData);
    reply.uiRecvDataLen = (uint16_t)count;
    if (send_len > 0 && slot < UART_FLUSH_AFTER_READ_SLOTS) flush_port(slot, port);
    if (uart_debug_on(port)) {
        LOG_DEBUG("com %d, recv %d", port, count);
        if (req.sExpectLen != 0 && req.sExpectLen != count)
            LOG_DEBUG("!!!! recv data len[%d] != desire recv[%d]", count, req.sExpectLen);
        uart_dump_frame(reply.ucRecvData, count, 1);
    }
    int sent = send_reply(w, &reply);
    if (uart_debug_on(port)) LOG_DEBUG("com %d, send %d", port, sent);

    switch (uart_pending_update(&w->stPending, req.usDevType, req.usDevIndex, count != 0 || send_len == 0,
                                api_get_run_time_ms(), api_get_run_time_sec())) {
        case UART_PENDING_OTHER_ANSWERED:
            sleep_us(kIdleSleepUs);
            break;
        case UART_PENDING_RESTART:
            restart_port(w);
            sleep_us(kRewriteSleepUs);
            break;
        default:
            break;
    }
    return w->llPauseUs;
}

void log_dump_line(const std::string &hex, const std::string &text, int chars) {
    if (chars)
        LOG_DEBUG("%s   %s", hex.c_str(), text.c_str());
    else
        LOG_DEBUG("%s", hex.c_str());
}

}  // namespace

extern "C" {

int uart_debug_on(int port) {
    char key[64];
    snprintf(key, sizeof key, "%s:%d.%d", UART_DEBUG_KEY, port, 0);
    return mdbif_get_int(key) == 1;
}

int64_t uart_first_wait_us(int bandrate_index, int written, int expect_len, int32_t recv_timeout_us) {
    int64_t t = (int64_t)uart_1char_time[uart_timing_index(bandrate_index)] * ((int64_t)written + expect_len + 5) +
                recv_timeout_us;
    return t < kFirstWaitFloorUs ? kFirstWaitShortUs : t;
}

uint32_t uart_chunk_wait_us(int bandrate_index, uint32_t char_timeout_us) {
    uint32_t five = (uint32_t)uart_5char_time[uart_timing_index(bandrate_index)];
    return char_timeout_us > five ? char_timeout_us : five;
}

int uart_read_remaining(int expect_len) {
    if (expect_len < 0) return 0;
    int n = expect_len == 0 ? UART_DEFAULT_READ_LEN : expect_len;
    return n > DEVICE_MSG_RECV_DATA_MAX ? DEVICE_MSG_RECV_DATA_MAX : n;
}

int64_t uart_pause_us(int bandrate_index, int interval_ms) {
    if (interval_ms > UART_INTERVAL_MAX_MS) interval_ms = UART_INTERVAL_MAX_MS;
    if (interval_ms < 0) interval_ms = 0;
    return (int64_t)interval_ms * 1000 + uart_10char_time[uart_timing_index(bandrate_index)];
}

int write_datas_tty(int slot, const uint8_t *data, int len, int pace_us) {
    if (len <= 0) return 1;
    if (slot < 0 || slot >= UART_MAX_NUM || !data) return 0;
    if (len > DEVICE_MSG_SEND_DATA_MAX) len = DEVICE_MSG_SEND_DATA_MAX;
    int fd = uart_fd[slot];
    if (fd < 0) return 0;
    ALIVE_ST alive = alive_start(slot);
    const int64_t deadline = now_us() + kWriteBudgetUs;
    int count = 0;
    for (int attempt = 0; attempt < kWriteTries; ++attempt) {
        int r = wait_fd(&alive, fd, POLLOUT, deadline, nullptr);
        if (r < 0) return count;
        if (r == 0) continue;  // not ready: this try does nothing
        count = 0;
        if (len <= kFrameOneWriteMax) {
            ssize_t n = write(fd, data, (size_t)len);
            count = n > 0 ? (int)n : 0;
        } else {
            for (int i = 0; i < len; ++i) {
                if (write(fd, data + i, 1) != 1) break;
                ++count;
                sleep_us(pace_us);
                alive_beat(&alive);  // 4096 bytes at 1200 baud take over a minute
            }
        }
        if (count == len) break;
    }
    return count;
}

void uart_set_after_chunk_hook(UART_AFTER_CHUNK_FN fn) { s_pfnAfterChunk.store(fn); }

int read_datas_tty(int slot, int bandrate_index, const DEVICE_MSG_SEND_ST *req, int written, uint8_t *buf,
                   int size) {
    if (slot < 0 || slot >= UART_MAX_NUM || !req || !buf || size < 1) return 0;
    int fd = uart_fd[slot];
    if (fd < 0) return 0;
    const int64_t first = uart_first_wait_us(bandrate_index, written, req->sExpectLen, req->uiRecvTimeoutUs);
    const int64_t chunk = uart_chunk_wait_us(bandrate_index, req->uiCharTimeoutUs);
    int remaining = uart_read_remaining(req->sExpectLen);
    if (remaining > size) remaining = size;
    int count = 0;
    ALIVE_ST alive = alive_start(slot);
    int64_t deadline = now_us() + first;
    // Only bytes received renew the deadline. A worker that wakes up past it (preempted
    // after a chunk) still takes one last look at the line, without waiting, so that bytes
    // which came in time are not left behind: what it reads is a chunk like any other. A
    // last look that reads nothing ends the read whatever the line reports, and a line
    // that hung up ends it at once with what came before. Either way the heart-beats from
    // inside the wait stop with it.
    while (remaining > 0) {
        const bool last_look = now_us() >= deadline;
        short revents = 0;
        int r = wait_fd(&alive, fd, POLLIN, deadline, &revents);
        if (r < 0) {
            LOG_WARN("select error");
            break;
        }
        if (r == 0) break;
        ssize_t n = read(fd, buf + count, (size_t)remaining);
        if (n < 0) {
            if ((errno == EINTR || errno == EAGAIN) && !hung_up(revents) && !last_look) continue;
            break;
        }
        if (n == 0) break;  // ready yet nothing to read: the line hung up
        count += (int)n;
        if (n == remaining || hung_up(revents)) break;
        remaining -= (int)n;
        deadline = now_us() + chunk;
        if (UART_AFTER_CHUNK_FN hook = s_pfnAfterChunk.load()) hook(slot);
    }
    return count;
}

void uart_dump_frame(const uint8_t *data, int len, int chars) {
    if (!data || len < 0) len = 0;
    char hex[QX_HEXDUMP_HEX_SIZE];
    char text[QX_HEXDUMP_TEXT_SIZE];
    int off = 0;
    for (; off + QX_HEXDUMP_LINE_BYTES <= len; off += QX_HEXDUMP_LINE_BYTES) {
        qx_hexdump_line(data, len, off, 0, hex, text);
        log_dump_line(hex, text, chars);
    }
    // The last line is always written, padded; after a full line it is blank.
    if (off < len) {
        qx_hexdump_line(data, len, off, 1, hex, text);
        log_dump_line(hex, text, chars);
    } else {
        log_dump_line(std::string((size_t)QX_HEXDUMP_LINE_BYTES * 3, ' '), "", chars);
    }
}

COMMON_MSG_ST *common_msg_find_normal_dev(GQueue *queue, const COMMON_MSG_ST *entry) {
    if (!queue || !entry) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return nullptr;
    }
    const bool debug = debug_list_on();
    for (GList *l = queue->head; l; l = l->next) {
        COMMON_MSG_ST *c = static_cast<COMMON_MSG_ST *>(l->data);
        if (c == entry) continue;
        if (debug)
            LOG_DEBUG("dev %d.%d, flag %d, time %llu, %d; dev %d.%d, flag %d, time %llu", entry->uiDevType,
                      entry->uiDevIndex, entry->iFailed, (unsigned long long)entry->ullTimeMs, entry->iFailCount,
                      c->uiDevType, c->uiDevIndex, c->iFailed, (unsigned long long)c->ullTimeMs);
        if (c->iFailed == 0 && c->ullTimeMs > entry->ullTimeMs) return c;
    }
    return nullptr;
}

int common_msg_delete_timeout(GQueue *queue, uint64_t now_ms) {
    if (!queue) return 0;
    for (GList *l = queue->head; l; l = l->next) {
        COMMON_MSG_ST *c = static_cast<COMMON_MSG_ST *>(l->data);
        if (c->ullTimeMs + kPendingMaxAgeMs < now_ms) {
            if (debug_list_on()) LOG_DEBUG("delete timeout item, dev %d.%d", c->uiDevType, c->uiDevIndex);
            g_queue_delete_link(queue, l);
            common_msg_free(c);
            return 1;
        }
    }
    return 0;
}

int uart_pending_update(UART_PENDING_ST *pending, uint32_t dev_type, uint32_t dev_index, int answered,
                        uint64_t now_ms, uint64_t now_sec) {
    if (!pending || !pending->pstQueue) return UART_PENDING_NONE;
    GQueue *queue = pending->pstQueue;
    COMMON_MSG_ST key;
    memset(&key, 0, sizeof key);
    key.uiDevType = dev_type;
    key.uiDevIndex = dev_index;
    key.ullTimeMs = now_ms;
    if (answered) {
        common_msg_push_tail_or_update(queue, &key);
        return UART_PENDING_NONE;
    }
    int action = UART_PENDING_NONE;
    GList *found = g_queue_find_custom(queue, &key, common_msg_find);
    if (!found) {
        // Silent from the start: such a device never causes a restart.
        key.iFailed = 1;
        key.iFailCount = 1;
        key.iNoRestart = 1;
        g_queue_push_tail(queue, common_msg_new(&key));
    } else {
        COMMON_MSG_ST *e = static_cast<COMMON_MSG_ST *>(found->data);
        if (!e->iFailed) e->ullTimeMs = now_ms;  // the silence begins
        e->iFailed = 1;
        e->iFailCount++;
        if (e->iNoRestart == 0 && e->iFailCount > kRestartAfterFails) {
            if (now_sec > pending->ullLastRestartSec + kRestartSpacingSec) {
                if (common_msg_find_normal_dev(queue, e)) {
                    // The port works for others: the device itself is away.
                    e->ullTimeMs = now_ms;
                    e->iFailCount = 0;
                    e->iNoRestart = 0;
                    action = UART_PENDING_OTHER_ANSWERED;
                } else {
                    e->iFailCount = 0;
                    e->iNoRestart = 1;
                    LOG_ERROR("uart read err, restart comd %d, dev %d.%d", pending->iSlot + 1, dev_type, dev_index);
                    pending->ullLastRestartSec = now_sec;
                    action = UART_PENDING_RESTART;
                }
            }
        } else if (e->iFailCount % kRefreshEveryFails == 0) {
            e->ullTimeMs = now_ms;
        }
    }
    common_msg_delete_timeout(queue, now_ms);
    return action;
}

void *uart_task(void *arg) {
    WORKER_ST w;
    memset(&w, 0, sizeof w);
    w.iSlot = (int)(intptr_t)arg;
    const int slot = w.iSlot;
    if (slot < 0 || slot >= UART_MAX_NUM) return nullptr;
    w.stPending.pstQueue = g_queue_new();
    w.stPending.iSlot = slot;
    sleep_us(kWorkerStartSleepUs);

    uart_get_com_param(&uart_param_t[slot], slot);
    if (uart_init(slot) != 0) {
        LOG_INFO("uart thread %d will exit for uart init failed.\n", slot);
        g_queue_free_full(w.stPending.pstQueue, g_free);
        return nullptr;
    }
    const COM_PARAM_ST *p = &uart_param_t[slot];
    w.iBandrateIndex = p->bandrate_index;
    w.llPauseUs = uart_pause_us(w.iBandrateIndex, p->interval);
    LOG_INFO("uart %d init successed. fd=%d, bandrate,data,stop,parity[%d,%d,%d,%d] \n", slot, uart_fd[slot],
             uart_bandrate_of(p->bandrate_index), p->databits, p->stopbits, p->evenbits);
    w.iWatchdogId = daemon_proc_register(uart_watchdog[slot].caName, UART_WATCHDOG_PERIOD_S);
    uart_watchdog[slot].usId = (uint16_t)w.iWatchdogId;
    w.pSocket = mq_create(MQ_KIND_REP, MSG_SVC_UART, slot, 500, 500);
    if (!w.pSocket) {
        LOG_INFO("uart thread %d will exit for mq_create failed", slot);
        g_queue_free_full(w.stPending.pstQueue, g_free);
        return nullptr;
    }
    for (;;) {
        daemon_proc_active(w.iWatchdogId, UART_WATCHDOG_PERIOD_S);
        if (uart_config_get_reset_flag(slot) == 1) reconfigure(&w);
        sleep_us(serve_one(&w));
    }
    return nullptr;
}

void uart_workers_start(void) {
    LOG_INFO("\n");
    LOG_INFO("proccess uart pid = %d \n", (int)getpid());
    print_to_log(1, "uart pid=%d, ver %s", (int)getpid(), get_software_ver());
    for (int i = 0; i < UART_MAX_NUM; ++i) {
        uart_fd[i] = -1;
        uart_watchdog[i].usId = PROCESS_NOT_WATCHED;  // until its worker registers
        snprintf(uart_watchdog[i].caName, sizeof uart_watchdog[i].caName, "t_Uart%d", i);
    }
    for (int slot = 0; slot < UART_MAX_NUM; ++slot) {
        if (g_stUART.com[slot].uiCom == 0) continue;
        os_task_create("uart_task", uart_task, (void *)(intptr_t)slot, UART_TASK_PRIORITY, UART_TASK_STACK);
        sleep_us(kNextWorkerSleepUs);
    }
}

void uart_process(void) {
    uart_workers_start();
    int id = daemon_proc_register("p_uart", UART_WATCHDOG_PERIOD_S);
    for (;;) {
        daemon_proc_active(id, UART_WATCHDOG_PERIOD_S);
        sleep_us(kMainPassUs);
        uart_config_update_msg();
    }
}

}  // extern "C"
