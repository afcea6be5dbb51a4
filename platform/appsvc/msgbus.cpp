// Message bus on ZeroMQ. Every endpoint is an ipc:// socket in one private directory.
// Point-to-point services: "svc_<service>_<instance>", bound by the reply or pull side.
// Published buses: the broker binds "bus_<service>.in" (publishers push there) and
// "bus_<service>.out" (subscribers connect there). Each published message is two frames:
// the 4-byte command id (native order) as topic, then the record.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zmq.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "appsvc.h"
#include "msgbus_internal.h"
#include "qx_log.h"
#include "qx_path.h"

namespace {

std::mutex s_ctxLock;
void *s_pCtx = nullptr;

std::mutex s_pubLock;
void *s_pPublisher = nullptr;

constexpr int kPublishTimeoutMs = 1000;

void *context() {
    std::lock_guard<std::mutex> guard(s_ctxLock);
    if (!s_pCtx) s_pCtx = zmq_ctx_new();
    return s_pCtx;
}

int socket_type(void *socket) {
    int type = -1;
    size_t len = sizeof type;
    if (zmq_getsockopt(socket, ZMQ_TYPE, &type, &len) != 0) return -1;
    return type;
}

void set_int_option(void *socket, int option, int value) { zmq_setsockopt(socket, option, &value, sizeof value); }

// Discards the rest of a multi-part message.
void drain_parts(void *socket) {
    int more = 0;
    size_t len = sizeof more;
    while (zmq_getsockopt(socket, ZMQ_RCVMORE, &more, &len) == 0 && more) {
        zmq_msg_t part;
        zmq_msg_init(&part);
        if (zmq_msg_recv(&part, socket, 0) < 0) {
            zmq_msg_close(&part);
            return;
        }
        zmq_msg_close(&part);
        len = sizeof more;
    }
}

bool has_more(void *socket) {
    int more = 0;
    size_t len = sizeof more;
    return zmq_getsockopt(socket, ZMQ_RCVMORE, &more, &len) == 0 && more;
}

// ZeroMQ renews a subscriber's subscriptions after a reconnect only when the socket's own
// thread next calls into it. A service whose main thread is in a long pass while the
// broker restarts would stay unsubscribed on the new broker and miss every notice
// published meanwhile. So the socket a caller gets is fed over inproc by a relay thread
// that owns the link to the broker and takes the renewal off the caller's hands.
struct SubRelay {
    void *upstream = nullptr;  // XSUB connected to the broker's "out"
    void *fanout = nullptr;    // XPUB the caller's socket connects to
    void *stop_rx = nullptr;   // PAIR: any message ends the relay
    void *stop_tx = nullptr;   // PAIR: used by mq_close
    std::thread thread;
};

// The broker holds back messages for a while after its start so that subscribers get
// back in time (msgbroker.cpp); it counts on this fixed, short interval.
constexpr int kSubReconnectIvlMs = 100;

std::mutex s_relayLock;
// Never destroyed: relays of sockets left open may still run while the process exits.
std::map<void *, SubRelay *> &relays() {
    static auto *m = new std::map<void *, SubRelay *>;
    return *m;
}

void close_relay_sockets(SubRelay *r) {
    for (void *s : {r->upstream, r->fanout, r->stop_rx, r->stop_tx})
        if (s) zmq_close(s);
}

void relay_main(SubRelay *r) {
    zmq_pollitem_t items[] = {
        {r->upstream, 0, ZMQ_POLLIN, 0}, {r->fanout, 0, ZMQ_POLLIN, 0}, {r->stop_rx, 0, ZMQ_POLLIN, 0}};
    for (;;) {
        if (zmq_poll(items, 3, -1) < 0) {
            if (zmq_errno() == EINTR) continue;
            break;
        }
        if (items[2].revents & ZMQ_POLLIN) break;
        if (items[0].revents & ZMQ_POLLIN) appsvc_forward_message(r->upstream, r->fanout);
        // The caller's subscriptions and their cancellations go on to the broker.
        if (items[1].revents & ZMQ_POLLIN) appsvc_forward_message(r->fanout, r->upstream);
    }
    zmq_close(r->upstream);
    zmq_close(r->fanout);
    zmq_close(r->stop_rx);
    r->upstream = r->fanout = r->stop_rx = nullptr;
}

// The caller's subscriber socket, connected to a new relay whose upstream connects to
// `broker_ep`; nullptr on failure.
void *create_relayed_subscriber(void *ctx, const char *broker_ep) {
    static std::atomic<unsigned> s_uRelaySeq{0};
    unsigned seq = s_uRelaySeq++;
    std::string data_ep = "inproc://qx-sub-" + std::to_string(seq);
    std::string stop_ep = data_ep + "-stop";
    auto *r = new SubRelay;
    r->upstream = zmq_socket(ctx, ZMQ_XSUB);
    r->fanout = zmq_socket(ctx, ZMQ_XPUB);
    r->stop_rx = zmq_socket(ctx, ZMQ_PAIR);
    r->stop_tx = zmq_socket(ctx, ZMQ_PAIR);
    void *sub = zmq_socket(ctx, ZMQ_SUB);
    bool ok = r->upstream && r->fanout && r->stop_rx && r->stop_tx && sub;
    if (ok) {
        for (void *s : {r->upstream, r->fanout, r->stop_rx, r->stop_tx, sub}) set_int_option(s, ZMQ_LINGER, 0);
        set_int_option(r->upstream, ZMQ_RECONNECT_IVL, kSubReconnectIvlMs);
        set_int_option(r->upstream, ZMQ_RECONNECT_IVL_MAX, 0);
        ok = zmq_bind(r->fanout, data_ep.c_str()) == 0 && zmq_bind(r->stop_rx, stop_ep.c_str()) == 0 &&
             zmq_connect(r->stop_tx, stop_ep.c_str()) == 0 && zmq_connect(sub, data_ep.c_str()) == 0;
        if (ok && zmq_connect(r->upstream, broker_ep) != 0) {
            LOG_ERROR("connect %s failed: %s", broker_ep, zmq_strerror(zmq_errno()));
            ok = false;
        }
    }
    if (ok) {
        // Signals are for the caller's threads, as for ZeroMQ's own.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        try {
            r->thread = std::thread(relay_main, r);
        } catch (const std::system_error &) {
            ok = false;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    if (!ok) {
        close_relay_sockets(r);
        if (sub) zmq_close(sub);
        delete r;
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(s_relayLock);
    relays()[sub] = r;
    return sub;
}

// Ends the relay of a subscriber socket; false when the socket has none.
bool stop_relay(void *sub) {
    SubRelay *r = nullptr;
    {
        std::lock_guard<std::mutex> guard(s_relayLock);
        auto it = relays().find(sub);
        if (it == relays().end()) return false;
        r = it->second;
        relays().erase(it);
    }
    // Without waiting: a relay that already ended has no reader for it.
    zmq_send(r->stop_tx, "", 0, ZMQ_DONTWAIT);
    r->thread.join();
    close_relay_sockets(r);
    delete r;
    return true;
}

void *connect_publisher_locked() {
    if (s_pPublisher) return s_pPublisher;
    char ep[160];
    if (mq_endpoint(ep, sizeof ep, "in", MSG_SVC_CTRL, 0) != 0) return nullptr;
    void *ctx = context();
    if (!ctx) return nullptr;
    void *s = zmq_socket(ctx, ZMQ_PUSH);
    if (!s) return nullptr;
    set_int_option(s, ZMQ_SNDTIMEO, kPublishTimeoutMs);
    set_int_option(s, ZMQ_LINGER, kPublishTimeoutMs);
    if (zmq_connect(s, ep) != 0) {
        zmq_close(s);
        return nullptr;
    }
    s_pPublisher = s;
    return s;
}

}  // namespace

extern "C" {

int appsvc_make_parents(const char *path) {
    std::string p(path);
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/') continue;
        std::string parent = p.substr(0, i);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    }
    return 0;
}

int appsvc_bus_dir(char *out, size_t size) {
    const char *env = getenv(APPSVC_BUS_DIR_ENV);
    std::string dir = (env && *env) ? std::string(env) : qx_path(APPSVC_BUS_DIR_DEFAULT);
    if (dir.size() + 1 > size) return -1;
    memcpy(out, dir.c_str(), dir.size() + 1);
    return 0;
}

int appsvc_bus_dir_ready(void) {
    char dir[sizeof(((struct sockaddr_un *)0)->sun_path)];
    if (appsvc_bus_dir(dir, sizeof dir) != 0) return -1;
    if (appsvc_make_parents(dir) != 0) return -1;
    if (mkdir(dir, 0700) != 0 && errno != EEXIST) return -1;
    struct stat st;
    if (lstat(dir, &st) != 0) return -1;
    // Anyone who can write here could stand in for a service: accept only our own
    // private directory.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        LOG_ERROR("bus directory %s is not private to this user", dir);
        return -1;
    }
    return 0;
}

void *appsvc_bus_context(void) { return context(); }

void appsvc_forward_message(void *from, void *to) {
    for (;;) {
        zmq_msg_t part;
        zmq_msg_init(&part);
        if (zmq_msg_recv(&part, from, ZMQ_DONTWAIT) < 0) {
            zmq_msg_close(&part);
            return;
        }
        int more = zmq_msg_more(&part);
        if (to) zmq_msg_send(&part, to, more ? ZMQ_SNDMORE : 0);
        zmq_msg_close(&part);
        if (!more) return;
    }
}

int mq_endpoint(char *out, size_t size, const char *kind, int service, int instance) {
    char dir[sizeof(((struct sockaddr_un *)0)->sun_path)];
    if (!out || !kind || appsvc_bus_dir(dir, sizeof dir) != 0) return -1;
    char path[sizeof dir + 64];
    int n;
    if (strcmp(kind, "svc") == 0)
        n = snprintf(path, sizeof path, "%s/svc_%d_%d", dir, service, instance);
    else if (strcmp(kind, "in") == 0 || strcmp(kind, "out") == 0)
        n = snprintf(path, sizeof path, "%s/bus_%d.%s", dir, service, kind);
    else
        return -1;
    // The socket path must fit into sun_path with its terminating NUL.
    if (n < 0 || (size_t)n >= sizeof(((struct sockaddr_un *)0)->sun_path)) return -1;
    n = snprintf(out, size, "ipc://%s", path);
    return (n < 0 || (size_t)n >= size) ? -1 : 0;
}

int msg_init(bool) {
    if (appsvc_bus_dir_ready() != 0) return -1;
    std::lock_guard<std::mutex> guard(s_pubLock);
    return connect_publisher_locked() ? 0 : -1;
}

int msg_release(void) {
    std::lock_guard<std::mutex> guard(s_pubLock);
    if (s_pPublisher) {
        zmq_close(s_pPublisher);
        s_pPublisher = nullptr;
    }
    return 0;
}

void *mq_create(int kind, int service, int instance, int t1, int t2) {
    int type;
    const char *where;
    bool bind;
    switch (kind) {
        case MQ_KIND_SUB: type = ZMQ_SUB, where = "out", bind = false; break;
        case MQ_KIND_REQ: type = ZMQ_REQ, where = "svc", bind = false; break;
        case MQ_KIND_REP: type = ZMQ_REP, where = "svc", bind = true; break;
        case MQ_KIND_PULL: type = ZMQ_PULL, where = "svc", bind = true; break;
        case MQ_KIND_PUSH: type = ZMQ_PUSH, where = "svc", bind = false; break;
        default: return nullptr;
    }
    char ep[160];
    if (appsvc_bus_dir_ready() != 0 || mq_endpoint(ep, sizeof ep, where, service, instance) != 0) return nullptr;
    void *ctx = context();
    if (!ctx) return nullptr;
    if (type == ZMQ_SUB) {
        void *sub = create_relayed_subscriber(ctx, ep);
        if (sub) {
            if (t1 > 0) set_int_option(sub, ZMQ_RCVTIMEO, t1);
            if (t2 > 0) set_int_option(sub, ZMQ_SNDTIMEO, t2);
        }
        return sub;
    }
    void *s = zmq_socket(ctx, type);
    if (!s) return nullptr;
    if (type == ZMQ_PUSH) {
        if (t1 > 0) set_int_option(s, ZMQ_SNDTIMEO, t1);
        set_int_option(s, ZMQ_LINGER, t1 > 0 ? t1 : kPublishTimeoutMs);
    } else {
        if (t1 > 0) set_int_option(s, ZMQ_RCVTIMEO, t1);
        if (t2 > 0) set_int_option(s, ZMQ_SNDTIMEO, t2);
        set_int_option(s, ZMQ_LINGER, 0);
    }
    if (type == ZMQ_REQ) {
        // A requester that timed out may send the next request; late replies are dropped.
        set_int_option(s, ZMQ_REQ_RELAXED, 1);
        set_int_option(s, ZMQ_REQ_CORRELATE, 1);
    }
    int rc = bind ? zmq_bind(s, ep) : zmq_connect(s, ep);
    if (rc != 0) {
        LOG_ERROR("%s %s failed: %s", bind ? "bind" : "connect", ep, zmq_strerror(zmq_errno()));
        zmq_close(s);
        return nullptr;
    }
    return s;
}

int mq_subscribe(void *socket, int cmd_id) {
    if (!socket || socket_type(socket) != ZMQ_SUB) return -1;
    int32_t topic = cmd_id;
    return zmq_setsockopt(socket, ZMQ_SUBSCRIBE, &topic, sizeof topic) == 0 ? 0 : -1;
}

int mq_recv(void *socket, void *buffer, int size, int flag) {
    if (!socket || size < 0 || (size > 0 && !buffer)) return -1;
    int flags = (flag == 1) ? ZMQ_DONTWAIT : 0;
    int type = socket_type(socket);
    if (type == ZMQ_SUB) {
        int32_t topic;
        int n = zmq_recv(socket, &topic, sizeof topic, flags);
        if (n < 0) return -1;
        if (n != (int)sizeof topic || !has_more(socket)) {
            drain_parts(socket);
            return -1;
        }
        n = zmq_recv(socket, buffer, size, 0);
        drain_parts(socket);
        if (n < 0) return -1;
        return n > size ? size : n;
    }
    // A reply socket whose last request is still unanswered fails here, as plain ZeroMQ
    // does: the owner answers it, or closes the socket and creates it again.
    int n = zmq_recv(socket, buffer, size, flags);
    if (n < 0) return -1;
    drain_parts(socket);
    return n > size ? size : n;
}

int mq_send(void *socket, const void *data, int size, int flag) {
    if (!socket || size < 0 || (size > 0 && !data)) return -1;
    int n = zmq_send(socket, data, size, flag == 1 ? ZMQ_DONTWAIT : 0);
    return n < 0 ? -1 : n;
}

int mq_close(void *socket) {
    if (!socket) return -1;
    stop_relay(socket);
    return zmq_close(socket) == 0 ? 0 : -1;
}

int msg_publish(const CTRL_MSG_ST *msg) {
    if (!msg) return -1;
    if (appsvc_bus_dir_ready() != 0) return -1;
    std::lock_guard<std::mutex> guard(s_pubLock);
    void *s = connect_publisher_locked();
    if (!s) return -1;
    int32_t topic = msg->CmdID;
    if (zmq_send(s, &topic, sizeof topic, ZMQ_SNDMORE) < 0) return -1;
    if (zmq_send(s, msg, sizeof *msg, 0) < 0) return -1;
    return 0;
}

int msg_send_notify_msg(const CTRL_MSG_ST *msg) { return msg_publish(msg); }

int msg_send_notify_ex(int cmd_id, int dev_type, int dev_index, int param1, int param2, const char *param3,
                       const char *param4, int param5) {
    CTRL_MSG_ST msg;
    memset(&msg, 0, sizeof msg);
    msg.CtrlType = CTRL_TYPE_CONFIG;
    msg.DevType = (uint16_t)dev_type;
    msg.DevIndex = (uint16_t)dev_index;
    msg.CmdID = cmd_id;
    msg.Param1 = param1;
    msg.Param2 = param2;
    if (param3) snprintf(msg.Param3, sizeof msg.Param3, "%s", param3);
    if (param4) snprintf(msg.Param4, sizeof msg.Param4, "%s", param4);
    msg.Param5 = param5;
    return msg_publish(&msg);
}

int msg_send_ctrl_msg(int cmd_id, const char *text) {
    return msg_send_notify_ex(cmd_id, 0, 0, 0, 0, text, nullptr, 0);
}

}  // extern "C"
