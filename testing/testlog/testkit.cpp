/*
 * Helpers that give a test its own temporary directory, log setup, environment values, child
 * processes and loopback sockets, and take back in destructors what the objects set up. The log
 * setup writes its configuration with write_file and replaces the process-wide zlog state, so two
 * such objects must not overlap. A child from PipedChild::start is read by wait_output and reaped
 * by wait_exit or, failing that, by the destructor. A child from spawn_tied belongs to the caller,
 * who must reap it. Most waits poll against a steady clock, so changes to the system time do not
 * affect them.
 */
#include "testkit.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <chrono>
#include <thread>
#include <sstream>
#include <stdexcept>

namespace qxtest {

// A non-empty base wins, then a non-empty TMPDIR, then /tmp. mkdtemp replaces the X characters in
// place, which is why it gets a writable, null-terminated copy.
TempDir::TempDir(const std::string &base) {
    const char *env = getenv("TMPDIR");
    std::string dir = !base.empty() ? base : (env && *env ? env : "/tmp");
    std::string tmpl = dir + "/qx730-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() { remove_tree(path_); }

void make_dirs(const std::string &path) {
    std::string cur;
    std::stringstream ss(path);
    std::string part;
    if (!path.empty() && path[0] == '/') cur = "";
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        cur += "/" + part;
        // The result is ignored because an existing directory is the normal case; in write_file a
        // real failure shows up when the file cannot be opened.
        mkdir(cur.c_str(), 0755);
    }
}

void write_file(const std::string &path, const std::string &content) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

// A file that cannot be opened gives an empty string, the same as an empty file; state_of relies
// on this when a thread has gone.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

void remove_tree(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link to a directory is unlinked and its target's
    // contents stay.
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            while (struct dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                remove_tree(path + "/" + n);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

TestLog::TestLog(zlog_category_t **handle, const char *category) : handle_(handle) {
    std::string conf = dir_ / "log.conf";
    write_file(conf, "[formats]\nplain = \"%V %c %F:%U:%L %m%n\"\n[rules]\n*.* \"" + (dir_ / "all.log") +
                         "\"; plain\n");
    // Ends any earlier zlog setup first, because zlog_init expects none to be active.
    zlog_fini();
    if (zlog_init(conf.c_str()) != 0) throw std::runtime_error("zlog_init failed");
    if (handle_) *handle_ = zlog_get_category(category);
    zlog_capture_start();
}

TestLog::~TestLog() {
    zlog_capture_stop();
    // The handle is cleared before zlog_fini, so that code under test is not left with a pointer
    // to a category zlog has released.
    if (handle_) *handle_ = nullptr;
    zlog_fini();
}

std::vector<std::string> TestLog::messages() const {
    std::vector<std::string> out;
    for (const auto &r : zlog_capture_peek()) out.push_back(r.msg);
    return out;
}

size_t TestLog::count(int level, const std::string &msg) const {
    size_t n = 0;
    for (const auto &r : zlog_capture_peek()) n += r.level == level && r.msg == msg;
    return n;
}

// A message shorter than start does not match, and an empty start counts each message of the
// level.
size_t TestLog::count_starting(int level, const std::string &start) const {
    size_t n = 0;
    for (const auto &r : zlog_capture_peek()) n += r.level == level && r.msg.compare(0, start.size(), start) == 0;
    return n;
}

ScopedEnv::ScopedEnv(const char *name, const std::string &value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    // The old value is copied before setenv, which may invalidate the pointer from getenv. had_
    // keeps a variable that was empty apart from one that was unset.
    if (old) old_ = old;
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// waitpid has no time limit here, so stop_signal_ must be one that ends the child. After wait_exit
// has reaped it, pid_ is -1 and no signal is sent.
PipedChild::~PipedChild() {
    if (pid_ > 0) {
        kill(pid_, stop_signal_);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
}

int PipedChild::start(const std::string &prog, const std::vector<std::string> &env_add, bool capture) {
    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e) env_text.push_back(*e);
    for (const auto &e : env_add) env_text.push_back(e);
    std::vector<char *> envp;
    // Pointers are taken only once env_text is complete, since a growing vector moves its strings.
    for (auto &e : env_text) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string arg0 = prog;
    char *argv[] = {&arg0[0], nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int fds[2] = {-1, -1};
    if (capture) {
        if (pipe(fds) != 0) {
            posix_spawn_file_actions_destroy(&fa);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (capture) {
        // With the parent's write end open, wait_output would never see the end of the child's
        // output.
        close(fds[1]);
        out_fd_ = fds[0];
    }
    // posix_spawn reports failure by its return value, an error number, so pid is used only when
    // that is 0.
    pid_ = rc == 0 ? pid : -1;
    return pid_;
}

// The predicate runs before the deadline check, so it is tested at least once even with ms 0, and
// again after the last sleep.
bool wait_until(const std::function<bool()> &pred, int ms, int poll_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
    return true;
}

// Returns the child's pid, or -1 for an empty argv or a failed fork. The argument array is built
// before the fork, as allocating in the child of a threaded process could deadlock. Linux ties the
// death signal to the forking thread, so that thread must live as long as the child is needed.
int spawn_tied(const std::vector<std::string> &argv, const std::string &out_path, const std::string &cwd) {
    if (argv.empty()) return -1;
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t parent = getpid();
    // A signal sent before the program runs must not reach a copy of the starter's own
    // handler in the child and be lost with it: every signal is held over the fork, and
    // the child sets caught signals back to their default before it lets them in.
    sigset_t all, held;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &held);
    pid_t pid = fork();
    if (pid != 0) {
        pthread_sigmask(SIG_SETMASK, &held, nullptr);
        return pid;
    }
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction cur;
        if (sigaction(sig, nullptr, &cur) == 0 && cur.sa_handler != SIG_DFL && cur.sa_handler != SIG_IGN)
            sigaction(sig, &dfl, nullptr);
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the starter died before prctl took effect, no death signal will come; the changed parent
    // pid reveals this.
    if (getppid() != parent) _exit(127);
    // Whatever the starter blocks, the program gets its signals.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The descriptor itself closes on exec while its dup2 copies stay open. It is opened before
    // chdir, so a relative out_path counts from the starter's directory, but a relative program
    // path from cwd.
    int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
    }
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
}

// The guard matters: kill with pid -1 would signal every process the caller may signal.
int PipedChild::signal(int sig) const { return pid_ > 0 ? kill(pid_, sig) : -1; }

namespace {

// The state letter of a /proc stat file: the field after the command's closing bracket.
char state_of(const std::string &stat_file) {
    std::string stat = read_file(stat_file);
    // The command may itself contain brackets, so the last one counts: in "42 (a) b) T 1" it is at
    // index 8, and the state T at 10.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

}  // namespace

// True once every thread of the process has stopped.
bool all_threads_stopped(int pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
    bool stopped = true;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        // A thread that vanished meanwhile reads as '?' and counts as not stopped, so the caller
        // polls again.
        if (state_of(dir + "/" + e->d_name + "/stat") != 'T') stopped = false;
    }
    closedir(d);
    return stopped;
}

// Signals sent while the process is stopped stay pending until SIGCONT, so it meets them together.
// kill returns before the stop is complete, hence the wait for all threads. Repeats of one
// standard signal merge into one.
int signal_together(int pid, std::initializer_list<int> sigs) {
    if (pid <= 0 || kill(pid, SIGSTOP) != 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!all_threads_stopped(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Resumes the process on a timeout too, so that it is not left frozen.
            kill(pid, SIGCONT);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int rc = 0;
    for (int sig : sigs)
        if (kill(pid, sig) != 0) rc = -1;
    if (kill(pid, SIGCONT) != 0) rc = -1;
    return rc;
}

// Searches all output gathered so far, so text split across reads is found and text seen earlier
// matches at once. Polling in 50 ms slices keeps the deadline in force while the child is silent.
bool PipedChild::wait_output(const std::string &text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (out_.find(text) == std::string::npos && out_fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {out_fd_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[256];
            ssize_t n = read(out_fd_, buf, sizeof buf);
            if (n <= 0) break;
            out_.append(buf, (size_t)n);
        }
    }
    return out_.find(text) != std::string::npos;
}

int PipedChild::wait_exit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the pid may be reused, so it is forgotten here. A child killed by
            // SIGTERM (15) yields 143; a timeout yields -1 and leaves the child owned.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// Both keys derive from the directory through ftok, so it must still exist at this call. Zero
// flags only look up existing objects and create nothing.
void remove_watchdog_table(const std::string &dev_dir) {
    int shm = shmget(ftok(dev_dir.c_str(), 'b'), 0, 0);
    if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
    int sem = semget(ftok(dev_dir.c_str(), 0), 0, 0);
    if (sem >= 0) semctl(sem, 0, IPC_RMID);
}

// The zeroed port lets the kernel choose a free one, which getsockname then reads back. The caller
// owns the returned descriptor; port is written only on success.
int bind_loopback(int *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 ||
        getsockname(fd, (struct sockaddr *)&addr, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

int listen_loopback(int *port) {
    int fd = bind_loopback(port);
    if (fd >= 0 && listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace qxtest
