// The contract of the facade's calls against both real back ends, and the MySQL
// settings file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "datafacade.h"
#include "dbconf.h"
#include "mariadb_fixture.h"
#include "qx_log.h"
#include "sqlback.h"
#include "testkit.h"

namespace {

using qxtest::write_file;

const std::string kLong(300, 'L');  // longer than any first fetch buffer

// The mode is set by chmod after writing, so the umask has no say in it. The default 0600 matters:
// the settings reader refuses a file that its group or others may read.
void write_private(const std::string &path, const std::string &text, mode_t mode = 0600) {
    write_file(path, text);
    ASSERT_EQ(0, chmod(path.c_str(), mode));
}

using Transport = qxtest::MariaDbServer::Transport;

// Points the MySQL back end at the private server through the settings file, by its socket
// or by TCP.
void use_private_server(const qxtest::MariaDbServer &db, const std::string &root, const std::string &password,
                        Transport transport = qxtest::MariaDbServer::kSocket) {
    // By the socket, a host and port beside it that the socket wins over.
    const std::string host = transport == qxtest::MariaDbServer::kTcp ? "" : "host = localhost\nport=3306\n";
    // For TCP no host or port is written here, so the server's own address text alone decides
    // where the client connects.
    write_private(root + DBCONF_PATH, "# test server\n" + host + db.address(transport) + "\nuser=" + db.user() +
                                          "\npassword=" + password + "\ndbname=" + db.database() + "\n");
    // A null record makes the back end read the settings file, so QX730_ROOT must already point at
    // root when this helper runs. The fixtures do that through their env_ member. No login is
    // tried here: a wrong password still gives 0.
    ASSERT_EQ(0, mysqlif_init(nullptr));
}

// Runs the same expectations against SQLite and MySQL; the test parameter is the DB_TYPE value.
// Each test starts from a table t with two rows: (1, one, NULL) and (2, it's, 300 times L).
class Contract : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        type_ = GetParam();
        if (type_ == DB_TYPE_MYSQL) {
            server_ = qxtest::MariaDbServer::shared();
            ASSERT_NE(nullptr, server_);
            use_private_server(*server_, root_.path(), server_->password());
        } else {
            // The data directory has to exist before the first statement, as SQLite creates a
            // missing database file but not its directory.
            qxtest::make_dirs(root_ / "base/data");
            ASSERT_EQ(0, sqliteif_init((root_ / "base").c_str()));
        }
        db_init(type_, &info_);
        // With SQLite the null selector and the device selector are two separate files, so t is
        // built in both. The tests then see the same rows whichever selector a call passes.
        for (const char *sel : {(const char *)nullptr, DB_SELECT_DEV_FILE}) {
            exec("DROP TABLE IF EXISTS t", sel);
            exec("CREATE TABLE t (id INTEGER, name VARCHAR(400), note VARCHAR(400))", sel);
            exec("INSERT INTO t VALUES (1, 'one', NULL)", sel);
            // The doubled quote is SQL's escape, so the stored name is it's. The table test and
            // the bound test both look for that text.
            exec(("INSERT INTO t VALUES (2, 'it''s', '" + kLong + "')").c_str(), sel);
            if (type_ == DB_TYPE_MYSQL) break;  // one database: the selector is ignored
        }
    }
    // Both back ends are closed whichever one the test used, so each close also has to cope with a
    // back end that this test never set up.
    void TearDown() override {
        mysqlif_close();
        sqliteif_close();
    }
    // A failed ASSERT returns from this helper alone, so SetUp would go on to its next statement.
    // gtest still skips the test body after a fatal failure in SetUp.
    void exec(const std::string &sql, const char *sel) { ASSERT_EQ(0, db_exesql(sql.c_str(), sel)) << sql; }
    // MySQL is asked directly and SQLite through the facade, so a scalar test exercises a
    // different entry point for each parameter.
    int scalar(const char *sql, char *buf, int size) {
        return type_ == DB_TYPE_MYSQL ? mysqlif_getscalar(sql, buf, size) : db_getscalar(sql, buf, size);
    }
    // Both functions must keep the same signature, or the choice between them no longer compiles.
    // The parameter count comes from the vector, so an empty list passes 0. MySQL ignores the
    // device selector.
    int bound(const char *sql, std::vector<const char *> params, int *cols, int *rows, void **table) {
        auto fn = type_ == DB_TYPE_MYSQL ? mysqlif_gettable_bound : sqliteif_gettable_bound;
        return fn(sql, params.data(), (int)params.size(), cols, rows, table, DB_SELECT_DEV_FILE);
    }

    int type_ = 0;
    qxtest::TempDir root_;
    // Built from root_.path(), so root_ must stay declared above it: members are initialised in
    // the order of their declaration.
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::TestLog log_{&zlog_cat};
    qxtest::MariaDbServer *server_ = nullptr;
    DB_INFO_ST info_{};
};

