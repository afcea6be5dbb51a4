/*
 * Runs a TCP server on one thread that polls a wake pipe, the listener and the clients together.
 * Bytes from a client are recorded, handed to the responder and answered on the same connection
 * before the next client is served. Tests set the responder and greeting and read the records from
 * their own threads under lock_, while the connection counts are atomics. The destructor wakes the
 * thread through the pipe and joins it before closing the descriptors it polls.
 */
#include "simserver.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "testkit.h"

namespace devtest {

namespace {

void write_all(int fd, const std::vector<uint8_t> &b) {
    size_t off = 0;
    while (off < b.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; a SIGPIPE would by
        // default end the test process.
        ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        off += (size_t)n;
    }
}

}  // namespace

int unused_loopback_port() {
    int port = 0;
    int fd = qxtest::listen_loopback(&port);
    if (fd < 0)
        return 0;
    close(fd);
    return port;
}

SimSerialServer::SimSerialServer() {
    listenFd_ = qxtest::listen_loopback(&port_);
    // On failure no thread starts, and the destructor then just closes what was opened.
    if (listenFd_ < 0 || pipe2(wakeFd_, O_CLOEXEC) != 0)
        return;
    thread_ = std::thread(&SimSerialServer::loop, this);
}

SimSerialServer::~SimSerialServer() {
    if (thread_.joinable()) {
        // The poll in loop() has no timeout, so this byte is what makes an idle thread return.
        char c = 'x';
        ssize_t n = write(wakeFd_[1], &c, 1);
        (void)n;
        thread_.join();
    }
    for (int fd : {listenFd_, wakeFd_[0], wakeFd_[1]})
        if (fd >= 0)
            close(fd);
}

void SimSerialServer::respond(Responder r) {
    std::lock_guard<std::mutex> g(lock_);
    responder_ = std::move(r);
}

void SimSerialServer::greet(const Bytes &b, int delayMs) {
    std::lock_guard<std::mutex> g(lock_);
    greeting_ = b;
    greetDelayMs_ = delayMs;
}

SimSerialServer::Bytes SimSerialServer::received() const {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

size_t SimSerialServer::chunks() const {
    std::lock_guard<std::mutex> g(lock_);
    return chunks_;
}

// pred runs on the calling thread without lock_, so it may call received() or chunks(). It is
// tried before the deadline is checked, so it runs once even with ms = 0.
bool SimSerialServer::waitFor(const std::function<bool()> &pred, int ms) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void SimSerialServer::loop() {
    std::vector<int> clients;
    for (;;) {
        // Rebuilt each round: index 0 is the wake pipe, 1 the listener, and clients start at 2.
        std::vector<struct pollfd> fds;
        fds.push_back({wakeFd_[0], POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        std::vector<int> keep;
        if (fds[1].revents & POLLIN) {
            int c = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                // The new client has no entry in fds yet, so it is first polled in the next round.
                keep.push_back(c);
                connections_++;
                Bytes greeting;
                int delayMs;
                {
                    std::lock_guard<std::mutex> g(lock_);
                    // Copied out so that the delay and the write happen without the lock. The
                    // delay still holds up the other clients, as they share this thread.
                    greeting = greeting_;
                    delayMs = greetDelayMs_;
                }
                if (!greeting.empty() && delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                write_all(c, greeting);
            }
        }
        for (size_t i = 2; i < fds.size(); i++) {
            int c = fds[i].fd;
            if (!fds[i].revents) {
                keep.push_back(c);
                continue;
            }
            uint8_t buf[4096];
            ssize_t n = recv(c, buf, sizeof buf, 0);
            // An orderly close and a receive error both count as a disconnection.
            if (n <= 0) {
                close(c);
                disconnections_++;
                continue;
            }
            Bytes chunk(buf, buf + n);
            Responder r;
            {
                std::lock_guard<std::mutex> g(lock_);
                received_.insert(received_.end(), chunk.begin(), chunk.end());
                chunks_++;
                // The responder is called on a copy after the lock is released, so it may itself
                // call received() or respond() without deadlock.
                r = responder_;
            }
            if (r)
                write_all(c, r(chunk));
            keep.push_back(c);
        }
        clients.swap(keep);
    }
    // Clients still open at shutdown are closed without being counted as disconnections.
    for (int c : clients)
        close(c);
}

}  // namespace devtest
