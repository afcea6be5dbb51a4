// How the back ends report a failed statement when the database has a fault: a fault that
// ends (full disk, read-only server, a killed statement, a lock held elsewhere, a stalled
// server) must come back as unavailable, quickly, and the same statement must pass once the
// fault is gone; a statement that is wrong in itself must come back as refused.
#include <gtest/gtest.h>
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <sqlite3.h>
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dbconf.h"
#include "mariadb_fixture.h"
#include "qx_log.h"
#include "sqlback.h"
#include "testkit.h"

namespace {

using Clock = std::chrono::steady_clock;

// Far below what a call without a server-side limit would wait (a day for a backup lock,
// 50 s for a row lock), far above the limits the back end sets, on a loaded machine too.
const auto kLockBound = std::chrono::seconds(15);
// Above the back end's last-resort client time-out, far below forever.
const auto kStallBound = std::chrono::seconds(60);

// A session of the server's administrator that stays open while a fault needs it: a lock
// lives as long as the session that took it.
class AdminSession {
public:
    explicit AdminSession(const qxtest::MariaDbServer &db) {
        conn_ = mysql_init(nullptr);
        const char *user = geteuid() == 0 ? "root" : getenv("USER");
        if (conn_ && !mysql_real_connect(conn_, "localhost", user ? user : "root", nullptr, db.database().c_str(), 0,
                                         db.socket().c_str(), 0)) {
            ADD_FAILURE() << "admin session: " << mysql_error(conn_);
            mysql_close(conn_);
            conn_ = nullptr;
        }
    }
    ~AdminSession() {
        if (conn_) mysql_close(conn_);
    }
    AdminSession(const AdminSession &) = delete;
    AdminSession &operator=(const AdminSession &) = delete;

    // "" on success, else the server's error with its code.
    std::string run(const std::string &sql) {
        if (!conn_) return "no session";
        if (mysql_real_query(conn_, sql.data(), sql.size()) != 0)
            return std::to_string(mysql_errno(conn_)) + " " + mysql_error(conn_);
        if (MYSQL_RES *res = mysql_store_result(conn_)) mysql_free_result(res);
        return "";
    }
    // The first column of the first row, "" when there is none.
    std::string value(const std::string &sql) {
        std::string out;
        if (!conn_ || mysql_real_query(conn_, sql.data(), sql.size()) != 0) return out;
        if (MYSQL_RES *res = mysql_store_result(conn_)) {
            MYSQL_ROW row = mysql_fetch_row(res);
            if (row && row[0]) out = row[0];
            mysql_free_result(res);
        }
        return out;
    }

private:
    MYSQL *conn_ = nullptr;
};

// True when every thread of `pid` is stopped by a signal ('T' in its stat line).
bool all_threads_stopped(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
    bool all = true, any = false;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string stat = qxtest::read_file(dir + "/" + e->d_name + "/stat");  // "" for a thread that ended
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos || paren + 2 >= stat.size()) continue;
        any = true;
        all = all && (stat[paren + 2] == 'T' || stat[paren + 2] == 't');
    }
    closedir(d);
    return any && all;
}

