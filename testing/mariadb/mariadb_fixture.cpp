/*
 * Runs a throwaway MariaDB server for one process: start() makes a private directory under /tmp,
 * installs a data directory in it, reserves a port, has launch() bring the server up, then creates
 * one database and user. resume() goes through launch() again on the same directory and port. pid_
 * steers the life cycle: positive means a child not yet reaped, and whichever method reaps it sets
 * -1. halt() ends only the process, while stop() also gives up the port and directory, after which
 * resume() refuses. SQL goes through run_as(), which opens a new socket connection for each
 * statement.
 */
#include "mariadb_fixture.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "dbconf.h"
#include "testkit.h"

namespace qxtest {

namespace {

const int kStartTimeoutSeconds = 60;
const int kStopTimeoutSeconds = 15;

// Small InnoDB files keep the set-up to a couple of seconds.
const char *const kStorageOptions[] = {"--innodb-log-file-size=4M", "--innodb-buffer-pool-size=16M",
                                       "--innodb-data-file-path=ibdata1:4M:autoextend"};

// Tries the first name in all directories before the second, so an earlier name wins even when a
// later one sits nearer the front of PATH. The system directories are appended because an ordinary
// user's PATH often lacks the sbin ones.
std::string find_program(const std::vector<const char *> &names) {
    const char *path_env = getenv("PATH");
    std::string dirs = std::string(path_env ? path_env : "") + ":/usr/sbin:/usr/bin:/sbin:/bin";
    for (const char *name : names) {
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::string candidate = dirs.substr(start, end - start) + "/" + name;
            // An empty entry, as in "/a::/b", gives end == start and is skipped; it would
            // otherwise make a candidate directly under the root directory.
            if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
    }
    return "";
}

std::string tail_of(const std::string &file) {
    if (!file_exists(file)) return "(no " + file + ")";
    std::string text = read_file(file);
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

std::string random_password() {
    unsigned char raw[12];
    int fd = open("/dev/urandom", O_RDONLY);
    if (fd < 0 || read(fd, raw, sizeof raw) != (ssize_t)sizeof raw) {
        for (unsigned char &b : raw) b = (unsigned char)(rand() ^ time(nullptr));
    }
    if (fd >= 0) close(fd);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    // Only lowercase letters and digits come out, so the password fits SQL quotes and a settings
    // line without escaping. A byte of 255 gives 255 % 36 = 3, the character '3'; 12 bytes give 12
    // characters.
    for (unsigned char b : raw) out += digits[b % 36];
    return out;
}

bool is_root() { return geteuid() == 0; }

const char kBase[] = "/tmp/qxmdb.";

// Directories left by test processes that died before they could clean up (their
// server died with them). A directory whose owner still runs, or that is too young to
// have its owner written yet, is left alone.
void remove_stale_dirs() {
    glob_t found;
    if (glob((std::string(kBase) + "*").c_str(), GLOB_NOSORT | GLOB_ONLYDIR, nullptr, &found) != 0) return;
    for (size_t i = 0; i < found.gl_pathc; ++i) {
        std::string dir = found.gl_pathv[i];
        struct stat st;
        // lstat does not follow a symbolic link, so a link with a matching name in the shared /tmp
        // is skipped, as are directories of other users.
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
        std::string owner_file = dir + "/owner.pid";
        // A missing file or one without a number gives 0, which leads to the age rule below.
        pid_t owner = file_exists(owner_file) ? (pid_t)atol(read_file(owner_file).c_str()) : 0;
        // Signal 0 only asks whether the process exists. Just ESRCH proves it gone: EPERM means
        // that it runs under another user, so the directory stays.
        bool stale;
        if (owner > 0)
            stale = kill(owner, 0) != 0 && errno == ESRCH;
        else
            stale = time(nullptr) - st.st_mtime > 600;
        if (stale) remove_tree(dir);
    }
    globfree(&found);
}

std::unique_ptr<MariaDbServer> s_server;

// GoogleTest takes ownership of a registered environment, so the object made with new below needs
// no delete here.
class StopServerAtEnd : public ::testing::Environment {
public:
    void TearDown() override {
        if (s_server) s_server->stop();
    }
};
// Registered before main runs the tests, so the server stops even when a test failed.
::testing::Environment *const s_env = ::testing::AddGlobalTestEnvironment(new StopServerAtEnd);

}  // namespace

MariaDbServer *MariaDbServer::shared() {
    // A server that was halted or has ended has pid_ -1 and is replaced, not resumed. The reset
    // destroys the old object and its directory, so pointers from earlier calls dangle and the
    // data is new. A test that halts the shared server should resume it before anyone calls this
    // again.
    if (s_server && s_server->pid_ > 0) return s_server.get();
    s_server.reset(new MariaDbServer);
    std::string why;
    if (!s_server->start(&why)) {
        ADD_FAILURE() << "private MariaDB server did not start: " << why;
        s_server->stop();
        s_server.reset();
        return nullptr;
    }
    return s_server.get();
}

std::unique_ptr<MariaDbServer> MariaDbServer::start_own(const std::string &database, std::string *why) {
    // start() pastes the name unquoted into its SQL, hence the strict check: "qx_1" passes, "qx-1"
    // fails at the dash. 64 characters is the server's own limit for a database name.
    bool plain = !database.empty() && database.size() <= 64;
    for (char c : database) plain = plain && (isalnum((unsigned char)c) || c == '_');
    if (!plain) {
        *why = "not a plain database name: " + database;
        return nullptr;
    }
    std::unique_ptr<MariaDbServer> server(new MariaDbServer);
    server->database_ = database;
    if (!server->start(why)) return nullptr;  // the destructor stops what did start
    return server;
}

// A failure at any step returns at once and leaves what exists so far, be it directory, port or
// process, for stop() to clear.
bool MariaDbServer::start(std::string *why) {
    std::string install = find_program({"mariadb-install-db", "mysql_install_db"});
    std::string server = find_program({"mariadbd", "mysqld"});
    if (install.empty() || server.empty()) {
        *why = "mariadb-install-db or mariadbd not found (Debian package mariadb-server)";
        return false;
    }
    // A short base keeps the socket path within the 107 bytes that a socket name allows.
    remove_stale_dirs();
    // mkdtemp overwrites the X characters in place, so it needs a writable, zero-terminated
    // buffer. The result has 17 characters, and with "/mysqld.sock" the socket path comes to 29.
    std::string tmpl_text = std::string(kBase) + "XXXXXX";
    std::vector<char> tmpl(tmpl_text.begin(), tmpl_text.end());
    tmpl.push_back('\0');
    if (!mkdtemp(tmpl.data())) {
        *why = std::string("mkdtemp: ") + strerror(errno);
        return false;
    }
    dir_ = tmpl.data();
    // Written aside and renamed: another test process sweeping for stale directories
    // must never read an empty owner file and take this directory for abandoned.
    write_file(dir_ + "/owner.pid.new", std::to_string(getpid()) + "\n");
    if (rename((dir_ + "/owner.pid.new").c_str(), (dir_ + "/owner.pid").c_str()) != 0) {
        *why = std::string("rename owner.pid: ") + strerror(errno);
        return false;
    }
    socket_ = dir_ + "/mysqld.sock";
    std::string data = dir_ + "/data";
    // A temporary directory of its own: servers set up side by side must not share one.
    std::string tmp = dir_ + "/tmp";
    if (mkdir(tmp.c_str(), 0700) != 0) {
        *why = std::string("mkdir tmp: ") + strerror(errno);
        return false;
    }

    // --no-defaults must come first among the options; it keeps the machine's own configuration
    // files out. The socket method lets admin() log in without a password, as the server checks
    // the system user at the other end.
    std::vector<std::string> args = {install, "--no-defaults", "--datadir=" + data, "--tmpdir=" + tmp,
                                     "--auth-root-authentication-method=socket", "--skip-test-db"};
    // The server refuses to run as root unless told so explicitly.
    if (is_root()) args.push_back("--user=root");
    // launch() passes the same list, since the server must find the InnoDB files in the shape they
    // were installed with.
    for (const char *o : kStorageOptions) args.push_back(o);
    pid_t inst = spawn_tied(args, dir_ + "/install.log");
    int status = 0;
    // Only a normal exit with code 0 counts; an installer ended by a signal is a failure too.
    if (inst < 0 || waitpid(inst, &status, 0) != inst || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = "mariadb-install-db failed: " + tail_of(dir_ + "/install.log");
        return false;
    }

    server_ = server;
    // The TCP port, held for the fixture's life by a socket bound to it (SO_REUSEADDR) that
    // never listens: the server, which binds with SO_REUSEADDR too, listens beside it, and
    // the kernel gives the port to no other socket that asks it for a port, for a bind or
    // a connect, also while the server is halted.
    port_holder_ = bind_loopback(&port_);
    if (port_holder_ < 0) {
        *why = std::string("no TCP port for the server: ") + strerror(errno);
        return false;
    }
    if (!launch(why)) return false;
    password_ = random_password();
    // The GRANT comes last because it names the database and the user made before it.
    for (const std::string &sql :
         {"CREATE DATABASE " + database_ + " CHARACTER SET utf8mb4",
          "CREATE USER '" + user_ + "'@'localhost' IDENTIFIED BY '" + password_ + "'",
          "GRANT ALL ON " + database_ + ".* TO '" + user_ + "'@'localhost'"}) {
        std::string err = admin(sql);
        if (!err.empty()) {
            *why = "setting up the test database: " + err;
            return false;
        }
    }
    return true;
}

// Starts the server on the data directory of this fixture and waits until it answers.
bool MariaDbServer::launch(std::string *why) {
    std::vector<std::string> args = {server_,
                                     "--no-defaults",
                                     "--datadir=" + dir_ + "/data",
                                     "--tmpdir=" + dir_ + "/tmp",
                                     "--socket=" + socket_,
                                     "--bind-address=127.0.0.1",
                                     "--port=" + std::to_string(port_),
                                     "--pid-file=" + dir_ + "/mysqld.pid",
                                     "--log-error=" + dir_ + "/error.log",
                                     "--skip-log-bin"};
    if (is_root()) args.push_back("--user=root");
    for (const char *o : kStorageOptions) args.push_back(o);
    pid_ = spawn_tied(args, dir_ + "/server.log");
    if (pid_ < 0) {
        *why = "fork failed";
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartTimeoutSeconds);
    std::string last;
    for (;;) {
        int status = 0;
        // Checked first in each round, so a server that dies while starting is reported at once
        // and not after the full timeout.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *why = "mariadbd exited: " + tail_of(dir_ + "/error.log");
            return false;
        }
        // The file alone proves nothing, as a killed server can leave its socket behind; only an
        // answered statement counts.
        if (file_exists(socket_)) {
            last = admin("SELECT 1");
            if (last.empty()) return true;
        }
        // On a timeout pid_ stays set, so that stop() can still end the process.
        if (std::chrono::steady_clock::now() > deadline) {
            *why = "no answer on " + socket_ + " within " + std::to_string(kStartTimeoutSeconds) + " s (" + last +
                   "): " + tail_of(dir_ + "/error.log");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Ends the server process (politely, then for sure) and reaps it.
void MariaDbServer::end_process() {
    // This guard matters: kill() with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopTimeoutSeconds);
    int status;
    // waitpid gives 0 while the server still runs. SIGTERM lets it shut down in order, and SIGKILL
    // follows only after kStopTimeoutSeconds.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

void MariaDbServer::halt() { end_process(); }

bool MariaDbServer::resume(std::string *why) {
    // launch() writes its reason without a null check, so a caller who passes none gets this
    // string instead.
    std::string ignored;
    if (pid_ > 0) return true;
    // stop() clears dir_, which is how a stopped server differs from a halted one.
    if (dir_.empty() || server_.empty()) {
        (why ? *why : ignored) = "the server was stopped for good";
        return false;
    }
    return launch(why ? why : &ignored);
}

std::string MariaDbServer::restart() {
    halt();
    std::string why;
    return resume(&why) ? "" : why;
}

std::string MariaDbServer::address(Transport transport) const {
    return transport == kTcp ? "host=127.0.0.1\nport=" + std::to_string(port_) : "socket=" + socket_;
}

bool MariaDbServer::write_db_conf(const std::string &root, Transport transport) const {
    const std::string conf = root + DBCONF_PATH;
    std::string text =
        "user=" + user_ + "\npassword=" + password_ + "\ndbname=" + database_ + "\n" + address(transport) + "\n";
    make_dirs(conf.substr(0, conf.rfind('/')));
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, so the password is
    // not written through it.
    int fd = open(conf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The mode given to open applies only to a file it creates, so fchmod also narrows one that
    // was already there. A short write counts as failure.
    bool ok = fchmod(fd, 0600) == 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
    // Wipes this copy of the password; unlike a plain memset, the call is not optimised away.
    explicit_bzero(&text[0], text.size());
    // close comes first in the condition so that the descriptor is released even when ok is false.
    return close(fd) == 0 && ok;
}

std::string MariaDbServer::run_as(const char *user, const char *password, const char *db, const std::string &sql,
                                  std::string *value) {
    MYSQL *conn = mysql_init(nullptr);
    if (!conn) return "mysql_init failed";
    std::string err;
    // For the host "localhost" the client library uses the socket path and not TCP.
    if (!mysql_real_connect(conn, "localhost", user, password, db, 0, socket_.c_str(), 0)) {
        // The text belongs to the connection, so it is copied before mysql_close.
        err = mysql_error(conn);
    } else if (mysql_real_query(conn, sql.c_str(), sql.size()) != 0) {
        err = mysql_error(conn);
    } else if (MYSQL_RES *res = mysql_store_result(conn)) {
        MYSQL_ROW row = mysql_fetch_row(res);
        // With no row or an SQL NULL, *value stays as the caller set it.
        if (value && row && row[0]) *value = row[0];
        mysql_free_result(res);
    }
    mysql_close(conn);
    return err;
}

// Socket login ties the account to the system user, so the name has to be that of the user running
// the tests.
std::string MariaDbServer::admin_user() { return is_root() ? "root" : getenv("USER") ? getenv("USER") : "root"; }

std::string MariaDbServer::admin(const std::string &sql) { return run_as(admin_user().c_str(), nullptr, nullptr, sql); }

std::string MariaDbServer::exec(const std::string &sql) {
    return run_as(user_.c_str(), password_.c_str(), database_.c_str(), sql);
}

std::string MariaDbServer::admin_scalar(const std::string &sql) {
    std::string value;
    return run_as(admin_user().c_str(), nullptr, nullptr, sql, &value).empty() ? value : "";
}

bool MariaDbServer::wait_session_gone(long long id, int ms) {
    const std::string sql = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(id);
    // A failed query yields "" and not "0", so an error never passes for a session that is gone.
    return wait_until([&] { return admin_scalar(sql) == "0"; }, ms, 20);
}

std::string MariaDbServer::kill_session(long long id) {
    std::string err = admin("KILL " + std::to_string(id));
    // KILL returns before the session has wound up, hence the wait of up to 20 seconds.
    if (err.empty() && !wait_session_gone(id, 20000)) err = "session " + std::to_string(id) + " lives on";
    return err;
}

bool MariaDbServer::ended(int *status) {
    int st = 0;
    // waitpid gives 0 while the server runs, so this never blocks. A server already reaped also
    // gives false.
    if (pid_ <= 0 || waitpid(pid_, &st, WNOHANG) != pid_) return false;
    pid_ = -1;
    if (status) *status = st;
    return true;
}

// The process ends first, since it still uses the port and writes to the directory. A second call
// finds nothing left to do, so the destructor may follow an explicit stop.
void MariaDbServer::stop() {
    end_process();
    if (port_holder_ >= 0) close(port_holder_);
    port_holder_ = -1;
    if (!dir_.empty()) {
        remove_tree(dir_);
        dir_.clear();
    }
}

MariaDbServer::~MariaDbServer() { stop(); }

}  // namespace qxtest
