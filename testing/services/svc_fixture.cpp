// Fixtures of the housekeeping-service tests.
#include "svc_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "appsvc.h"
#include "mdbif.h"
#include "testkit.h"

// Sets up real surroundings for service tests: SQLite files that are sound or deliberately broken,
// child processes, a private unit tree, a bus broker and a listener on the control bus. Building
// or damaging a database throws on failure, while counting rows, spawning and waiting report it as
// -1. Broker starts and ends its process through spawn_program and wait_child, and reads the bus
// directory from the environment, so that must be set first. A CtrlListener needs a broker already
// at work, because it proves its subscription by getting its own message back.
extern char **environ;

namespace qxtest {

namespace {

using Clock = std::chrono::steady_clock;
// Callers must not listen for this id: receive() drops every message that carries it.
constexpr int kProbeId = 0x51A7E;  // command id of the listener's own probe messages

void exec_sql(sqlite3 *db, const std::string &sql) {
    char *err = nullptr;
    // One string may hold several statements; sqlite3_exec runs them in turn and stops at the
    // first error.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        // The text belongs to SQLite, so it is copied before sqlite3_free releases it.
        std::string text = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error("sqlite: " + text);
    }
}

sqlite3 *open_db(const std::string &path) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and that handle has to be
        // closed too.
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    return db;
}

