#include "TAV_DevGateway.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include <string>

#include <modbus/modbus.h>

#include "appsvc.h"
#include "baseutil.h"
#include "devlayer.h"
#include "devmsg.h"
#include "devpoint.h"
#include "mdbif.h"
#include "qx_log.h"
#include "watchdog.h"

namespace {

enum { MQ_TIMEOUT_MS = 500 };

// Sleeps the whole time, also when a signal interrupts it.
void sleep_ms_whole(long ms) {
    struct timespec req = {ms / 1000, (ms % 1000) * 1000000L};
    struct timespec rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR)
        req = rem;
}

bool debug_key_on(const char *fmt, int a, int b) {
    char key[64];
    snprintf(key, sizeof key, fmt, a, b);
    return mdbif_get_int(key) == 1;
}

bool channel_debug_on(int devIndex, int id) {
    char key[64];
    snprintf(key, sizeof key, "%s:%d.%d", "debug:cuart", devIndex, id);
    return mdbif_get_int(key) == 1;
}

// A JSON member as an int: missing counts as 0; false when present but not a number in
// the range of an int.
bool member_int(const nlohmann::json &obj, const char *key, int *out) {
    auto it = obj.find(key);
    if (it == obj.end()) {
        *out = 0;
        return true;
    }
    if (!it->is_number())
        return false;
    double d = it->get<double>();
    if (!(d >= (double)INT_MIN && d <= (double)INT_MAX))
        return false;
    *out = (int)d;
    return true;
}

// The link's raw send: the bytes as they are, no Modbus framing.
int link_raw_send(modbus_t *link, const uint8_t *buf, int len) {
    int fd = modbus_get_socket(link);
    if (fd < 0)
        return -1;
    int sent = 0;
    while (sent < len) {
        ssize_t r = send(fd, buf + sent, (size_t)(len - sent), MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return sent > 0 ? sent : -1;
        }
        if (r == 0)
            break;
        sent += (int)r;
    }
    return sent;
}

}  // namespace

TAV_DevGateway::TAV_DevGateway() : m_iRunning(1), m_iEnable(0), m_iOvertime(0) {
    memset(m_stChannel, 0, sizeof m_stChannel);
    for (int i = 0; i < GATEWAY_CHANNEL_MAX; i++) {
        m_iChanStat[i] = 0;
        m_llChanTime[i] = 0;
    }
    m_iQueryFailCount = 0;
    m_iConfFlag = 0;
    LOG_INFO(" ");
}

TAV_DevGateway::~TAV_DevGateway() {
    // The host releases first; a channel thread still running here would outlive its object.
    stopThreads();
    LOG_INFO(" ");
}

void TAV_DevGateway::stopThreads() {
    m_iRunning = 0;
    for (auto &entry : m_mapThread)
        if (entry.second.joinable())
            entry.second.join();
    m_mapThread.clear();
}

bool TAV_DevGateway::deviceDebugOn() const { return debug_key_on("debug:%d.%d", m_iDevType, m_iDevIndex); }

void TAV_DevGateway::setAllChannelStates(int32_t state) {
    for (int i = 0; i < GATEWAY_CHANNEL_MAX; i++)
        m_iChanStat[i] = state;
}

void TAV_DevGateway::copyChannel(int id, GATEWAY_CHANNEL_ST *out) {
    std::lock_guard<std::mutex> g(m_chanLock);
    memcpy(out, &m_stChannel[id], sizeof *out);
}

// A text that is not JSON leaves the previous parameters in force.
void TAV_DevGateway::parseParam(const DEVICE_CONFIG_ST *conf) {
    size_t len = strnlen(conf->externJson, sizeof conf->externJson);
    try {
        m_jsonParam = nlohmann::json::parse(conf->externJson, conf->externJson + len);
    } catch (const nlohmann::json::exception &e) {
        LOG_WARN("[%d.%d] %s", m_iDevType, m_iDevIndex, e.what());
    }
}

