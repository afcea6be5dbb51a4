// A TCP server on 127.0.0.1 that takes connections and never says a word: a database
// server that hangs, as its clients see it (they wait for its greeting until their own
// time-out). Header-only, for the child-process tests of the services.
#ifndef QX_SILENT_SERVER_H
#define QX_SILENT_SERVER_H

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "dbconf.h"
#include "testkit.h"

namespace qxtest {

class SilentServer {
public:
    SilentServer() { fd_ = listen_loopback(&port_); }
    ~SilentServer() {
        for (int c : clients_) close(c);
        if (fd_ >= 0) close(fd_);
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    // How long the unit's database client waits for the greeting (its connect time-out).
    static constexpr std::chrono::seconds kClientWait{5};

    bool ok() const { return fd_ >= 0; }
    int port() const { return port_; }
    // Writes the unit's database settings file (db.conf under `root`, mode 0600) for this
    // server; false when it cannot be written.
    bool write_db_conf(const std::string &root) const {
        const std::string conf = root + DBCONF_PATH;
        write_file(conf, "host=127.0.0.1\nport=" + std::to_string(port_) + "\nuser=qx\npassword=any\ndbname=qx\n");
        return chmod(conf.c_str(), 0600) == 0;
    }
    // Takes the connections that come within `limit`, until `n` came in all; true when they
    // did. At most kMaxClients are ever held.
    bool wait_connections(size_t n, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (clients_.size() < n && clients_.size() < kMaxClients) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, (int)left.count()) <= 0) continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) clients_.push_back(c);
        }
        return clients_.size() >= n;
    }
    size_t connections() const { return clients_.size(); }

private:
    static constexpr size_t kMaxClients = 64;
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> clients_;
};

}  // namespace qxtest

#endif