void overwrite(const std::string &path, long offset, const std::string &bytes) {
    // Neither O_CREAT nor O_TRUNC: the file must exist, and the bytes outside the written range
    // stay as they were.
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    ssize_t n = pwrite(fd, bytes.data(), bytes.size(), offset);
    close(fd);
    if (n != (ssize_t)bytes.size()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

void make_sqlite_db(const std::string &path, int rows) {
    unlink(path.c_str());
    sqlite3 *db = open_db(path);
    // The page size must be set before the first table is created, as it is fixed from then on;
    // damage_page counts in pages of 4096 bytes.
    exec_sql(db, "PRAGMA page_size=4096; CREATE TABLE t(id INTEGER PRIMARY KEY, text TEXT);");
    sqlite3_close(db);
    add_sqlite_rows(path, rows);
}

void add_sqlite_rows(const std::string &path, int rows) {
    sqlite3 *db = open_db(path);
    // One transaction around all inserts spares a commit to disk for each row.
    exec_sql(db, "BEGIN");
    for (int i = 0; i < rows; ++i) exec_sql(db, "INSERT INTO t(text) VALUES (printf('%.200c', 'x'))");
    exec_sql(db, "COMMIT");
    sqlite3_close(db);
}

int sqlite_row_count(const std::string &path) {
    sqlite3 *db = nullptr;
    // Read-only, so a missing file is an error here and is not created empty. SQLite reads the
    // content lazily: a broken header shows up only in the prepare below, which leaves count at
    // -1.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt *st = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        count = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return count;
}

// The text is exactly 16 bytes long, so it replaces the header string and nothing after it.
void damage_header(const std::string &path) { overwrite(path, 0, "this is no db!!!"); }

void damage_page(const std::string &path, int page) {
    std::string junk(4096, '\0');
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = (char)(0xA5 ^ (i * 7));
    // Pages count from 1: page 2 starts at byte 4096. Page 1 would take the file header with it.
    overwrite(path, (long)(page - 1) * 4096, junk);
}

pid_t spawn_program(const std::string &prog, const std::vector<std::string> &args,
                    const std::vector<std::string> &env_add, const std::string &out_path) {
    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e) env_text.push_back(*e);
    for (const auto &e : env_add) env_text.push_back(e);
    std::vector<char *> envp;
    // Pointers are taken only once env_text is complete, since a growing vector moves its strings.
    // The same holds for argv_text below.
    for (auto &e : env_text) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{prog};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_text) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!out_path.empty()) {
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // Must follow the open above: standard error becomes a copy of the already redirected
        // standard output, so both append to one file.
        posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = -1;
    // No search through PATH: prog must be a usable path. The error comes back as the return
    // value, not in errno.
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Polls with WNOHANG because waitpid has no time limit of its own. A returned status means the
// child is reaped, so its pid must not be waited for or signalled again. -1 also covers a waitpid
// error, such as a pid that is no child of this process.
int wait_child(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 || Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

UnitTree::UnitTree(const std::string &category)
    : env_(root_.path()), log_(root_ / "svc.log") {
    write_file(root_ / "home/root/config/log.conf",
               "[rules]\n" + log_conf_rule(category, log_) + log_conf_rule("sys", log_));
    // Comes after env_ has pointed the memory database at this tree, so the ready flag is set for
    // this tree.
    mdbif_set_int(APPSVC_READY_KEY, 1);
}

// The members are destroyed after this body, so the directory and its environment still exist
// during the clean-up.
UnitTree::~UnitTree() {
    qxtest::remove_watchdog_table(root_ / "dev");
    mdbif_deinit();
}

std::string UnitTree::log_text() const { return file_exists(log_) ? read_file(log_) : std::string(); }

// Reads the whole log anew on each look, so text written before the call counts as well. Even a
// limit of zero gets one look.
bool UnitTree::wait_log(const std::string &text, std::chrono::milliseconds limit) const {
    auto deadline = Clock::now() + limit;
    while (log_text().find(text) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

Broker::Broker() {
    const char *dir = getenv(APPSVC_BUS_DIR_ENV);
    if (!dir) return;
    pid_ = spawn_program(QX_MSGBROKER_PATH, {}, {}, "");
    auto deadline = Clock::now() + std::chrono::seconds(5);
    std::string out = std::string(dir) + "/bus_19.out";
    // The broker counts as up once its socket file appears. After 5 s the wait just ends and pid_
    // stays set, so running() tells that the program was spawned, not that the bus answers.
    while (pid_ > 0 && !file_exists(out) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

Broker::~Broker() {
    msg_release();  // the publisher of this process was connected to this broker
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (wait_child(pid_, std::chrono::seconds(5)) < 0) {
            kill(pid_, SIGKILL);
            // Blocks until the killed child is reaped, so no zombie is left behind.
            waitpid(pid_, nullptr, 0);
        }
    }
}

CtrlListener::CtrlListener(std::vector<int> ids) {
    socket_ = mq_create(MQ_KIND_SUB, MSG_SVC_CTRL, 0, 0, 0);
    if (!socket_) return;
    for (int id : ids) mq_subscribe(socket_, id);
    // Subscribed last, so that the probe's return can stand for the ids before it too.
    mq_subscribe(socket_, kProbeId);
    // A subscription takes a moment to reach the broker: probe until our own message
    // comes back, so that nothing the code under test sends afterwards is missed.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    // Each round sends one probe and looks for it for about 100 ms, which gives roughly 100 tries
    // in 10 s. If none returns, the socket is closed and ok() is false.
    while (Clock::now() < deadline) {
        msg_send_ctrl_msg(kProbeId, "probe");
        CTRL_MSG_ST m;
        auto until = Clock::now() + std::chrono::milliseconds(100);
        while (Clock::now() < until) {
            char buf[CTRL_MSG_RECV_SIZE] = {0};
            if (mq_recv(socket_, buf, sizeof buf, 1) > 0) {
                memcpy(&m, buf, sizeof m);
                if (m.CmdID == kProbeId) {
                    // Drain any further probes still on the way.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    // Discards whatever is queued, messages with the caller's ids included, and
                    // stops at the first receive that yields nothing.
                    while (mq_recv(socket_, buf, sizeof buf, 1) > 0) {
                    }
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    mq_close(socket_);
    socket_ = nullptr;
}

CtrlListener::~CtrlListener() {
    if (socket_) mq_close(socket_);
}

// Tries at least once, even with a zero limit. A late probe is skipped but has already been copied
// to *out, so *out means something only when the result is true.
bool CtrlListener::receive(CTRL_MSG_ST *out, std::chrono::milliseconds limit) {
    if (!socket_) return false;
    auto deadline = Clock::now() + limit;
    do {
        char buf[CTRL_MSG_RECV_SIZE] = {0};
        if (mq_recv(socket_, buf, sizeof buf, 1) > 0) {
            memcpy(out, buf, sizeof *out);
            if (out->CmdID != kProbeId) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < deadline);
    return false;
}

}  // namespace qxtest