TEST_P(Contract, TableGivesCountsRowsAndTextsValidUntilRelease) {
    int cols = 0, rows = 0;
    void *table = nullptr;
    ASSERT_EQ(0, db_gettable("SELECT id, name, note FROM t ORDER BY id", &cols, &rows, &table, DB_SELECT_DEV_FILE));
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(3, cols);
    EXPECT_EQ(2, rows);
    EXPECT_STREQ("name", sqlback_table_colname(table, 1));

    char *first[3] = {};
    // The cursor starts in front of the first row, at -1, so a column can be read only after this
    // first step. The pointers of the first row are kept across the next step on purpose and
    // compared afterwards.
    ASSERT_NE(0, db_nextrow(table));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, db_getcol(&first[i], i, table));
    ASSERT_NE(0, db_nextrow(table));
    char *second[3] = {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, db_getcol(&second[i], i, table));
    // Texts of the first row stay valid while the table lives; NULL reads as empty.
    EXPECT_STREQ("1", first[0]);
    EXPECT_STREQ("one", first[1]);
    ASSERT_NE(nullptr, first[2]);
    EXPECT_STREQ("", first[2]);
    EXPECT_STREQ("2", second[0]);
    EXPECT_STREQ("it's", second[1]);
    EXPECT_EQ(kLong, second[2]);

    char *text = nullptr;
    // Three columns allow the indexes 0 to 2. The cursor is on row 1, so without the range check
    // -1 would land on cell 1*3-1 = 2, the first row's note, and 3 on cell 6, one past the six
    // stored.
    for (int bad : {-1, 3, 1000}) EXPECT_NE(0, db_getcol(&text, bad, table)) << bad;
    // The cursor stands at 1 of 2 rows, so this step finds no row and moves it to 2, where getcol
    // fails. The repeated call below must also return 0 and not start over.
    EXPECT_EQ(0, db_nextrow(table));
    EXPECT_NE(0, db_getcol(&text, 0, table));  // no current row any more
    EXPECT_EQ(0, db_nextrow(table));
    db_releasetable(table);
}

TEST_P(Contract, NoMatchingRowIsASuccessWithZeroRows) {
    // rows starts at -1, so the 0 expected below must have been written by the call and cannot be
    // a leftover.
    int cols = 0, rows = -1;
    void *table = nullptr;
    ASSERT_EQ(0, db_gettable("SELECT id, name FROM t WHERE id=99 limit 1", &cols, &rows, &table, DB_SELECT_DEV_FILE));
    EXPECT_EQ(2, cols);
    EXPECT_EQ(0, rows);
    // With no rows the very first step already ends the walk: -1 + 1 is not below 0, so the cursor
    // goes to 0, which equals the row count, and getcol has no current row.
    EXPECT_EQ(0, db_nextrow(table));
    char *text = nullptr;
    EXPECT_NE(0, db_getcol(&text, 0, table));
    db_releasetable(table);  // still released by the caller
}

TEST_P(Contract, FailedQueryLeavesNoTableAndIsLogged) {
    int cols = 0, rows = 0;
    void *table = nullptr;
    EXPECT_NE(0, db_gettable("SELECT nosuch FROM t", &cols, &rows, &table, DB_SELECT_DEV_FILE));
    EXPECT_EQ(nullptr, table);
    EXPECT_EQ(0, cols);
    db_releasetable(table);  // a null handle is accepted
    // One ERROR record from anywhere in the test is enough; its wording is left open, as the two
    // databases phrase a missing column differently.
    bool logged = false;
    for (const auto &r : log_.records()) logged |= r.level == QX_LOG_ERROR;
    EXPECT_TRUE(logged);
    EXPECT_NE(0, db_gettable(nullptr, &cols, &rows, &table, DB_SELECT_DEV_FILE));
}

TEST_P(Contract, OneCallRunsOneStatement) {
    // The count tells what ran: 1 would mean that the DELETE went through, and a failing count
    // that the DROP did. A count of 2 shows that the whole text was refused before its first
    // statement took effect.
    EXPECT_NE(0, db_exesql("DELETE FROM t WHERE id=1; DROP TABLE t", DB_SELECT_DEV_FILE));
    char buf[16] = {0};
    ASSERT_EQ(0, scalar("SELECT COUNT(*) FROM t", buf, sizeof buf));
    EXPECT_STREQ("2", buf);
}

