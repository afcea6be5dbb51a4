// Broker of the published buses: publishers push two-frame messages (topic, record) to
// "bus_<service>.in"; the broker republishes them on "bus_<service>.out", where
// subscribers filter by topic. Usage: msgbroker [service ...] (default: 19).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>
#include <zmq.h>

#include <vector>

#include "appsvc.h"
#include "msgbus_internal.h"

namespace {

volatile sig_atomic_t s_iStop = 0;

void on_stop_signal(int) { s_iStop = 1; }

struct Bus {
    int service;
    void *in;   // PULL: publishers push here
    void *out;  // XPUB: subscribers connect here
    int lock_fd;
};

// Only one broker per bus: a second one would take the endpoint away from the first.
int lock_bus(int service) {
    char dir[108];
    if (appsvc_bus_dir(dir, sizeof dir) != 0) return -1;
    char path[160];
    snprintf(path, sizeof path, "%s/bus_%d.lock", dir, service);
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int open_bus(void *ctx, int service, Bus *bus) {
    char in_ep[160], out_ep[160];
    if (mq_endpoint(in_ep, sizeof in_ep, "in", service, 0) != 0 ||
        mq_endpoint(out_ep, sizeof out_ep, "out", service, 0) != 0) {
        fprintf(stderr, "msgbroker: endpoint of bus %d too long\n", service);
        return -1;
    }
    bus->service = service;
    bus->lock_fd = lock_bus(service);
    if (bus->lock_fd < 0) {
        fprintf(stderr, "msgbroker: bus %d is served by another broker\n", service);
        return -1;
    }
    bus->in = zmq_socket(ctx, ZMQ_PULL);
    bus->out = zmq_socket(ctx, ZMQ_XPUB);
    int zero = 0;
    zmq_setsockopt(bus->in, ZMQ_LINGER, &zero, sizeof zero);
    zmq_setsockopt(bus->out, ZMQ_LINGER, &zero, sizeof zero);
    if (zmq_bind(bus->in, in_ep) != 0 || zmq_bind(bus->out, out_ep) != 0) {
        fprintf(stderr, "msgbroker: bus %d: %s\n", service, zmq_strerror(zmq_errno()));
        return -1;
    }
    return 0;
}

// Subscribers of a broker that was restarted come back on their reconnect timer (a fixed
// 100 ms plus ZeroMQ's jitter, set on the subscriber side) and then subscribe anew: a
// message forwarded before that reaches none of them. After a start, published messages
// stay in the publishers' queues this long while subscriptions are taken.
constexpr int kSettleMs = 1000;

long long monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<int> services;
    for (int i = 1; i < argc; ++i) {
        char *end = nullptr;
        long v = strtol(argv[i], &end, 10);
        if (*end != '\0' || v < 0 || v > 100000) {
            fprintf(stderr, "usage: %s [service ...]\n", argv[0]);
            return 2;
        }
        services.push_back((int)v);
    }
    if (services.empty()) services.push_back(MSG_SVC_CTRL);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (appsvc_bus_dir_ready() != 0) {
        fprintf(stderr, "msgbroker: bus directory unusable (must be private to this user)\n");
        return 1;
    }
    void *ctx = appsvc_bus_context();
    std::vector<Bus> buses(services.size());
    for (size_t i = 0; i < services.size(); ++i)
        if (open_bus(ctx, services[i], &buses[i]) != 0) return 1;
    printf("msgbroker ready\n");
    fflush(stdout);

    std::vector<zmq_pollitem_t> items;
    for (const Bus &b : buses) {
        items.push_back({b.in, 0, ZMQ_POLLIN, 0});
        items.push_back({b.out, 0, ZMQ_POLLIN, 0});
    }
    long long settled_at = monotonic_ms() + kSettleMs;
    bool settling = true;
    while (!s_iStop) {
        int wait_ms = 500;
        if (settling) {
            long long left = settled_at - monotonic_ms();
            settling = left > 0;
            if (settling && left < wait_ms) wait_ms = (int)left;
            for (size_t i = 0; i < buses.size(); ++i) items[2 * i].events = settling ? 0 : ZMQ_POLLIN;
        }
        int n = zmq_poll(items.data(), (int)items.size(), wait_ms);
        if (n < 0) {
            if (zmq_errno() == EINTR) continue;
            break;
        }
        for (size_t i = 0; i < buses.size(); ++i) {
            if (items[2 * i].revents & ZMQ_POLLIN) appsvc_forward_message(buses[i].in, buses[i].out);
            // Subscription changes arrive on the XPUB side; filtering happens there.
            if (items[2 * i + 1].revents & ZMQ_POLLIN) appsvc_forward_message(buses[i].out, nullptr);
        }
    }
    for (Bus &b : buses) {
        zmq_close(b.in);
        zmq_close(b.out);
        close(b.lock_fd);
    }
    zmq_ctx_term(ctx);
    return 0;
}