void TAV_DevGateway::walkChannels(bool logEach) {
    if (!m_jsonParam.is_object())
        return;
    auto list = m_jsonParam.find("serial_param");
    if (list == m_jsonParam.end() || !list->is_array())
        return;
    int pos = 0;
    for (const nlohmann::json &elem : *list) {
        int at = pos++;
        int id = 0, port = 0;
        if (!elem.is_object() || !member_int(elem, "id", &id) || !member_int(elem, "port", &port)) {
            LOG_WARN("[%d.%d] serial_param[%d] ignored", m_iDevType, m_iDevIndex, at);
            continue;
        }
        if (logEach)
            LOG_INFO("[%d] %d, port %d", at, id, port);
        if (id < GATEWAY_CHANNEL_FIRST || id > GATEWAY_CHANNEL_LAST)
            continue;
        // A port outside the TCP range is no port at all.
        uint16_t tcpPort = (port > 0 && port <= 65535) ? (uint16_t)port : 0;
        {
            std::lock_guard<std::mutex> g(m_chanLock);
            m_stChannel[id].port = tcpPort;
            memset(m_stChannel[id].ip, 0, sizeof m_stChannel[id].ip);
            memcpy(m_stChannel[id].ip, m_stDevConf.IP, strnlen(m_stDevConf.IP, GATEWAY_IP_LEN - 1));
        }
        // The map holds only threads that serve: a released module starts none (the next
        // init starts every configured channel).
        if (tcpPort == 0 || !m_iRunning || m_mapThread.count(id))
            continue;
        m_mapThread.emplace(id, std::thread(&TAV_DevGateway::threadTask, this, id));
    }
}

int TAV_DevGateway::init(DEVICE_CONFIG_ST *conf, int flag) {
    (void)flag;
    if (!conf)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    {
        std::lock_guard<std::mutex> g(m_chanLock);
        memset(m_stChannel, 0, sizeof m_stChannel);
    }
    TAV_DeviceCommon::init(conf, 0);
    m_iEnable = m_stDevConf.enable;
    m_iOvertime = m_stDevConf.Overtime;
    setAllChannelStates(COMM_STATUS_UNKNOWN);
    parseParam(&m_stDevConf);
    char text[DEVICE_EXTERN_JSON_LEN + 1] = {0};
    memcpy(text, m_stDevConf.externJson, DEVICE_EXTERN_JSON_LEN);
    LOG_INFO("%s", text);
    m_iRunning = 1;
    walkChannels(true);
    return 0;
}

int TAV_DevGateway::reset(DEVICE_CONFIG_ST *conf) {
    if (!conf)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    TAV_DeviceCommon::reset(conf);
    m_iEnable = m_stDevConf.enable;
    m_iOvertime = m_stDevConf.Overtime;
    setAllChannelStates(COMM_STATUS_UNKNOWN);
    parseParam(&m_stDevConf);
    walkChannels(false);
    return 0;
}

int TAV_DevGateway::release() {
    stopThreads();
    TAV_DeviceCommon::release();
    return 0;
}

int TAV_DevGateway::run() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    TAV_DeviceCommon::run();
    return 0;
}

int TAV_DevGateway::setCallback(DEVICE_CALLBACK_ST *cb) {
    (void)cb;
    return 0;
}

int TAV_DevGateway::msgNotify(DEVICE_MSG_ST *msg) {
    TAV_DeviceCommon::msgNotify(msg);
    return 0;
}

int TAV_DevGateway::getDeviceInfo(DEVICE_INFO_ST *info) {
    TAV_DeviceCommon::getDeviceInfo(info);
    return 0;
}

int TAV_DevGateway::queryBefore() { return 0; }
int TAV_DevGateway::queryAfter() { return 0; }
int TAV_DevGateway::linkStatus(int result) {
    (void)result;
    return 0;
}

int TAV_DevGateway::query() {
    linkStatus();
    return 0;
}

// The base would look for the serial port's line server and the query description, and
// report both missing at every init and reset of a gateway that works.
int TAV_DevGateway::initParser(DEVICE_CONFIG_ST *) { return 0; }

int TAV_DevGateway::initConnector(DEVICE_CONFIG_ST *) { return 0; }