TEST_P(Contract, ScalarIsCutToTheBufferAndUntouchedWithoutAValue) {
    struct Case {
        const char *sql;
        int size;
        int rc;
        const char *expect;
    } cases[] = {
        {"SELECT name FROM t WHERE id=1", 1024, 0, "one"},
        {"SELECT name FROM t WHERE id=1", 3, 0, "on"},
        {"SELECT name FROM t WHERE id=1", 1, 0, ""},
        {"SELECT note FROM t WHERE id=1", 1024, 0, ""},  // NULL
        {"SELECT name FROM t WHERE id=99", 1024, -1, "zz"},
        {"SELECT broken FROM", 1024, -1, "zz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<char> buf((size_t)c.size + 8, 'z');
        // The buffer is z throughout except for this terminator, so an untouched buffer reads as
        // zz, which is what the two failing cases expect. Eight bytes beyond the stated size serve
        // as a guard zone.
        buf[2] = '\0';
        EXPECT_EQ(c.rc, scalar(c.sql, buf.data(), c.size));
        EXPECT_STREQ(c.expect, buf.data());
        // Checks that nothing was written at or beyond the stated size. Index 2 is special only
        // for size 1, where the terminator set above lies in the guard zone; for size 3 the loop
        // starts at 3, behind it.
        for (size_t i = (size_t)c.size; i < buf.size(); ++i) ASSERT_EQ(i == 2 ? '\0' : 'z', buf[i]) << i;
    }
    char one = 'x';
    // A size of 0 leaves no room even for a terminator, so the call has to fail and leave the byte
    // alone.
    EXPECT_EQ(-1, scalar("SELECT 1", &one, 0));
    EXPECT_EQ('x', one);
}

TEST_P(Contract, BoundTextsCannotChangeTheStatement) {
    int cols = 0, rows = 0;
    void *table = nullptr;
    // Pasted between quotes, this text would turn the condition into name='x' OR '1'='1' and match
    // both rows. Bound as a value it is compared as a whole, and no name equals it.
    ASSERT_EQ(0, bound("SELECT id FROM t WHERE name=?", {"x' OR '1'='1"}, &cols, &rows, &table));
    EXPECT_EQ(0, rows);
    db_releasetable(table);
    table = nullptr;
    // Parameters are passed as texts even for the INTEGER column; the database converts "2" when
    // it compares it with id. The quote in it's needs no doubling here, as it never becomes part
    // of the SQL.
    ASSERT_EQ(0, bound("SELECT id, note FROM t WHERE name=? AND id=?", {"it's", "2"}, &cols, &rows, &table));
    ASSERT_EQ(1, rows);
    ASSERT_NE(0, db_nextrow(table));
    char *text = nullptr;
    ASSERT_EQ(0, db_getcol(&text, 1, table));
    EXPECT_EQ(kLong, text);
    db_releasetable(table);
    table = nullptr;
    // A NULL parameter, and a NULL column through the bound path.
    ASSERT_EQ(0, bound("SELECT note, ? FROM t WHERE id=1", {nullptr}, &cols, &rows, &table));
    ASSERT_NE(0, db_nextrow(table));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, db_getcol(&text, i, table));
        EXPECT_STREQ("", text);
    }
    db_releasetable(table);
    table = nullptr;
    // One placeholder and no parameter must be an error. SQLite by itself would read an unbound
    // placeholder as NULL and report success with no rows, so the count has to be compared
    // beforehand. table was cleared above so that a handle left by the failed call would show.
    EXPECT_NE(0, bound("SELECT id FROM t WHERE name=?", {}, &cols, &rows, &table));
    EXPECT_EQ(nullptr, table);
}

// gtest appends this to the test name and accepts letters, digits and underscores there, so the
// names stay plain words.
std::string type_name(const ::testing::TestParamInfo<int> &info) {
    return info.param == DB_TYPE_MYSQL ? "Mysql" : "Sqlite";
}
INSTANTIATE_TEST_SUITE_P(BothBackEnds, Contract, ::testing::Values(DB_TYPE_SQLITE, DB_TYPE_MYSQL), type_name);

// ---- SQLite: selectors name files -------------------------------------------------

TEST(SqliteBackEnd, SelectorsNameTheDefaultAndTheDeviceDatabase) {
    qxtest::TestLog log(&zlog_cat);
    qxtest::TempDir root;
    qxtest::make_dirs(root / "data");
    sqliteif_init(root.path().c_str());
    EXPECT_EQ(root / "data/qx730.db", sqliteif_db_path(nullptr));
    EXPECT_EQ(root / "data/qx730_dev.db", sqliteif_db_path(DB_SELECT_DEV_FILE));
    // A selector is looked up among known names and is not used as a path, so an unknown one gives
    // no path at all.
    EXPECT_EQ(nullptr, sqliteif_db_path("../../etc/passwd"));
    ASSERT_EQ(0, sqliteif_exesql("CREATE TABLE only_dev (a INT)", DB_SELECT_DEV_FILE));
    int cols = 0, rows = 0;
    void *table = nullptr;
    EXPECT_EQ(0, sqliteif_gettable("SELECT a FROM only_dev", &cols, &rows, &table, DB_SELECT_DEV_FILE));
    sqliteif_releasetable(table);
    table = nullptr;
    // only_dev was created through the device selector, so its absence here proves that the null
    // selector opens another file. An unknown selector, tried next, fails as well and does not
    // fall back to the default file.
    EXPECT_NE(0, sqliteif_gettable("SELECT a FROM only_dev", &cols, &rows, &table, nullptr));
    EXPECT_NE(0, sqliteif_gettable("SELECT 1", &cols, &rows, &table, "other_file"));
    EXPECT_EQ(nullptr, table);
    EXPECT_TRUE(qxtest::file_exists(root / "data/qx730_dev.db"));
    sqliteif_close();
}