// A small tmpfs that holds one table's file, so that the table can be filled for real.
class SmallDisk {
public:
    explicit SmallDisk(const std::string &dir) : dir_(dir) {
        qxtest::make_dirs(dir_);
        if (mount("qxsqlfull", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0700") == 0)
            mounted_ = true;
        else
            why_ = strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string &why() const { return why_; }
    const std::string &dir() const { return dir_; }
    // Takes all but `leave` bytes of the free space with a file of its own.
    bool take_space(unsigned long leave) {
        struct statvfs vs;
        if (statvfs(dir_.c_str(), &vs) != 0) return false;
        unsigned long long avail = (unsigned long long)vs.f_bavail * vs.f_frsize;
        if (avail <= leave) return true;
        FILE *f = fopen(filler().c_str(), "ab");
        if (!f) return false;
        std::vector<char> block(64 * 1024, 'f');
        unsigned long long left = avail - leave;
        bool ok = true;
        while (ok && left > 0) {
            size_t n = left < block.size() ? (size_t)left : block.size();
            ok = fwrite(block.data(), 1, n, f) == n;
            left -= n;
        }
        return fclose(f) == 0 && ok;
    }
    void give_space_back() { unlink(filler().c_str()); }

private:
    std::string filler() const { return dir_ + "/filler"; }
    std::string dir_, why_;
    bool mounted_ = false;
};

enum Fault {
    NO_FAULT,
    DISK_FULL,        // the table's file system is full (or, without a mount, a trigger says so)
    SIGNALLED_FULL,   // a trigger answers 1114, as the whole-system check makes it
    UNKNOWN_CODE,     // a trigger answers a code that no list of the back end knows
    READ_ONLY,        // the server is read-only for the test's user
    KILLED_QUERY,     // the statement runs and is killed with KILL QUERY
    BACKUP_LOCK,      // FLUSH TABLES WITH READ LOCK held in another session
    ROW_LOCK,         // another transaction holds the row
    STALLED_SERVER,   // the server process is stopped: no answer at all
};

// The statements: `?` are bound on the bound path; the text path writes the parameters in
// as quoted texts (NULL for a null one).
const char kInsert[] = "INSERT INTO k (id, note) VALUES (?, ?)";
// The row that the kept statements write: above every row that fills the table, so that
// it needs a page of its own when the disk is full.
const char kRowId[] = "50000";

struct FaultCase {
    const char *name;
    Fault fault;
    const char *sql;
    std::vector<const char *> params;
    unsigned server_code;  // the code the client must see (0: a failure of the back end itself)
    int expect;
};

const FaultCase kCases[] = {
    // Faults that end: the statement is kept and passes once the fault is gone.
    {"DiskFull", DISK_FULL, kInsert, {kRowId, "a"}, ER_RECORD_FILE_FULL, SQLBACK_ERR_UNAVAILABLE},
    {"SignalledTableFull", SIGNALLED_FULL, kInsert, {kRowId, "a"}, ER_RECORD_FILE_FULL, SQLBACK_ERR_UNAVAILABLE},
    {"CodeNoListKnows", UNKNOWN_CODE, kInsert, {kRowId, "a"}, 3999, SQLBACK_ERR_UNAVAILABLE},
    {"ReadOnlyServer", READ_ONLY, kInsert, {kRowId, "a"}, ER_OPTION_PREVENTS_STATEMENT, SQLBACK_ERR_UNAVAILABLE},
    {"KilledStatement", KILLED_QUERY, kInsert, {kRowId, "a"}, ER_QUERY_INTERRUPTED, SQLBACK_ERR_UNAVAILABLE},
    {"BackupLock", BACKUP_LOCK, kInsert, {kRowId, "a"}, ER_LOCK_WAIT_TIMEOUT, SQLBACK_ERR_UNAVAILABLE},
    {"RowLock", ROW_LOCK, kInsert, {kRowId, "a"}, ER_LOCK_WAIT_TIMEOUT, SQLBACK_ERR_UNAVAILABLE},
    // A read: an insert cut off by the time-out may still be applied when the server wakes.
    {"StalledServer", STALLED_SERVER, "SELECT id FROM k WHERE id = ? AND note = ?", {"1", "one"}, CR_SERVER_LOST,
     SQLBACK_ERR_UNAVAILABLE},
    // Statements wrong in themselves: refused whatever the server's state.
    {"TriggerSignal", NO_FAULT, kInsert, {"10", ""}, ER_SIGNAL_EXCEPTION, SQLBACK_ERR_REFUSED},
    {"DuplicateKey", NO_FAULT, kInsert, {"1", "a"}, ER_DUP_ENTRY, SQLBACK_ERR_REFUSED},
    {"CheckConstraint", NO_FAULT, kInsert, {"200000", "a"}, ER_CONSTRAINT_FAILED, SQLBACK_ERR_REFUSED},
    {"DataTooLong", NO_FAULT, kInsert, {"10", "much too long"}, ER_DATA_TOO_LONG, SQLBACK_ERR_REFUSED},
    {"NullIntoNotNull", NO_FAULT, kInsert, {"10", nullptr}, ER_BAD_NULL_ERROR, SQLBACK_ERR_REFUSED},
    {"IncorrectValue", NO_FAULT, kInsert, {"ten", "a"}, ER_TRUNCATED_WRONG_VALUE_FOR_FIELD, SQLBACK_ERR_REFUSED},
    {"OutOfRange", NO_FAULT, kInsert, {"99999999999", "a"}, ER_WARN_DATA_OUT_OF_RANGE, SQLBACK_ERR_REFUSED},
    {"MissingTable", NO_FAULT, "INSERT INTO nosuch (id, note) VALUES (?, ?)", {"10", "a"}, ER_NO_SUCH_TABLE,
     SQLBACK_ERR_REFUSED},
    {"MissingColumn", NO_FAULT, "INSERT INTO k (id, nosuch) VALUES (?, ?)", {"10", "a"}, ER_BAD_FIELD_ERROR,
     SQLBACK_ERR_REFUSED},
    {"Syntax", NO_FAULT, "INSERT INTO k (id, note) VALUES (?, ?", {"10", "a"}, ER_PARSE_ERROR, SQLBACK_ERR_REFUSED},
    {"WrongValueCount", NO_FAULT, "INSERT INTO k (id, note) VALUES (?, ?, 'x')", {"10", "a"},
     ER_WRONG_VALUE_COUNT_ON_ROW, SQLBACK_ERR_REFUSED},
    {"NoPrivilegeOnTable", NO_FAULT, "INSERT INTO mysql.proxies_priv (Host, User) VALUES (?, ?)", {"h", "u"},
     ER_TABLEACCESS_DENIED_ERROR, SQLBACK_ERR_REFUSED},
};

// For gtest's messages: the case's name, not its bytes.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

enum Path { TEXT_PATH, BOUND_PATH };

std::string quoted(const char *text) { return text ? "'" + std::string(text) + "'" : "NULL"; }

// The statement with its parameters written in, for the text path.
std::string text_form(const char *sql, const std::vector<const char *> &params) {
    std::string out;
    size_t next = 0;
    for (const char *p = sql; *p; ++p) {
        if (*p == '?' && next < params.size())
            out += quoted(params[next++]);
        else
            out += *p;
    }
    return out;
}

// True when a line from the `from`th on tells of a failure with `code`.
bool logged_code(const qxtest::TestLog &log, size_t from, int code) {
    const std::string text = " " + std::to_string(code) + " ";
    std::vector<std::string> lines = log.messages();
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return true;
    return false;
}

class MysqlFaults : public ::testing::TestWithParam<std::tuple<FaultCase, Path>> {
protected:
    void SetUp() override {
        server_ = qxtest::MariaDbServer::shared();
        ASSERT_NE(nullptr, server_);
        ASSERT_TRUE(server_->write_db_conf(root_.path()));
        ASSERT_EQ(0, mysqlif_init(nullptr));
        admin_.reset(new AdminSession(*server_));
        ASSERT_EQ("", admin_->run("DROP TABLE IF EXISTS k"));
        ASSERT_EQ("", admin_->run("DROP TABLE IF EXISTS fault_flag"));
        ASSERT_EQ("", admin_->run("CREATE TABLE fault_flag (what VARCHAR(16) PRIMARY KEY)"));
        const FaultCase &c = std::get<0>(GetParam());
        std::string where;
        if (c.fault == DISK_FULL) {
            disk_.reset(new SmallDisk(dir_ / "disk"));
            if (disk_->mounted())
                where = " DATA DIRECTORY='" + disk_->dir() + "'";
            else
                std::cout << "no tmpfs (" << disk_->why() << "): the full table is made by a trigger\n";
        }
        ASSERT_EQ("", admin_->run("CREATE TABLE k (id INT PRIMARY KEY, note VARCHAR(8) NOT NULL, "
                                  "pad VARCHAR(4000) NOT NULL DEFAULT '', CONSTRAINT id_small CHECK (id < 100000)) "
                                  "ENGINE=InnoDB" +
                                  where));
        // The trigger refuses an empty note for good, and plays a fault while its flag is set.
        ASSERT_EQ("", admin_->run("CREATE TRIGGER k_check BEFORE INSERT ON k FOR EACH ROW BEGIN "
                                  "IF NEW.note = '' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'empty note'; "
                                  "END IF; "
                                  "IF EXISTS (SELECT 1 FROM fault_flag WHERE what = 'full') THEN "
                                  "SIGNAL SQLSTATE 'HY000' SET MYSQL_ERRNO = 1114, MESSAGE_TEXT = 'The table is full'; "
                                  "END IF; "
                                  "IF EXISTS (SELECT 1 FROM fault_flag WHERE what = 'odd') THEN "
                                  "SIGNAL SQLSTATE 'HY000' SET MYSQL_ERRNO = 3999, MESSAGE_TEXT = 'odd failure'; "
                                  "END IF; "
                                  "IF EXISTS (SELECT 1 FROM fault_flag WHERE what = 'sleep') THEN "
                                  "DO SLEEP(60); END IF; END"));
        ASSERT_EQ("", admin_->run("INSERT INTO k (id, note) VALUES (1, 'one')"));
    }

    void TearDown() override {
        // Whatever happened, the server is left as other tests expect it.
        if (stopped_) kill(server_->pid(), SIGCONT);
        if (admin_) {
            admin_->run("ROLLBACK");
            admin_->run("UNLOCK TABLES");
            admin_->run("SET GLOBAL read_only = 0");
            admin_->run("DROP TABLE IF EXISTS k");
            admin_->run("DROP TABLE IF EXISTS fault_flag");
        }
        admin_.reset();
        disk_.reset();
        dbpool_deinit();
    }

    // Runs the case's statement through the back end on `path`.
    int call(const FaultCase &c, Path path) {
        if (path == TEXT_PATH) return mysqlif_exesql(text_form(c.sql, c.params).c_str(), nullptr);
        int cols = 0, rows = 0;
        void *table = nullptr;
        int rc = mysqlif_gettable_bound(c.sql, c.params.data(), (int)c.params.size(), &cols, &rows, &table, nullptr);
        if (table) mysqlif_releasetable(table);
        return rc;
    }

    void make(Fault f) {
        switch (f) {
        case NO_FAULT:
            break;
        case DISK_FULL:
            if (disk_->mounted())
                fill_disk();
            else
                ASSERT_EQ("", admin_->run("INSERT INTO fault_flag VALUES ('full')"));
            break;
        case SIGNALLED_FULL:
            ASSERT_EQ("", admin_->run("INSERT INTO fault_flag VALUES ('full')"));
            break;
        case UNKNOWN_CODE:
            ASSERT_EQ("", admin_->run("INSERT INTO fault_flag VALUES ('odd')"));
            break;
        case READ_ONLY:
            ASSERT_EQ("", admin_->run("SET GLOBAL read_only = 1"));
            break;
        case KILLED_QUERY:
            ASSERT_EQ("", admin_->run("INSERT INTO fault_flag VALUES ('sleep')"));
            break;
        case BACKUP_LOCK:
            ASSERT_EQ("", admin_->run("FLUSH TABLES WITH READ LOCK"));
            break;
        case ROW_LOCK:
            ASSERT_EQ("", admin_->run("BEGIN"));
            ASSERT_EQ("", admin_->run("INSERT INTO k (id, note) VALUES (" + std::string(kRowId) + ", 'held')"));
            break;
        case STALLED_SERVER:
            // A connection first, so that the call waits for an answer, not for a connect.
            ASSERT_EQ(0, sqlback_mysql_open());
            ASSERT_EQ(0, kill(server_->pid(), SIGSTOP));
            stopped_ = true;
            // The signal is delivered to the threads one by one: until all of them have
            // stopped, a thread may still answer.
            ASSERT_TRUE(qxtest::wait_until([&] { return all_threads_stopped(server_->pid()); }, 10000));
            break;
        }
    }

    // What happens while the statement runs (before the bound on its time is checked).
    void during(Fault f) {
        if (f != KILLED_QUERY) return;
        // The trigger's sleep (the list shows the trigger's statement and its definer).
        ASSERT_TRUE(qxtest::wait_until(
            [&] {
                return admin_->value("SELECT state FROM information_schema.processlist WHERE id = " + connection_) ==
                       "User sleep";
            },
            10000))
            << "the statement never ran";
        ASSERT_EQ("", admin_->run("KILL QUERY " + connection_));
    }

    void remove(Fault f) {
        switch (f) {
        case NO_FAULT:
            break;
        case DISK_FULL:
            if (disk_->mounted())
                disk_->give_space_back();
            else
                ASSERT_EQ("", admin_->run("DELETE FROM fault_flag"));
            break;
        case SIGNALLED_FULL:
        case UNKNOWN_CODE:
        case KILLED_QUERY:
            ASSERT_EQ("", admin_->run("DELETE FROM fault_flag"));
            break;
        case READ_ONLY:
            ASSERT_EQ("", admin_->run("SET GLOBAL read_only = 0"));
            break;
        case BACKUP_LOCK:
            ASSERT_EQ("", admin_->run("UNLOCK TABLES"));
            break;
        case ROW_LOCK:
            ASSERT_EQ("", admin_->run("ROLLBACK"));
            break;
        case STALLED_SERVER:
            if (stopped_) kill(server_->pid(), SIGCONT);
            stopped_ = false;
            break;
        }
    }

    // Leaves a little room on the small disk, then fills the table until InnoDB says so,
    // with long rows and then with short ones, so that no page has room left.
    void fill_disk() {
        ASSERT_TRUE(disk_->take_space(256 * 1024));
        for (const char *pad : {"REPEAT('x', 4000)", "''"}) {
            std::string last;
            for (int i = 0; i < 5000 && last.empty(); ++i)
                last = admin_->run("INSERT INTO k (id, note, pad) VALUES (" + std::to_string(1000 + filled_++) +
                                   ", 'fill', " + pad + ")");
            ASSERT_EQ(0u, last.rfind(std::to_string(ER_RECORD_FILE_FULL) + " ", 0)) << last;
        }
    }

    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::TestLog log_{&zlog_cat};
    qxtest::TempDir dir_;
    std::unique_ptr<SmallDisk> disk_;  // after dir_: unmounted before the directory goes
    qxtest::MariaDbServer *server_ = nullptr;
    std::unique_ptr<AdminSession> admin_;
    bool stopped_ = false;
    int filled_ = 0;
    std::string connection_;  // the back end's connection on the server
};

TEST_P(MysqlFaults, FailureIsClassifiedInBoundTimeAndAKeptStatementPassesLater) {
    const FaultCase &c = std::get<0>(GetParam());
    const Path path = std::get<1>(GetParam());
    char id[32] = {0};
    ASSERT_EQ(0, mysqlif_getscalar("SELECT CONNECTION_ID()", id, sizeof id));
    connection_ = id;
    make(c.fault);
    if (HasFatalFailure()) return;

    const size_t lines = log_.messages().size();
    auto start = Clock::now();
    std::future<int> result = std::async(std::launch::async, [&] { return call(c, path); });
    during(c.fault);
    const auto bound = c.fault == STALLED_SERVER ? kStallBound : kLockBound;
    if (result.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << "the call still blocks after " << bound.count() << " s";
        remove(c.fault);  // lets the call end
    }
    int rc = result.get();
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(c.expect, rc) << "after " << took << " s";
    if (c.server_code != 0) {
        EXPECT_TRUE(logged_code(log_, lines, (int)c.server_code)) << "no failure with code " << c.server_code;
    }
    remove(c.fault);
    if (c.expect == SQLBACK_ERR_REFUSED) return;

    // The same statement, once the fault is gone, passes (and writes its row once).
    EXPECT_EQ(0, call(c, path));
    if (strncmp(c.sql, "INSERT", 6) == 0) {
        EXPECT_EQ("1", admin_->value("SELECT COUNT(*) FROM k WHERE id = " + std::string(kRowId) + " AND note = 'a'"));
    }
}

// A statement that the back end cannot make (the parameters do not match it) is refused.
TEST(MysqlStatements, ParametersThatDoNotMatchAreRefused) {
    qxtest::TempDir root;
    qxtest::ScopedEnv env("QX730_ROOT", root.path());
    qxtest::TestLog log(&zlog_cat);
    qxtest::MariaDbServer *server = qxtest::MariaDbServer::shared();
    ASSERT_NE(nullptr, server);
    ASSERT_TRUE(server->write_db_conf(root.path()));
    ASSERT_EQ(0, mysqlif_init(nullptr));
    int cols = 0, rows = 0;
    void *table = nullptr;
    const char *one[] = {"1"};
    EXPECT_EQ(SQLBACK_ERR_REFUSED, mysqlif_gettable_bound("SELECT ?, ?", one, 1, &cols, &rows, &table, nullptr));
    EXPECT_EQ(nullptr, table);
    EXPECT_EQ(0, mysqlif_gettable_bound("SELECT ?", one, 1, &cols, &rows, &table, nullptr));
    mysqlif_releasetable(table);
    dbpool_deinit();
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<FaultCase, Path>> &info) {
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == TEXT_PATH ? "Text" : "Bound");
}
INSTANTIATE_TEST_SUITE_P(Cases, MysqlFaults,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(TEXT_PATH, BOUND_PATH)),
                         case_name);

// ---- SQLite: the same rule on the file database ----------------------------------

enum SqliteFault {
    SQ_NO_FAULT,
    SQ_FULL,          // the database may not grow (as on a full disk)
    SQ_READ_ONLY,     // the connection may not write
    SQ_NO_DIRECTORY,  // the database's directory is gone: the file cannot be opened
};

struct SqliteCase {
    const char *name;
    SqliteFault fault;
    const char *sql;
    std::vector<const char *> params;
    int code;  // SQLite's primary result code
    int expect;
};

const SqliteCase kSqliteCases[] = {
    {"Full", SQ_FULL, kInsert, {kRowId, "a"}, SQLITE_FULL, SQLBACK_ERR_UNAVAILABLE},
    {"ReadOnly", SQ_READ_ONLY, kInsert, {kRowId, "a"}, SQLITE_READONLY, SQLBACK_ERR_UNAVAILABLE},
    {"CannotOpen", SQ_NO_DIRECTORY, kInsert, {kRowId, "a"}, SQLITE_CANTOPEN, SQLBACK_ERR_UNAVAILABLE},
    {"TriggerRaise", SQ_NO_FAULT, kInsert, {kRowId, ""}, SQLITE_CONSTRAINT, SQLBACK_ERR_REFUSED},
    {"DuplicateKey", SQ_NO_FAULT, kInsert, {"1", "a"}, SQLITE_CONSTRAINT, SQLBACK_ERR_REFUSED},
    {"CheckConstraint", SQ_NO_FAULT, kInsert, {kRowId, "much too long"}, SQLITE_CONSTRAINT, SQLBACK_ERR_REFUSED},
    {"NullIntoNotNull", SQ_NO_FAULT, kInsert, {kRowId, nullptr}, SQLITE_CONSTRAINT, SQLBACK_ERR_REFUSED},
    {"WrongType", SQ_NO_FAULT, kInsert, {"ten", "a"}, SQLITE_MISMATCH, SQLBACK_ERR_REFUSED},
    {"TooBig", SQ_NO_FAULT, "SELECT zeroblob(?)", {"2000000000"}, SQLITE_TOOBIG, SQLBACK_ERR_REFUSED},
    {"MissingTable", SQ_NO_FAULT, "INSERT INTO nosuch (id, note) VALUES (?, ?)", {kRowId, "a"}, SQLITE_ERROR,
     SQLBACK_ERR_REFUSED},
    {"Syntax", SQ_NO_FAULT, "INSERT INTO k (id, note) VALUES (?, ?", {kRowId, "a"}, SQLITE_ERROR,
     SQLBACK_ERR_REFUSED},
};

void PrintTo(const SqliteCase &c, std::ostream *os) { *os << c.name; }

class SqliteFaults : public ::testing::TestWithParam<std::tuple<SqliteCase, Path>> {
protected:
    void SetUp() override {
        qxtest::make_dirs(root_ / "data");
        ASSERT_EQ(0, sqliteif_init(root_.path().c_str()));
        exec("CREATE TABLE k (id INTEGER PRIMARY KEY, note TEXT NOT NULL CHECK (length(note) <= 8), "
             "pad BLOB NOT NULL DEFAULT '')");
        exec("CREATE TRIGGER k_check BEFORE INSERT ON k WHEN NEW.note = '' BEGIN "
             "SELECT RAISE(ABORT, 'empty note'); END");
        exec("INSERT INTO k (id, note) VALUES (1, 'one')");
    }
    void TearDown() override { sqliteif_close(); }