int TAV_DevGateway::linkStatus(int id, int state) {
    if (id < 0 || id >= GATEWAY_CHANNEL_MAX)
        return -1;
    uint64_t now = api_get_run_time_sec();
    if (m_llChanTime[id] == 0)
        m_llChanTime[id] = now;
    if (state == COMM_STATUS_LINKED) {
        m_llChanTime[id] = now;
        m_iChanStat[id] = COMM_STATUS_LINKED;
        if (deviceDebugOn())
            LOG_DEBUG("[%d.%d][%d] stat %d", m_iDevType, m_iDevIndex, id, state);
    } else if (state == COMM_STATUS_LOST) {
        int32_t overtime = m_iOvertime;
        if (now > m_llChanTime[id] + (uint64_t)(overtime > 0 ? overtime : 0)) {
            m_llChanTime[id] = now;
            m_iChanStat[id] = COMM_STATUS_LOST;
            if (deviceDebugOn())
                LOG_DEBUG("[%d.%d][%d] lost, stat %d", m_iDevType, m_iDevIndex, id, state);
        }
    } else {
        m_iChanStat[id] = COMM_STATUS_UNKNOWN;
    }
    return 0;
}

int TAV_DevGateway::linkStatus() {
    int s = COMM_STATUS_UNKNOWN;
    for (int i = 0; i < GATEWAY_CHANNEL_MAX && s != COMM_STATUS_LINKED; i++) {
        int32_t st = m_iChanStat[i];
        if (st == COMM_STATUS_LINKED)
            s = COMM_STATUS_LINKED;
        else if (st == COMM_STATUS_LOST)
            s = COMM_STATUS_LOST;
    }
    m_ucCommStatus = (uint8_t)s;
    if (deviceDebugOn()) {
        if (s == COMM_STATUS_LOST)
            LOG_DEBUG("[%d.%d] lost, stat %d", m_iDevType, m_iDevIndex, s);
        else
            LOG_DEBUG("[%d.%d] stat %d", m_iDevType, m_iDevIndex, s);
    }
    devpoint_set_int(m_iDevType, m_iDevIndex, DATAP_COMM_STATUS, s);
    _TAV_COMM_DATA rec;
    memset(static_cast<void *>(&rec), 0, sizeof rec);
    rec.dataId = DATAP_COMM_STATUS;
    rec.kind = TAV_VALUE_INT;
    rec.iValue = s;
    int judged = judgeAlarm(&rec);
    if (s == COMM_STATUS_LOST && judged != 0) {
        clearAlarm(1);
        resetData();
        LOG_INFO("[%d.%d] lost", m_iDevType, m_iDevIndex);
    }
    return 0;
}

// What one channel thread owns.
struct GATEWAY_CHANNEL_CTX {
    int id;
    int key;        // device index x 100 + channel: bus instance and watchdog name
    int devIndex;
    int slot;       // watchdog slot
    void *socket;
    modbus_t *link;
    uint64_t lastRequestMs;
    uint64_t lastAttemptMs;
    uint64_t lastSocketMs;  // last time the reply socket was created
    int errors;
    GATEWAY_CHANNEL_ST cur;
    GATEWAY_CHANNEL_ST seen;
};