// A database file that another connection holds locked is reported as unavailable (the
// statement may pass later), a statement that the database refuses as refused.
TEST(SqliteBackEnd, LockedDatabaseAndRefusedStatementAreToldApart) {
    qxtest::TestLog log(&zlog_cat);
    qxtest::TempDir root;
    qxtest::make_dirs(root / "data");
    sqliteif_init(root.path().c_str());
    ASSERT_EQ(0, sqliteif_exesql("CREATE TABLE k (id INTEGER PRIMARY KEY)", nullptr));
    ASSERT_EQ(0, sqliteif_exesql("INSERT INTO k VALUES (1)", nullptr));
    int cols = 0, rows = 0;
    void *table = nullptr;
    const char *one[] = {"1"}, *two[] = {"2"};
    // Key 1 is already stored, so the text form and the bound form both break the primary key.
    // Trying the same rows again could not help, which is what sets a refusal apart from an
    // unavailable database.
    EXPECT_EQ(SQLBACK_ERR_REFUSED, sqliteif_exesql("INSERT INTO k VALUES (1)", nullptr));
    EXPECT_EQ(SQLBACK_ERR_REFUSED, sqliteif_gettable_bound("INSERT INTO k VALUES (?)", one, 1, &cols, &rows, &table,
                                                           nullptr));
    EXPECT_EQ(SQLBACK_ERR_REFUSED, sqliteif_exesql("INSERT INTO nosuch VALUES (1)", nullptr));

    sqlite3 *other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(sqliteif_db_path(nullptr), &other));
    // EXCLUSIVE takes the lock at once, without waiting for a first write, so the statements below
    // meet a locked file although this connection changes nothing.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
    EXPECT_EQ(SQLBACK_ERR_UNAVAILABLE, sqliteif_exesql("INSERT INTO k VALUES (2)", nullptr));
    EXPECT_EQ(SQLBACK_ERR_UNAVAILABLE, sqliteif_gettable_bound("INSERT INTO k VALUES (?)", two, 1, &cols, &rows,
                                                               &table, nullptr));
    EXPECT_EQ(nullptr, table);
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr));
    sqlite3_close(other);
    // The same insert passes once the lock is gone. That also shows that neither attempt under the
    // lock stored key 2, since the primary key would refuse it now.
    ASSERT_EQ(0, sqliteif_gettable_bound("INSERT INTO k VALUES (?)", two, 1, &cols, &rows, &table, nullptr));
    sqliteif_releasetable(table);
    sqliteif_close();
}

TEST(SqliteBackEnd, DefaultBaseIsTheUnitHome) {
    qxtest::TempDir root;
    qxtest::ScopedEnv env("QX730_ROOT", root.path());
    // A null base stands for home/root below QX730_ROOT. The directory is never made in this test,
    // so the path is worked out without the file being there.
    sqliteif_init(nullptr);
    EXPECT_EQ(root.path() + "/home/root/data/qx730_dev.db", sqliteif_db_path(DB_SELECT_DEV_FILE));
}

// ---- MySQL: settings, connection failures, reconnects ------------------------------

