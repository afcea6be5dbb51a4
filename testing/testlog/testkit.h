// Small fixtures shared by the tests: temporary directories, files, and a zlog set-up
// that records what the code under test logs.
#ifndef QX_TESTKIT_H
#define QX_TESTKIT_H

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "zlog.h"
#include "zlog_capture.h"

namespace qxtest {

// A stop that the tests call "at once" ends a service within this, on a host however
// loaded. Where the path the stop took matters, the log tells it; the bound only catches
// the slow ways out, each made longer than this: the stop's full wait (100 steps of
// 100 ms), a loop pass (10 s), a wait after an ended loop (a minute in the test program).
constexpr std::chrono::seconds kStopAtOnce{7};
// How long a process may take to end once it logged its exit: a sanitized build first
// checks the whole heap for leaks, which heavy load stretches past 5 s. A stop that a
// service does not act on shows in its log lines, timed on their own.
constexpr std::chrono::seconds kProcessEnd{20};

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    // Under `base`, or $TMPDIR (default /tmp) when it is empty.
    explicit TempDir(const std::string &base = "");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Creates the parent directories as needed.
void write_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
void make_dirs(const std::string &path);
void remove_tree(const std::string &path);

// Initialises zlog with every category sent to a file in a private directory, points
// *handle at `category` and records every line. Undone by the destructor.
class TestLog {
public:
    explicit TestLog(zlog_category_t **handle, const char *category = "test");
    ~TestLog();
    std::vector<zlog_record> records() const { return zlog_capture_peek(); }
    // Messages only, in order.
    std::vector<std::string> messages() const;
    // True when some record has exactly this level and message; how many have.
    bool has(int level, const std::string &msg) const { return count(level, msg) > 0; }
    size_t count(int level, const std::string &msg) const;
    // How many records have this level and a message that starts with `start` (every one
    // of the level for "").
    size_t count_starting(int level, const std::string &start = "") const;

private:
    zlog_category_t **handle_;
    TempDir dir_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::string &value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_;
    std::string old_;
};

// A program run as a child process for a test: spawned with the current environment plus
// `env_add`, its standard output read through a pipe when `capture` is set. The destructor
// sends `stop_signal` and reaps it.
class PipedChild {
public:
    explicit PipedChild(int stop_signal) : stop_signal_(stop_signal) {}
    ~PipedChild();
    PipedChild(const PipedChild &) = delete;
    PipedChild &operator=(const PipedChild &) = delete;
    // The pid, or -1 when the spawn failed.
    int start(const std::string &prog, const std::vector<std::string> &env_add, bool capture);
    int pid() const { return pid_; }
    // kill(2)'s result for the running child; -1 when there is none.
    int signal(int sig) const;
    // Reads the output until it holds `text` or `limit` passes; true when it does.
    bool wait_output(const std::string &text, std::chrono::milliseconds limit);
    const std::string &output() const { return out_; }
    // The exit status (128 + signal when a signal ended it), or -1 when the child did not
    // end within `limit`.
    int wait_exit(std::chrono::milliseconds limit);

private:
    int stop_signal_;
    int pid_ = -1;
    int out_fd_ = -1;
    std::string out_;
};

// A TCP socket bound with SO_REUSEADDR to 127.0.0.1 at a port the kernel chose (*port),
// not listening; the descriptor (close-on-exec), or -1 when none could be made.
int bind_loopback(int *port);
// The same, listening.
int listen_loopback(int *port);

// Polls `pred` every `poll_ms` until it holds or `ms` milliseconds pass; true when it held.
bool wait_until(const std::function<bool()> &pred, int ms, int poll_ms = 10);

// Starts argv[0] with the arguments that follow, the current environment, standard input
// from /dev/null and standard output and error into `out_path` (made anew, mode 0600),
// in the directory `cwd` when not empty. The child is killed when the thread that
// started it ends, so nothing outlives a test program or a helper that dies. The pid,
// or -1 when the fork failed.
int spawn_tied(const std::vector<std::string> &argv, const std::string &out_path, const std::string &cwd = "");

// Sends every signal of `sigs` so that all are pending together when the process next
// runs: the process is stopped first and continued after the last one. Tests of "a second
// signal during the stop" would otherwise depend on how soon the test itself is scheduled.
// 0 on success, -1 when the process could not be stopped or signalled.
int signal_together(int pid, std::initializer_list<int> sigs);

// Removes the shared-memory table and semaphore that a service made for the unit tree
// whose "dev" directory is `dev_dir` (the service watchdog keys them on that path).
void remove_watchdog_table(const std::string &dev_dir);

// True once every thread of process `pid` is stopped (SIGSTOP), so none can still act.
bool all_threads_stopped(int pid);

}  // namespace qxtest

#endif