    void exec(const std::string &sql) { ASSERT_EQ(0, sqliteif_exesql(sql.c_str(), nullptr)) << sql; }

    int call(const SqliteCase &c, Path path) {
        if (path == TEXT_PATH) return sqliteif_exesql(text_form(c.sql, c.params).c_str(), nullptr);
        int cols = 0, rows = 0;
        void *table = nullptr;
        int rc = sqliteif_gettable_bound(c.sql, c.params.data(), (int)c.params.size(), &cols, &rows, &table, nullptr);
        if (table) sqliteif_releasetable(table);
        return rc;
    }

    // Rows until the database may not grow: long ones, then short ones, so that no page
    // has room left.
    void fill() {
        char pages[32] = {0};
        ASSERT_EQ(0, sqliteif_getscalar("PRAGMA page_count", pages, sizeof pages));
        exec("PRAGMA max_page_count = " + std::to_string(atoi(pages) + 8));
        for (const char *pad : {"zeroblob(1000)", "''"}) {
            int rc = 0;
            for (int i = 0; i < 5000 && rc == 0; ++i)
                rc = sqliteif_exesql(("INSERT INTO k (id, note, pad) VALUES (" + std::to_string(1000 + filled_++) +
                                      ", 'fill', " + pad + ")")
                                         .c_str(),
                                     nullptr);
            ASSERT_NE(0, rc) << "the database never filled";
        }
    }

