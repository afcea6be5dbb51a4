// A simulated serial device on a pseudo-terminal: the code under test opens path() like a
// serial port; the device answers requests by rules (reply bytes, delay, chunking) and
// records every byte it received.
#ifndef QX_UARTSIM_H
#define QX_UARTSIM_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uartsim {

struct Rule {
    std::string request;             // bytes that trigger the rule (anywhere in the input)
    std::string reply;               // bytes sent back
    std::chrono::milliseconds delay{0};
    size_t chunk = 0;                // 0 = the whole reply at once
    std::chrono::milliseconds gap{0};  // between chunks
    int remaining = -1;              // answers left; -1 = unlimited, 0 = silent from now
    // The device goes away after sending this many bytes of the reply (as an unplugged
    // adapter does): it closes its end of the line as hang_up() does. npos = never.
    size_t hang_up_after = std::string::npos;
};

class PtyDevice {
public:
    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    // The line's device path (the pseudo-terminal's slave side).
    const std::string &path() const { return path_; }
    // A descriptor of the line kept open by the simulator (for reading its settings).
    int line_fd() const { return slave_; }

    // Adds a rule; the first matching rule answers. Returns its index.
    size_t on(const Rule &rule);
    // Changes how many more answers rule `index` gives (0 = falls silent).
    void set_remaining(size_t index, int remaining);
    // Writes bytes to the line now, as if the device sent them unasked.
    void send(const std::string &bytes);
    // The device goes away: the simulator stops and closes its end of the line, so that
    // the line fails for whoever has it open and its path disappears.
    void hang_up();

    // True once the device went away (hang_up() or a rule's hang_up_after).
    bool gone() const;

    // Every byte received so far, and how many times each rule answered.
    std::string received() const;
    int answers(size_t index) const;
    // Waits until at least `n` bytes were received; false on time-out.
    bool wait_received(size_t n, std::chrono::milliseconds limit) const;

private:
    void stop_thread();
    void run();
    void handle_input_locked(std::vector<std::pair<Rule, size_t>> *due);
    // False when the device went away in the middle of the reply.
    bool write_reply(const Rule &rule);
    void close_master();

    mutable std::mutex master_lock_;  // the device's end closes while others may send
    int master_ = -1, slave_ = -1;
    std::string path_;
    mutable std::mutex lock_;
    mutable std::condition_variable cond_;
    std::vector<Rule> rules_;
    std::vector<int> answers_;
    std::string received_, pending_;
    bool stop_ = false;
    std::thread thread_;
};

// CPU time (user and system) in milliseconds that the threads named `name` of process
// `pid` have used so far; -1 when the process has no such thread or cannot be read.
// Threads that ended no longer count.
long thread_cpu_ms(int pid, const std::string &name);

}  // namespace uartsim

#endif
