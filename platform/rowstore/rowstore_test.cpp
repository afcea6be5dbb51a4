/*
 * Checks the facade's selects with no back end chosen, on SQLite and on MySQL. Each test picks its
 * back end with db_init and creates its tables through the facade or, for MySQL, directly on the
 * shared server. One db_rows object is reused across selects, which shows that each result
 * replaces the one before. TearDown closes both back ends, whichever the test used.
 */
#include "rowstore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "datafacade.h"
#include "dbconf.h"
#include "mariadb_fixture.h"
#include "qx_log.h"
#include "sqlback.h"
#include "testkit.h"

namespace {

class RowStore : public ::testing::Test {
protected:
    void SetUp() override { qxtest::make_dirs(root_ / "home/root/data"); }
    void TearDown() override {
        db_common_close();
        sqliteif_close();
    }
    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::TestLog log_{&zlog_cat};
    DB_INFO_ST info_{};
};

TEST_F(RowStore, NoBackEndChosenIsAFailedSelect) {
    acl::db_rows rows;
    // Type 0 stands for no back end. The select has to give -1 here, or a caller would take the
    // missing back end for an empty table.
    db_init(0, &info_);
    EXPECT_EQ(-1, db_main_select("SELECT COUNT(*) FROM c_uart_15", rows));
    EXPECT_TRUE(rows.empty());
}

TEST_F(RowStore, SelectFillsRowsThroughTheChosenBackEnd) {
    // No db_common_open follows: the SQLite back end takes statements straight after db_init.
    db_init(DB_TYPE_SQLITE, &info_);
    ASSERT_EQ(0, db_exesql("CREATE TABLE c_uart_15 (id INTEGER, name_f TEXT)", nullptr));
    acl::db_rows rows;
    ASSERT_EQ(0, db_main_select("SELECT COUNT(*) FROM c_uart_15", rows));
    ASSERT_EQ(1u, rows.size());
    // COUNT(*) gives one row even for an empty table. The -1 is the value for a NULL field, so it
    // cannot be mistaken for a count of 0.
    EXPECT_EQ(0, rows[0]->field_int64(0, -1));

    ASSERT_EQ(0, db_exesql("INSERT INTO c_uart_15 VALUES (1, 'a'), (2, NULL), (3, 'c')", nullptr));
    ASSERT_EQ(0, db_main_select("SELECT COUNT(*) FROM c_uart_15", rows));
    EXPECT_EQ(3, rows[0]->field_int64(0, -1));

    ASSERT_EQ(0, db_main_select("SELECT id, name_f FROM c_uart_15 ORDER BY id", rows));
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ(2, rows[1]->field_int("id"));
    // A NULL column reads as an empty string, not as a null pointer.
    EXPECT_STREQ("", rows[1]->field_value("name_f"));
    EXPECT_STREQ("c", (*rows[2])["name_f"]);

    ASSERT_EQ(0, db_main_select("SELECT id FROM c_uart_15 WHERE id > 10", rows));
    EXPECT_TRUE(rows.empty());
    // Fills `rows` again, so that the failing select after it has something to clear.
    ASSERT_EQ(0, db_main_select("SELECT id FROM c_uart_15", rows));
    EXPECT_EQ(-1, db_main_select("SELECT nosuch FROM c_uart_15", rows));
    EXPECT_TRUE(rows.empty());  // a failure leaves no stale rows behind
}

TEST_F(RowStore, MysqlOpenSelectAndBoundSelect) {
    qxtest::MariaDbServer *server = qxtest::MariaDbServer::shared();
    ASSERT_NE(nullptr, server);
    ASSERT_EQ("", server->exec("CREATE TABLE users (id INT, name_f VARCHAR(32))"));
    ASSERT_EQ("", server->exec("INSERT INTO users VALUES (1, 'ann'), (2, 'bob')"));
    const std::string conf = root_.path() + DBCONF_PATH;
    // A server that is not there: the open fails and says so.
    qxtest::write_file(conf, "user=" + server->user() + "\nsocket=" + root_.path() + "/nosuch.sock\n");
    ASSERT_EQ(0, chmod(conf.c_str(), 0600));
    db_init(DB_TYPE_MYSQL, &info_);
    EXPECT_NE(0, db_common_open());
    bool reported = false;
    // The log has to name the socket that was tried; any other error record would not do.
    for (const auto &r : log_.records()) reported |= r.level == QX_LOG_ERROR && r.msg.find("nosuch.sock") != std::string::npos;
    EXPECT_TRUE(reported);
    qxtest::write_file(conf, "user=" + server->user() + "\npassword=" + server->password() + "\ndbname=" +
                                 server->database() + "\nsocket=" + server->socket() + "\n");
    dbpool_deinit();  // forget the settings: the next open reads the file again
    ASSERT_EQ(0, db_common_open());

    acl::db_rows rows;
    ASSERT_EQ(0, db_main_select("SELECT id, name_f FROM users ORDER BY id", rows));
    ASSERT_EQ(2u, rows.size());
    EXPECT_STREQ("bob", rows[1]->field_value("name_f"));

    // As part of the statement this text would match both users; as a bound value it matches none.
    const char *name = "ann' OR '1'='1";
    ASSERT_EQ(0, db_main_select_bound("SELECT id FROM users WHERE name_f=?", &name, 1, rows));
    EXPECT_TRUE(rows.empty());
    name = "ann";
    ASSERT_EQ(0, db_main_select_bound("SELECT id FROM users WHERE name_f=?", &name, 1, rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(1, rows[0]->field_int("id"));
    db_common_close();
}

}  // namespace
