/*
 * Plays the device at the far end of a serial line on a pseudo-terminal. A worker thread reads the
 * master side, records the bytes, matches them against the rules and writes the replies, while the
 * test adds rules and looks at the results from its own thread. lock_ guards the rules, counters,
 * buffers and stop flag; master_lock_ guards writing to the master and closing it. thread_cpu_ms()
 * stands apart and reads a thread's processor time from /proc.
 */
#include "uartsim.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace uartsim {

PtyDevice::PtyDevice() {
    char name[128] = {0};
    struct termios raw;
    memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
    path_ = name;
    // Close-on-exec keeps a program started by the test from holding a copy of the master, which
    // would keep the line up after close_master().
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Non-blocking, so that send() cannot get stuck in write() while it holds master_lock_.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

PtyDevice::~PtyDevice() {
    hang_up();
    close(slave_);
}

void PtyDevice::stop_thread() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
}

void PtyDevice::hang_up() {
    // The thread polls and reads master_ without master_lock_, so it has to be joined before the
    // descriptor is closed. A second call does nothing more, which lets the destructor follow an
    // explicit hang_up().
    stop_thread();
    close_master();
}

void PtyDevice::close_master() {
    std::lock_guard<std::mutex> g(master_lock_);
    if (master_ >= 0) close(master_);
    master_ = -1;
}

bool PtyDevice::gone() const {
    std::lock_guard<std::mutex> g(master_lock_);
    return master_ < 0;
}

size_t PtyDevice::on(const Rule &rule) {
    std::lock_guard<std::mutex> g(lock_);
    rules_.push_back(rule);
    answers_.push_back(0);
    return rules_.size() - 1;
}

void PtyDevice::set_remaining(size_t index, int remaining) {
    std::lock_guard<std::mutex> g(lock_);
    if (index < rules_.size()) rules_[index].remaining = remaining;
}

void PtyDevice::send(const std::string &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n;
        {
            std::lock_guard<std::mutex> g(master_lock_);
            if (master_ < 0) return;
            n = write(master_, bytes.data() + off, bytes.size() - off);
        }
        if (n > 0) {
            off += (size_t)n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            // The terminal's buffer is full or the call was interrupted: try again shortly, with
            // master_lock_ free in between.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

std::string PtyDevice::received() const {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

int PtyDevice::answers(size_t index) const {
    std::lock_guard<std::mutex> g(lock_);
    return index < answers_.size() ? answers_[index] : 0;
}

bool PtyDevice::wait_received(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> g(lock_);
    return cond_.wait_for(g, limit, [&] { return received_.size() >= n; });
}

// Takes requests out of pending_ in the order they arrived, not in rule order. With rules "CD" and
// "AB" and pending "xxABCD", "AB" at 2 is taken first and the "xx" dropped, then "CD" at 0. Of two
// rules matching at the same place, the one added first wins. An unmatched tail stays, so a
// request split over two reads is still found.
void PtyDevice::handle_input_locked(std::vector<std::pair<Rule, size_t>> *due) {
    for (;;) {
        size_t best = std::string::npos, best_rule = 0;
        for (size_t i = 0; i < rules_.size(); ++i) {
            if (rules_[i].request.empty()) continue;
            size_t at = pending_.find(rules_[i].request);
            if (at != std::string::npos && (best == std::string::npos || at < best)) best = at, best_rule = i;
        }
        if (best == std::string::npos) return;
        Rule &r = rules_[best_rule];
        pending_.erase(0, best + r.request.size());
        // A rule with none remaining still uses up its request, but gives no answer and is not
        // counted. A negative number is not counted down and so has no limit.
        if (r.remaining == 0) continue;
        if (r.remaining > 0) --r.remaining;
        ++answers_[best_rule];
        // The rule is copied because the reply is written without lock_, when on() may move the
        // elements of rules_ or set_remaining() change them.
        due->emplace_back(r, best_rule);
    }
}

// Returns false when the line is to go down after this reply. A reply of 10 bytes with chunk 4 and
// hang_up_after 6 goes out as 4 and 2 bytes; chunk 0 sends it in one piece.
bool PtyDevice::write_reply(const Rule &rule) {
    if (rule.delay.count() > 0) std::this_thread::sleep_for(rule.delay);
    const size_t end = std::min(rule.reply.size(), rule.hang_up_after);
    size_t chunk = rule.chunk ? rule.chunk : rule.reply.size();
    for (size_t off = 0; off < end; off += chunk) {
        if (off > 0 && rule.gap.count() > 0) std::this_thread::sleep_for(rule.gap);
        send(rule.reply.substr(off, std::min(chunk, end - off)));
    }
    if (rule.hang_up_after == std::string::npos) return true;
    // Let the bytes sent reach the other side before the line goes.
    if (rule.gap.count() > 0) std::this_thread::sleep_for(rule.gap);
    return false;
}

void PtyDevice::run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stop_) return;
        }
        struct pollfd p = {master_, POLLIN, 0};
        // The 10 ms timeout bounds how long an idle thread takes to notice stop_.
        int r = poll(&p, 1, 10);
        if (r <= 0 || !(p.revents & POLLIN)) continue;
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) continue;
        std::vector<std::pair<Rule, size_t>> due;
        {
            std::lock_guard<std::mutex> g(lock_);
            received_.append(buf, (size_t)n);
            pending_.append(buf, (size_t)n);
            handle_input_locked(&due);
        }
        cond_.notify_all();
        // Replies go out after lock_ is released, so their delays do not hold up received() or
        // answers(). Both may therefore show a request before its reply is written.
        for (auto &d : due) {
            if (!write_reply(d.first)) {
                // Not hang_up(), which would make this thread join itself. Replies still due are
                // dropped.
                close_master();
                return;
            }
        }
    }
}

// Adds up the threads of the process that share this name. Linux cuts the name in comm to 15
// characters, so a longer one finds nothing and gives -1.
long thread_cpu_ms(int pid, const std::string &name) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d) return -1;
    long ticks = 0;
    bool found = false;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = dir + "/" + e->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(task + "/stat"), stat);
        // After the name in parentheses: state, then fields 4 to 13, then utime and stime.
        size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream fields(stat.substr(close_paren + 1));
        std::string skip;
        for (int i = 3; i <= 13; ++i) fields >> skip;
        long utime = 0, stime = 0;
        if (!(fields >> utime >> stime)) continue;
        ticks += utime + stime;
        found = true;
    }
    closedir(d);
    // Clock ticks to milliseconds: 150 ticks at 100 per second give 1500.
    return found ? ticks * 1000 / sysconf(_SC_CLK_TCK) : -1;
}

}  // namespace uartsim