class MysqlBackEnd : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = qxtest::MariaDbServer::shared();
        ASSERT_NE(nullptr, server_);
    }
    void TearDown() override { dbpool_deinit(); }
    // Searches everything logged since the test began. Nothing is cleared between calls, so a
    // match can stem from an earlier step of the same test.
    bool any_line_contains(const std::string &text) {
        for (const std::string &m : log_.messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::TestLog log_{&zlog_cat};
    qxtest::MariaDbServer *server_ = nullptr;
};

TEST_F(MysqlBackEnd, WrongPasswordIsReportedAndNeverLogged) {
    const std::string wrong = "Wr0ngSecret77";
    use_private_server(*server_, root_.path(), wrong);
    char buf[16] = {0};
    int cols = 0, rows = 0;
    void *table = nullptr;
    EXPECT_NE(0, mysqlif_gettable("SELECT 1", &cols, &rows, &table, nullptr));
    EXPECT_EQ(nullptr, table);
    // Not the statement's fault: kept, as the password or the server's users may change.
    EXPECT_EQ(SQLBACK_ERR_UNAVAILABLE, mysqlif_getscalar("SELECT 1", buf, sizeof buf));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(SQLBACK_ERR_UNAVAILABLE, sqlback_mysql_open());
    // The line has to name the user and the place it tried, so that a failed login can be traced.
    // Neither the password that was sent nor the server's real one may appear in any line.
    EXPECT_TRUE(any_line_contains("connect to " + server_->user() + "@")) << "failure not reported";
    EXPECT_FALSE(any_line_contains(wrong));
    EXPECT_FALSE(any_line_contains(server_->password()));
}

TEST_F(MysqlBackEnd, SettingsFileThatOthersMayReadIsRefused) {
    // The three modes let the group read, let others read, and let the group read and write. The
    // file's content is valid each time, so the mode is the one reason to refuse it.
    for (mode_t mode : {0640, 0604, 0660}) {
        SCOPED_TRACE(mode);
        write_private(root_ / ("home/root/config/db.conf"),
                      "user=" + server_->user() + "\npassword=" + server_->password() + "\nsocket=" + server_->socket() +
                          "\ndbname=" + server_->database() + "\n",
                      mode);
        EXPECT_EQ(-1, mysqlif_init(nullptr));
        EXPECT_NE(0, sqlback_mysql_open());  // never falls back to a guess
        EXPECT_TRUE(any_line_contains("refused"));
        EXPECT_FALSE(any_line_contains(server_->password()));
    }
    // Same file and same content, now with mode 0600: init and connect pass, and a refused init
    // before does not block a later good one.
    ASSERT_EQ(0, chmod((root_ / "home/root/config/db.conf").c_str(), 0600));
    EXPECT_EQ(0, mysqlif_init(nullptr));
    EXPECT_EQ(0, sqlback_mysql_open());
}

TEST_F(MysqlBackEnd, RecordSettingsWithASocketHostAndReconnectAfterClose) {
    DB_INFO_ST info{};
    // The host field doubles as the place for a socket path. The strict comparison leaves room for
    // the terminator, so snprintf below cannot cut the path to one that does not exist.
    ASSERT_LT(server_->socket().size(), sizeof info.host);
    snprintf(info.host, sizeof info.host, "%s", server_->socket().c_str());
    snprintf(info.user, sizeof info.user, "%s", server_->user().c_str());
    snprintf(info.password, sizeof info.password, "%s", server_->password().c_str());
    snprintf(info.dbName, sizeof info.dbName, "%s", server_->database().c_str());
    info.port = 3306;
    ASSERT_EQ(0, mysqlif_init(&info));
    char buf[64] = {0};
    ASSERT_EQ(0, mysqlif_getscalar("SELECT DATABASE()", buf, sizeof buf));
    EXPECT_EQ(server_->database(), buf);
    mysqlif_close();
    memset(buf, 0, sizeof buf);
    // No init comes between the close and this call, so the back end has to keep the record's
    // settings and connect again by itself.
    ASSERT_EQ(0, mysqlif_getscalar("SELECT 40+2", buf, sizeof buf));
    EXPECT_STREQ("42", buf);
    // A connection killed by the server: the next call after the failure connects anew.
    char id[32] = {0};
    // The id is asked on the back end's own connection, so the KILL below hits exactly that one.
    ASSERT_EQ(0, mysqlif_getscalar("SELECT CONNECTION_ID()", id, sizeof id));
    ASSERT_EQ("", server_->admin(std::string("KILL ") + id));
    mysqlif_getscalar("SELECT 1", buf, sizeof buf);  // may fail: the connection is gone
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(0, mysqlif_getscalar("SELECT 7", buf, sizeof buf));
    EXPECT_STREQ("7", buf);
}

// A statement the server refuses is reported as refused; a server that went away, and then
// one that cannot be reached, as unavailable; once it is back, the calls pass again.
TEST_F(MysqlBackEnd, RefusedStatementAndLostServerAreToldApart) {
    use_private_server(*server_, root_.path(), server_->password());
    ASSERT_EQ("", server_->exec("DROP TABLE IF EXISTS k"));
    ASSERT_EQ("", server_->exec("CREATE TABLE k (id INT PRIMARY KEY, note VARCHAR(4))"));
    // A trigger makes the server refuse a row that breaks no key and fits its columns. It gives an
    // error of the statement while it runs, with a text of its own that has to reach the log.
    ASSERT_EQ("", server_->exec("CREATE TRIGGER k_refuse BEFORE INSERT ON k FOR EACH ROW IF NEW.note = '' THEN "
                                "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'empty note'; END IF"));
    ASSERT_EQ(0, mysqlif_exesql("INSERT INTO k VALUES (1, 'a')", nullptr));
    int cols = 0, rows = 0;
    void *table = nullptr;
    // cols, rows and table are captured by reference, so the test can check after the failures
    // that none of them left a handle behind.
    auto insert = [&](std::vector<const char *> params) {
        return mysqlif_gettable_bound("INSERT INTO k VALUES (?, ?)", params.data(), (int)params.size(), &cols, &rows,
                                      &table, nullptr);
    };
    EXPECT_EQ(SQLBACK_ERR_REFUSED, mysqlif_exesql("INSERT INTO k VALUES (1, 'b')", nullptr));  // duplicate key
    EXPECT_EQ(SQLBACK_ERR_REFUSED, mysqlif_exesql("INSERT INTO nosuch VALUES (1)", nullptr));
    EXPECT_EQ(SQLBACK_ERR_REFUSED, insert({"1", "b"}));
    EXPECT_EQ(SQLBACK_ERR_REFUSED, insert({"2", ""}));  // the trigger
    EXPECT_TRUE(any_line_contains("empty note"));
    EXPECT_EQ(SQLBACK_ERR_REFUSED, mysqlif_gettable_bound("INSERT INTO nosuch VALUES (?)", nullptr, 0, &cols, &rows,
                                                          &table, nullptr));
    EXPECT_EQ(nullptr, table);

    server_->halt();
    size_t errors = log_.count_starting(QX_LOG_ERROR);
    // The first round uses the connection that was open when the server stopped, the second has to
    // open one and finds nobody. Each must add at least one ERROR line, hence the new count at the
    // end of the round.
    for (const char *why : {"the connection is lost", "no server to connect to"}) {
        EXPECT_EQ(SQLBACK_ERR_UNAVAILABLE, insert({"2", "b"})) << why;
        EXPECT_LT(errors, log_.count_starting(QX_LOG_ERROR)) << why << ": not told";  // never taken for a reconnect
        errors = log_.count_starting(QX_LOG_ERROR);
    }
    EXPECT_EQ(SQLBACK_ERR_UNAVAILABLE, mysqlif_exesql("INSERT INTO k VALUES (2, 'b')", nullptr));
    EXPECT_EQ(SQLBACK_ERR_UNAVAILABLE, sqlback_mysql_open());
    char buf[8] = {0};
    EXPECT_EQ(SQLBACK_ERR_UNAVAILABLE, mysqlif_getscalar("SELECT 1", buf, sizeof buf));
    EXPECT_EQ(nullptr, table);
    std::string why;
    ASSERT_TRUE(server_->resume(&why)) << why;
    // Key 2 is free, so none of the inserts tried while the server was away was stored. Together
    // with key 1 this makes the count of 2 below.
    EXPECT_EQ(0, insert({"2", "b"}));
    mysqlif_releasetable(table);
    ASSERT_EQ(0, mysqlif_getscalar("SELECT COUNT(*) FROM k", buf, sizeof buf));
    EXPECT_STREQ("2", buf);
}

// The server ends the back end's session while it is idle: past the session's wait_timeout
// (before every run of a daily task, by the server's default), killed, or by a restart; the
// back end reaches it by its socket or by TCP, where the client learns of the end only as
// the end of the stream (or a reset). The next statement finds the connection closed before
// it goes out: a bound or a text one runs on a new connection, told once at INFO and as no
// failure. One that goes out at most once is not sent on the new connection: it fails, and
// the server never runs it.
enum SessionEnd { kIdleTimeout, kKilled, kRestarted };

// The parameter is a pair: element 0 is the transport and element 1 the way in which the session
// ends.
class MysqlSessionEnded : public MysqlBackEnd,
                          public ::testing::WithParamInterface<std::tuple<Transport, SessionEnd>> {
protected:
    void SetUp() override {
        MysqlBackEnd::SetUp();
        // A fatal failure inside a helper returns from that helper only; this wrapper makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(
            use_private_server(*server_, root_.path(), server_->password(), std::get<0>(GetParam())));
        ASSERT_EQ("", server_->exec("DROP TABLE IF EXISTS k"));
        ASSERT_EQ("", server_->exec("CREATE TABLE k (id INT PRIMARY KEY, note VARCHAR(8))"));
    }
    // The server ends the session of the back end's connection; returns once it has.
    void end_session() {
        // This query connects if no connection is open, so there is always a session to end, and
        // its id is the current one even after earlier reconnects.
        char id[32] = {0};
        ASSERT_EQ(0, mysqlif_getscalar("SELECT CONNECTION_ID()", id, sizeof id));
        switch (std::get<1>(GetParam())) {
        case kIdleTimeout:
            // The timeout is set for this session alone, so the shared server keeps its default
            // for other tests. The wait then watches from the server's side: a statement on the
            // connection itself would restart its idle time.
            ASSERT_EQ(0, mysqlif_exesql("SET SESSION wait_timeout = 1", nullptr));
            ASSERT_TRUE(server_->wait_session_gone(atoll(id), 20000)) << "session " << id << " lives on";
            break;
        case kKilled:
            ASSERT_EQ("", server_->kill_session(atoll(id)));
            break;
        case kRestarted:
            ASSERT_EQ("", server_->restart());
            break;
        }
    }
    // The form is a parameter so that the same insert can go through the ordinary bound call or
    // the one that sends at most once. The table is released here, so callers look at the return
    // code alone.
    int insert(decltype(&mysqlif_gettable_bound) form, const char *id, const char *note) {
        const char *params[] = {id, note};
        int cols = 0, rows = 0;
        void *table = nullptr;
        int rc = form("INSERT INTO k VALUES (?, ?)", params, 2, &cols, &rows, &table, nullptr);
        if (table) mysqlif_releasetable(table);
        return rc;
    }
    // Asked through the admin access and not through the back end, whose own query would open a
    // connection and disturb what is being tested.
    std::string rows_of_k() { return server_->admin_scalar("SELECT COUNT(*) FROM " + server_->database() + ".k"); }
    // Matches the start of the back end's log line word for word, so a change to that message has
    // to be made here too. The address after it is left out, as it depends on the transport.
    size_t reconnects() const {
        return log_.count_starting(QX_LOG_INFO, "mysql: the server had closed the connection; connected again to ");
    }
};

