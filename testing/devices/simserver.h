// A simulated network serial server channel for the tests: one TCP listener on 127.0.0.1
// with an ephemeral port, served by a thread of its own. Every chunk of bytes that arrives
// is recorded and handed to the responder, whose answer (possibly empty) is written back.
#ifndef QX_DEVTEST_SIMSERVER_H
#define QX_DEVTEST_SIMSERVER_H

#include <stdint.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace devtest {

class SimSerialServer {
public:
    using Bytes = std::vector<uint8_t>;
    using Responder = std::function<Bytes(const Bytes &chunk)>;

    SimSerialServer();
    ~SimSerialServer();
    SimSerialServer(const SimSerialServer &) = delete;
    SimSerialServer &operator=(const SimSerialServer &) = delete;

    int port() const { return port_; }
    void respond(Responder r);
    // Bytes written to every new connection delayMs after it is accepted (a client that
    // flushes its link right after connecting would otherwise lose them).
    void greet(const Bytes &b, int delayMs = 0);

    int connections() const { return connections_; }
    // Connections the client has closed.
    int disconnections() const { return disconnections_; }
    Bytes received() const;     // everything received so far, in order
    size_t chunks() const;      // number of receives that returned data
    // Waits until `pred` holds or `ms` pass; returns pred().
    bool waitFor(const std::function<bool()> &pred, int ms) const;

private:
    void loop();
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<int> disconnections_{0};
    mutable std::mutex lock_;
    Responder responder_;
    Bytes greeting_;
    int greetDelayMs_ = 0;
    Bytes received_;
    size_t chunks_ = 0;
    std::thread thread_;
};

// A loopback port on which nothing listens (bound once, then closed).
int unused_loopback_port();

}  // namespace devtest

#endif