namespace {

enum ExchangeError { GW_SEND_ERROR, GW_RECV_ERROR };

void count_error(GATEWAY_CHANNEL_CTX *c, ExchangeError kind) {
    if (++c->errors <= GATEWAY_ERROR_LIMIT)
        return;
    c->errors = 0;
    dev_tcp_free_link(&c->link);
    if (kind == GW_SEND_ERROR)
        LOG_ERROR("index %d.%d, send error, ip %s, port %d", c->devIndex, c->id, c->cur.ip, c->cur.port);
    else
        LOG_ERROR("index %d.%d, recv error, ip %s, port %d", c->devIndex, c->id, c->cur.ip, c->cur.port);
}

void open_socket(GATEWAY_CHANNEL_CTX *c) {
    c->socket = mq_create(MQ_KIND_REP, MSG_SVC_GATEWAY, c->key, MQ_TIMEOUT_MS, MQ_TIMEOUT_MS);
    c->lastSocketMs = api_get_run_time_ms();
}

// A reply socket takes no further request before it has answered the last one: after a
// pass that sent no answer it is closed and created again, so the channel keeps serving.
void renew_socket(GATEWAY_CHANNEL_CTX *c) {
    if (c->socket)
        mq_close(c->socket);
    open_socket(c);
}

// Without a socket (it could not be created) the channel tries again once a second.
void retry_socket(GATEWAY_CHANNEL_CTX *c, uint64_t nowMs) {
    if (!c->socket && nowMs - c->lastSocketMs >= GATEWAY_SOCKET_RETRY_MS)
        open_socket(c);
}

bool send_reply(GATEWAY_CHANNEL_CTX *c, const DEVICE_MSG_RECV_ST *reply) {
    return c->socket && mq_send(c->socket, reply, (int)sizeof *reply, 0) >= 0;
}

// An empty message asks nothing of the device, but the reply socket owes it an answer like
// any other: it gets the empty reply.
bool answer_empty_message(GATEWAY_CHANNEL_CTX *c, const DEVICE_MSG_SEND_ST *req, DEVICE_MSG_RECV_ST *reply) {
    devmsg_reply_init(reply, req);
    return send_reply(c, reply);
}

// The link keeps the last response time-out it took, so one it refuses (0: the request
// names no wait) would have this request wait as long as the one before it asked. It waits
// as a new link does instead.
void set_response_timeout(GATEWAY_CHANNEL_CTX *c, int32_t requestUs, bool dbg) {
    uint32_t us = requestUs > 0 ? (uint32_t)requestUs : 0;
    if (modbus_set_response_timeout(c->link, us / 1000000u, us % 1000000u) == 0)
        return;
    if (dbg)
        LOG_DEBUG("index %d.%d, response timeout %d us refused, wait %d us", c->devIndex, c->id, requestUs,
                  GATEWAY_NEW_LINK_WAIT_US);
    if (modbus_set_response_timeout(c->link, 0, GATEWAY_NEW_LINK_WAIT_US) != 0)
        LOG_ERROR("index %d.%d, response timeout %d us refused, and %d us too", c->devIndex, c->id, requestUs,
                  GATEWAY_NEW_LINK_WAIT_US);
}

// The request's bytes to the device over the open link, and its answer into the reply.
void exchange_on_link(GATEWAY_CHANNEL_CTX *c, const DEVICE_MSG_SEND_ST *req, DEVICE_MSG_RECV_ST *reply, bool dbg) {
    int sendLen = devmsg_send_len(req);
    if (sendLen > 0) {
        int sent = link_raw_send(c->link, req->ucSendData, sendLen);
        if (dbg)
            LOG_DEBUG("index %d.%d, send ret %d", c->devIndex, c->id, sent);
        if (sent <= 0) {
            if (dbg)
                LOG_DEBUG("index %d.%d, send error, ip %s, port %d", c->devIndex, c->id, c->cur.ip, c->cur.port);
            count_error(c, GW_SEND_ERROR);
            return;
        }
    }
    int limit = devmsg_read_limit(req, GATEWAY_DEFAULT_READ_LEN);
    if (limit <= 0)
        return;
    int len = dev_tcp_receive_msg(c->link, reply->ucRecvData, limit);
    if (dbg)
        LOG_DEBUG("index %d.%d, recv ret %d", c->devIndex, c->id, len);
    if (len > 0) {
        reply->uiRecvDataLen = (uint16_t)(len > limit ? limit : len);
        c->errors = 0;
        return;
    }
    if (dbg)
        LOG_DEBUG("index %d.%d, recv error, ip %s, port %d", c->devIndex, c->id, c->cur.ip, c->cur.port);
    count_error(c, GW_RECV_ERROR);
}

}  // namespace

// A pass without a request: an unused link is closed after a minute; without a link the
// channel is probed now and then so that its state stays current.
void TAV_DevGateway::idlePass(GATEWAY_CHANNEL_CTX *c, uint64_t nowMs, bool dbg) {
    if (c->link && nowMs - c->lastRequestMs > GATEWAY_LINK_IDLE_MS)
        dev_tcp_free_link(&c->link);
    if (c->link || c->cur.port == 0 || nowMs - c->lastAttemptMs <= GATEWAY_PROBE_PERIOD_MS)
        return;
    c->lastAttemptMs = nowMs;
    modbus_t *probe = dev_tcp_get_link(nullptr, c->cur.ip, c->cur.port);
    if (probe) {
        linkStatus(c->id, COMM_STATUS_LINKED);
        dev_tcp_free_link(&probe);
        return;
    }
    linkStatus(c->id, COMM_STATUS_LOST);
    if (dbg)
        LOG_DEBUG("index %d.%d, dev_tcp_get_link error, ip %s, port %d", c->devIndex, c->id, c->cur.ip, c->cur.port);
}