// Each row is stored once: a statement sent twice would meet its own row's key.
TEST_P(MysqlSessionEnded, NextStatementRunsOnANewConnectionAndNoFailureIsLogged) {
    // Each round ends the session and then sends one statement, which reconnects. The id query of
    // the next round finds that new connection open and adds nothing, so three rounds give exactly
    // three reconnects.
    ASSERT_NO_FATAL_FAILURE(end_session());
    EXPECT_EQ(0, insert(mysqlif_gettable_bound, "1", "one"));
    ASSERT_NO_FATAL_FAILURE(end_session());
    EXPECT_EQ(0, mysqlif_exesql("INSERT INTO k VALUES (2, 'two')", nullptr));
    ASSERT_NO_FATAL_FAILURE(end_session());
    char buf[16] = {0};
    // This query is itself the third statement to meet a closed connection. Its answer 1,2 shows
    // that the rows of the first two rounds are stored, each once.
    EXPECT_EQ(0, mysqlif_getscalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM k", buf, sizeof buf));
    EXPECT_STREQ("1,2", buf);
    EXPECT_EQ(3u, reconnects());
    EXPECT_EQ(0u, log_.count_starting(QX_LOG_ERROR));
    EXPECT_EQ(0u, log_.count_starting(QX_LOG_WARN));
}

TEST_P(MysqlSessionEnded, StatementSentAtMostOnceFailsOnAClosedConnection) {
    EXPECT_EQ(0, insert(mysqlif_gettable_bound_once, "1", "one"));  // on the connection it finds open
    ASSERT_NO_FATAL_FAILURE(end_session());
    EXPECT_EQ(SQLBACK_ERR_UNAVAILABLE, insert(mysqlif_gettable_bound_once, "2", "two"));
    // The two counts together say that the failure is told in one ERROR line and that this is the
    // line.
    EXPECT_EQ(1u, log_.count_starting(QX_LOG_ERROR, "mysql connection found closed by the server ("));
    EXPECT_EQ(1u, log_.count_starting(QX_LOG_ERROR));
    EXPECT_EQ(0u, reconnects());
    EXPECT_EQ("1", rows_of_k());
    // The next statement connects anew, as after any lost connection.
    EXPECT_EQ(0, insert(mysqlif_gettable_bound_once, "2", "two"));
    EXPECT_EQ("2", rows_of_k());
}

std::string transport_name(Transport t) { return t == qxtest::MariaDbServer::kTcp ? "Tcp" : "Socket"; }

// The array is indexed by the enum value, so its order must follow SessionEnd. TCP with kKilled
// (1) gives TcpKilled.
std::string session_end_name(const ::testing::TestParamInfo<std::tuple<Transport, SessionEnd>> &info) {
    static const char *const ends[] = {"IdleTimeout", "Killed", "Restarted"};
    return transport_name(std::get<0>(info.param)) + ends[std::get<1>(info.param)];
}

// Two transports times three endings make six runs of each test.
INSTANTIATE_TEST_SUITE_P(Ends, MysqlSessionEnded,
                         ::testing::Combine(::testing::Values(qxtest::MariaDbServer::kSocket,
                                                              qxtest::MariaDbServer::kTcp),
                                            ::testing::Values(kIdleTimeout, kKilled, kRestarted)),
                         session_end_name);

// A connection the server keeps is never taken for a closed one, whatever its statements
// answered: no rows, rows, a column longer than the first fetch, a failure, a procedure's
// several results, the text and the bound forms, by the socket and by TCP.
class MysqlSessionKept : public MysqlBackEnd, public ::testing::WithParamInterface<Transport> {};

TEST_P(MysqlSessionKept, EveryKindOfAnswerLeavesTheConnectionInUse) {
    ASSERT_NO_FATAL_FAILURE(use_private_server(*server_, root_.path(), server_->password(), GetParam()));
    ASSERT_EQ("", server_->exec("DROP PROCEDURE IF EXISTS two_results"));
    ASSERT_EQ("", server_->exec("CREATE PROCEDURE two_results() BEGIN SELECT 1; SELECT 2, 3; END"));
    char first[32] = {0}, buf[32] = {0};
    // The server gives each connection its own id, so comparing later ids with this one reveals a
    // reconnect even if nothing was logged.
    ASSERT_EQ(0, mysqlif_getscalar("SELECT CONNECTION_ID()", first, sizeof first));
    int cols = 0, rows = 0;
    void *table = nullptr;
    const std::string long_text(1000, 'x');
    const char *long_param[] = {long_text.c_str()};
    // In order: no result set at all, an empty one, two rows, several results from one call, and
    // an error. Results left unread would put the connection out of step for the next statement,
    // so each one is followed by further queries.
    const char *const statements[] = {"DO 0", "SELECT 1 FROM DUAL WHERE 0", "SELECT 1, 2 UNION SELECT 3, 4",
                                      "CALL two_results()", "SELECT nosuch"};
    for (int round = 0; round < 2; ++round) {
        for (const char *sql : statements) {
            SCOPED_TRACE(sql);
            // The first round sends the statements as text, the second as bound statements without
            // parameters, since the two forms fetch their results in different ways.
            int rc = round == 0 ? mysqlif_gettable(sql, &cols, &rows, &table, nullptr)
                                : mysqlif_gettable_bound(sql, nullptr, 0, &cols, &rows, &table, nullptr);
            EXPECT_EQ(strstr(sql, "nosuch") ? SQLBACK_ERR_REFUSED : 0, rc);
            if (table) mysqlif_releasetable(table);
            table = nullptr;
            // A column of 1000 characters after each statement adds the long fetch to the mix
            // before the connection id is compared.
            EXPECT_EQ(0, mysqlif_gettable_bound("SELECT ?", long_param, 1, &cols, &rows, &table, nullptr));
            if (table) mysqlif_releasetable(table);
            table = nullptr;
            ASSERT_EQ(0, mysqlif_getscalar("SELECT CONNECTION_ID()", buf, sizeof buf));
            EXPECT_STREQ(first, buf);
        }
    }
    EXPECT_EQ(0u, log_.count_starting(QX_LOG_INFO, "mysql: the server had closed the connection"));
    EXPECT_EQ(0u, log_.count_starting(QX_LOG_ERROR, "mysql connection found closed"));
}

INSTANTIATE_TEST_SUITE_P(Transports, MysqlSessionKept,
                         ::testing::Values(qxtest::MariaDbServer::kSocket, qxtest::MariaDbServer::kTcp),
                         [](const ::testing::TestParamInfo<Transport> &info) { return transport_name(info.param); });

TEST_F(MysqlBackEnd, ThreadsShareTheBackEndSafely) {
    use_private_server(*server_, root_.path(), server_->password());
    std::vector<std::thread> threads;
    // One slot per thread, so the counters need no lock. They are read after the joins, when no
    // thread can still write.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it while the thread runs; failures is
        // shared by reference and outlives the threads through the joins below.
        threads.emplace_back([t, &failures] {
            mysqlif_thread_init();
            for (int i = 0; i < 50; ++i) {
                char sql[64], buf[32] = {0};
                // Each number is used once across the threads: thread 2 in pass 7 asks for 2007.
                // An answer that reached the wrong thread would therefore count as a failure.
                snprintf(sql, sizeof sql, "SELECT %d", t * 1000 + i);
                if (mysqlif_getscalar(sql, buf, sizeof buf) != 0 || atoi(buf) != t * 1000 + i) ++failures[(size_t)t];
            }
            mysqlif_thread_end();
        });
    }
    for (auto &th : threads) th.join();
    for (int f : failures) EXPECT_EQ(0, f);
}

