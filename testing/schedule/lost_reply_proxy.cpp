#include "lost_reply_proxy.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "dbconf.h"
#include "testkit.h"

namespace qxtest {

namespace {

// Client commands of the MariaDB protocol that matter here.
constexpr unsigned char kComStmtPrepare = 0x16;
constexpr unsigned char kComStmtExecute = 0x17;
// Bytes kept of each client packet: the command and the start of a statement text.
constexpr size_t kHeadKept = 128;

// The packets a client sends (3-byte little-endian length, sequence number, payload),
// followed across reads with a bounded copy of each payload's head.
struct PacketReader {
    unsigned char header[4];
    size_t headerGot = 0;
    size_t left = 0;  // payload bytes still to come
    unsigned char head[kHeadKept];
    size_t headLen = 0;

    // Feeds bytes; calls done(head, len) at the end of each packet.
    template <typename Done>
    void feed(const unsigned char *p, size_t n, Done done) {
        for (size_t i = 0; i < n; ++i) {
            if (headerGot < 4) {
                header[headerGot++] = p[i];
                if (headerGot < 4) continue;
                left = (size_t)header[0] | (size_t)header[1] << 8 | (size_t)header[2] << 16;
                headLen = 0;
                if (left == 0) {
                    headerGot = 0;
                    done(head, headLen);
                }
                continue;
            }
            if (headLen < kHeadKept) head[headLen++] = p[i];
            if (--left == 0) {
                headerGot = 0;
                done(head, headLen);
            }
        }
    }
};

struct Pair {
    int client = -1, server = -1;
    PacketReader reader;
    bool armed = false;  // the statement was prepared on this connection
    int cut = -1;        // its execution came: how it is cut (LostReplyProxy::Cut)
    ~Pair() {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
};

bool send_all(int fd, const unsigned char *p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// A local stream socket connected to `path`, or listening there.
int unix_socket(const std::string &path, bool listen_there) {
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return -1;
    memcpy(a.sun_path, path.data(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const bool ok = listen_there ? bind(fd, (struct sockaddr *)&a, sizeof a) == 0 && listen(fd, 8) == 0
                                 : connect(fd, (struct sockaddr *)&a, sizeof a) == 0;
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

LostReplyProxy::LostReplyProxy(const std::string &server_socket, const std::string &statement_prefix,
                               std::vector<Cut> cuts, const std::string &listen_socket)
    : server_socket_(server_socket), prefix_(statement_prefix), listen_socket_(listen_socket), cuts_(std::move(cuts)) {
    if (pipe2(stop_fd_, O_CLOEXEC) != 0) return;
    listen_fd_ = listen_socket_.empty() ? qxtest::listen_loopback(&port_) : unix_socket(listen_socket_, true);
    if (listen_fd_ < 0) return;
    thread_ = std::thread([this] { run(); });
}

LostReplyProxy::~LostReplyProxy() {
    if (thread_.joinable()) {
        char c = 0;
        if (write(stop_fd_[1], &c, 1) != 1) {
            // The thread then ends with the test program; nothing more to do here.
        }
        thread_.join();
    }
    if (listen_fd_ >= 0) close(listen_fd_);
    if (listen_fd_ >= 0 && !listen_socket_.empty()) unlink(listen_socket_.c_str());
    for (int fd : stop_fd_)
        if (fd >= 0) close(fd);
}

std::string LostReplyProxy::address() const {
    return listen_socket_.empty() ? "host=127.0.0.1\nport=" + std::to_string(port_) : "socket=" + listen_socket_;
}

bool LostReplyProxy::write_db_conf(const std::string &root, const std::string &user, const std::string &password,
                                   const std::string &database) const {
    const std::string conf = root + DBCONF_PATH;
    write_file(conf, address() + "\nuser=" + user + "\npassword=" + password + "\ndbname=" + database + "\n");
    return chmod(conf.c_str(), 0600) == 0;
}

void LostReplyProxy::run() {
    std::vector<std::unique_ptr<Pair>> pairs;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[kBufSize]);
    const std::string wanted = std::string(1, (char)kComStmtPrepare) + prefix_;
    for (;;) {
        std::vector<struct pollfd> fds = {{stop_fd_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        for (const auto &p : pairs) {
            fds.push_back({p->client, POLLIN, 0});
            fds.push_back({p->server, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        const size_t polled = pairs.size();
        if (fds[1].revents & POLLIN) {
            int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                ++connections_;
                std::unique_ptr<Pair> p(new Pair);
                p->client = c;
                p->server = pairs.size() < kMaxPairs ? unix_socket(server_socket_, false) : -1;
                if (p->server >= 0) pairs.push_back(std::move(p));  // else closed at once
            }
        }
        // Pairs in the same order as their descriptors above; a pair that ends is dropped
        // after the walk.
        std::vector<bool> ended(pairs.size(), false);
        for (size_t i = 0; i < polled; ++i) {
            Pair &p = *pairs[i];
            short from_client = fds[2 + 2 * i].revents, from_server = fds[3 + 2 * i].revents;
            if (from_client) {
                ssize_t n = read(p.client, buf.get(), kBufSize);
                if (n <= 0) {
                    ended[i] = true;
                    continue;
                }
                p.reader.feed(buf.get(), (size_t)n, [&](const unsigned char *head, size_t len) {
                    if (len >= wanted.size() && memcmp(head, wanted.data(), wanted.size()) == 0) p.armed = true;
                    if (len >= 1 && head[0] == kComStmtExecute && p.armed && p.cut < 0 &&
                        (size_t)drops_.load() < cuts_.size())
                        p.cut = cuts_[(size_t)drops_.load()];
                });
                if (p.cut == kBeforeSent) {
                    // The server never gets the execution.
                    ++drops_;
                    ended[i] = true;
                    continue;
                }
                if (!send_all(p.server, buf.get(), (size_t)n)) {
                    ended[i] = true;
                    continue;
                }
                if (p.cut == kWhenSent) {
                    // The whole execution is with the server: it runs it with nobody waiting.
                    ++drops_;
                    ended[i] = true;
                    continue;
                }
            }
            if (from_server) {
                ssize_t n = read(p.server, buf.get(), kBufSize);
                if (n <= 0) {
                    ended[i] = true;
                    continue;
                }
                if (p.cut == kAfterTheAnswer) {
                    // The server has run the statement and answered: the answer goes nowhere.
                    ++drops_;
                    ended[i] = true;
                    continue;
                }
                if (!send_all(p.client, buf.get(), (size_t)n)) ended[i] = true;
            }
        }
        for (size_t i = ended.size(); i-- > 0;)
            if (ended[i]) pairs.erase(pairs.begin() + (long)i);
        open_pairs_ = (int)pairs.size();
    }
}

}  // namespace qxtest