// Serves one request; true when its reply was sent.
bool TAV_DevGateway::serveRequest(GATEWAY_CHANNEL_CTX *c, const DEVICE_MSG_SEND_ST *req, DEVICE_MSG_RECV_ST *reply,
                                  bool dbg) {
    devmsg_reply_init(reply, req);
    if (m_iEnable != 1)
        return send_reply(c, reply);
    if (c->cur.port == 0)
        return false;
    c->link = dev_tcp_get_link(c->link, c->cur.ip, c->cur.port);
    if (!c->link) {
        if (dbg)
            LOG_DEBUG("index %d.%d, dev_tcp_get_link error, ip %s, port %d", c->devIndex, c->id, c->cur.ip,
                      c->cur.port);
        if (m_iChanStat[c->id] != COMM_STATUS_LOST)
            linkStatus(c->id, COMM_STATUS_LOST);
        return send_reply(c, reply);
    }
    linkStatus(c->id, COMM_STATUS_LINKED);
    set_response_timeout(c, req->uiRecvTimeoutUs, dbg);
    modbus_flush(c->link);
    exchange_on_link(c, req, reply, dbg);
    return req->iReplyMode >= 0 && send_reply(c, reply);
}

void TAV_DevGateway::threadTask(int id) {
    GATEWAY_CHANNEL_CTX c;
    memset(static_cast<void *>(&c), 0, sizeof c);
    c.id = id;
    c.devIndex = m_iDevIndex;
    c.key = m_iDevIndex * 100 + id;
    c.lastAttemptMs = api_get_run_time_ms();
    linkStatus(id, COMM_STATUS_UNKNOWN);
    c.slot = daemon_proc_register_ex("collector", c.key, GATEWAY_WATCHDOG_SEC);
    copyChannel(id, &c.cur);
    c.seen = c.cur;
    LOG_INFO("index %d.%d, ip %s, port %d", c.devIndex, id, c.cur.ip, c.cur.port);
    open_socket(&c);
    c.link = nullptr;
    c.lastRequestMs = 0;
    c.errors = 0;

    DEVICE_MSG_SEND_ST *req = new DEVICE_MSG_SEND_ST;
    DEVICE_MSG_RECV_ST *reply = new DEVICE_MSG_RECV_ST;
    while (m_iRunning) {
        sleep_ms_whole(GATEWAY_PASS_SLEEP_MS);
        daemon_proc_active(c.slot, GATEWAY_WATCHDOG_SEC);
        memset(req, 0, sizeof *req);
        memset(reply, 0, sizeof *reply);
        copyChannel(id, &c.cur);
        if (memcmp(&c.cur, &c.seen, sizeof c.cur) != 0) {
            LOG_INFO("%d.%d config changed, enable %d, ip %s, port %d", c.devIndex, id, (int)m_iEnable, c.cur.ip,
                     c.cur.port);
            c.seen = c.cur;
            dev_tcp_free_link(&c.link);
            linkStatus(id, COMM_STATUS_UNKNOWN);
        }
        retry_socket(&c, api_get_run_time_ms());
        int n = mq_recv(c.socket, req, (int)sizeof *req, 0);
        bool dbg = channel_debug_on(c.devIndex, id);
        if (dbg)
            LOG_DEBUG("index %d, recv %d, SendDataLen %d, DevId %x", c.key, n, req->SendDataLen, req->uiDevId);
        uint64_t now = api_get_run_time_ms();
        // Below 0 nothing came; 0 is a message without a byte, still a request to answer.
        if (n < 0) {
            idlePass(&c, now, dbg);
            continue;
        }
        bool answered;
        if (n == 0) {
            answered = answer_empty_message(&c, req, reply);
        } else {
            c.lastRequestMs = now;
            answered = serveRequest(&c, req, reply, dbg);
        }
        if (!answered)
            renew_socket(&c);
    }
    delete req;
    delete reply;
    daemon_proc_unregister(c.slot);
    if (c.socket)
        mq_close(c.socket);
    dev_tcp_free_link(&c.link);
    LOG_INFO("index %d.%d, exit", c.devIndex, id);
}

extern "C" __attribute__((visibility("default"))) TAV_DeviceCommon *createDevice(void) {
    return new TAV_DevGateway();
}