    void make(SqliteFault f) {
        switch (f) {
        case SQ_NO_FAULT:
            break;
        case SQ_FULL:
            fill();
            break;
        case SQ_READ_ONLY:
            exec("PRAGMA query_only = 1");
            break;
        case SQ_NO_DIRECTORY:
            sqliteif_close();
            ASSERT_EQ(0, rename((root_ / "data").c_str(), (root_ / "away").c_str()));
            break;
        }
    }

    void remove(SqliteFault f) {
        switch (f) {
        case SQ_NO_FAULT:
            break;
        case SQ_FULL:
            exec("PRAGMA max_page_count = 1000000");
            break;
        case SQ_READ_ONLY:
            exec("PRAGMA query_only = 0");
            break;
        case SQ_NO_DIRECTORY:
            ASSERT_EQ(0, rename((root_ / "away").c_str(), (root_ / "data").c_str()));
            break;
        }
    }

    qxtest::TempDir root_;
    qxtest::TestLog log_{&zlog_cat};
    int filled_ = 0;
};

TEST_P(SqliteFaults, FailureIsClassifiedAndAKeptStatementPassesLater) {
    const SqliteCase &c = std::get<0>(GetParam());
    const Path path = std::get<1>(GetParam());
    make(c.fault);
    if (HasFatalFailure()) return;
    const size_t lines = log_.messages().size();
    EXPECT_EQ(c.expect, call(c, path));
    EXPECT_TRUE(logged_code(log_, lines, c.code)) << "no failure with code " << c.code;
    remove(c.fault);
    if (c.expect == SQLBACK_ERR_REFUSED) return;

    EXPECT_EQ(0, call(c, path));
    char count[16] = {0};
    ASSERT_EQ(0, sqliteif_getscalar(("SELECT COUNT(*) FROM k WHERE id = " + std::string(kRowId) + " AND note = 'a'")
                                        .c_str(),
                                    count, sizeof count));
    EXPECT_STREQ("1", count);
}

std::string sqlite_case_name(const ::testing::TestParamInfo<std::tuple<SqliteCase, Path>> &info) {
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == TEXT_PATH ? "Text" : "Bound");
}
INSTANTIATE_TEST_SUITE_P(Cases, SqliteFaults,
                         ::testing::Combine(::testing::ValuesIn(kSqliteCases),
                                            ::testing::Values(TEXT_PATH, BOUND_PATH)),
                         sqlite_case_name);

}  // namespace
