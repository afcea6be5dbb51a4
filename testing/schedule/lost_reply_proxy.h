// A proxy in front of a MariaDB server's local socket that loses answers, reached by TCP on
// 127.0.0.1 or, when a path is given, by a local socket of its own:
// the first executions of a prepared statement whose text begins with a given prefix, one
// per cut given, each end both connections of their pair, so that the client sees the
// connection lost during the query: kAfterTheAnswer, once the server's answer came (it is
// thrown away: the server applied the statement); kWhenSent, as soon as the statement went
// to the server (which runs it on, with nobody waiting for it); kBeforeSent, before the
// server got it (it never runs). Everything else is passed through.
// The proxy runs in a thread of its own; at most kMaxPairs connections at a time, each
// copied through a buffer of kBufSize bytes.
#ifndef QX_LOST_REPLY_PROXY_H
#define QX_LOST_REPLY_PROXY_H

#include <stddef.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qxtest {

class LostReplyProxy {
public:
    enum Cut { kAfterTheAnswer, kWhenSent, kBeforeSent };
    LostReplyProxy(const std::string &server_socket, const std::string &statement_prefix,
                   std::vector<Cut> cuts = {kAfterTheAnswer}, const std::string &listen_socket = "");
    ~LostReplyProxy();
    LostReplyProxy(const LostReplyProxy &) = delete;
    LostReplyProxy &operator=(const LostReplyProxy &) = delete;

    bool ok() const { return listen_fd_ >= 0 && thread_.joinable(); }
    int port() const { return port_; }  // 0 on a local socket
    // Answers lost so far (at most one per cut), connections taken, and those still open
    // on both sides (one the server closed is closed towards the client too: a proxy
    // without cuts is a forwarder that hands a close on).
    int drops() const { return drops_.load(); }
    int connections() const { return connections_.load(); }
    int open_pairs() const { return open_pairs_.load(); }
    // The lines of the unit's database settings file that reach the proxy.
    std::string address() const;
    // Writes the unit's database settings file (db.conf under `root`, mode 0600) that sends
    // the client through the proxy; false when it cannot be written.
    bool write_db_conf(const std::string &root, const std::string &user, const std::string &password,
                       const std::string &database) const;

    static constexpr size_t kMaxPairs = 16;
    static constexpr size_t kBufSize = 16384;

private:
    void run();

    std::string server_socket_, prefix_, listen_socket_;
    const std::vector<Cut> cuts_;
    int listen_fd_ = -1;
    int stop_fd_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> drops_{0}, connections_{0}, open_pairs_{0};
    std::thread thread_;
};

}  // namespace qxtest

#endif