// ---- the settings file reader --------------------------------------------------

TEST(DbConf, ReadsKeysAndRefusesBadFilesWithoutChangingAnything) {
    qxtest::TestLog log(&zlog_cat);
    qxtest::TempDir dir;
    const std::string path = dir / "db.conf";
    // In the good case blanks around key and value are dropped, the blank inside the password
    // stays, and the unknown key is skipped. An empty password is a value and replaces the old
    // one. A port has to be a whole number within range, and an overlong password is an error and
    // is not cut.
    struct Case {
        const char *text;
        int rc;
        const char *host, *password, *socket;
        int port;
    } cases[] = {
        {"# c\n\n host = db1 \nport= 3307\npassword=p@ss word\nsocket=/run/s\nextra=1\n", 0, "db1", "p@ss word",
         "/run/s", 3307},
        {"password=\n", 0, "localhost", "", "", 3306},
        {"port=0\n", -1, "localhost", "keep", "", 3306},
        {"port=70000\n", -1, "localhost", "keep", "", 3306},
        {"port=33x\n", -1, "localhost", "keep", "", 3306},
        {"host=db2\njust text\n", -1, "localhost", "keep", "", 3306},
        {"host=db2\npassword=0123456789012345678901234567890123\n", -1, "localhost", "keep", "", 3306},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        write_private(path, c.text);
        DB_INFO_ST info{};
        // Known values are filled in first so that a change would show. In the cases with host=db2
        // the first line is valid and a later one is not, yet host must stay localhost: values are
        // taken over only once the whole file has been read.
        snprintf(info.host, sizeof info.host, "localhost");
        snprintf(info.password, sizeof info.password, "keep");
        info.port = 3306;
        char socket[108] = "";
        EXPECT_EQ(c.rc, dbconf_read(path.c_str(), &info, socket, sizeof socket));
        EXPECT_STREQ(c.host, info.host);
        EXPECT_STREQ(c.password, info.password);
        EXPECT_STREQ(c.socket, socket);
        EXPECT_EQ(c.port, info.port);
    }
    DB_INFO_ST info{};
    // A missing file gives 1 and not -1, so a caller can tell it from a bad one. No socket buffer
    // is passed here, which is allowed with size 0.
    EXPECT_EQ(1, dbconf_read((dir / "missing.conf").c_str(), &info, nullptr, 0));
    // Looks for the first part of the password only, so a log line that quotes it cut short is
    // caught too.
    for (const std::string &m : log.messages()) EXPECT_EQ(std::string::npos, m.find("p@ss")) << m;
}

}  // namespace
