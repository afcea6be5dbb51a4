/*
 * Runs the device configuration reads against a shared MariaDB server, with a temporary root
 * directory that holds the connection settings. SetUp writes those settings but does not connect,
 * so each test prepares its table or replaces the settings first and then calls db_main_open
 * itself. TearDown closes the connection, also after an open that failed.
 */
#include "rowstore_devconf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dbconf.h"
#include "logsetup.h"
#include "mariadb_fixture.h"
#include "testkit.h"

namespace {

class DevConfRows : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = qxtest::MariaDbServer::shared();
        ASSERT_NE(nullptr, server_);
        const std::string conf = root_.path() + DBCONF_PATH;
        qxtest::write_file(conf, "user=" + server_->user() + "\npassword=" + server_->password() + "\ndbname=" +
                                     server_->database() + "\nsocket=" + server_->socket() + "\n");
        ASSERT_EQ(0, chmod(conf.c_str(), 0600));
    }
    void TearDown() override { db_main_close(); }

    // The order of these members matters: root_ has to exist before env_ takes its path, and it
    // outlives env_ on destruction.
    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::TestLog log_{&zlog_cat};
    qxtest::MariaDbServer *server_ = nullptr;
};

TEST_F(DevConfRows, SelectsTheRowsOfOneTypeInIndexOrder) {
    ASSERT_EQ("", server_->exec("DROP TABLE IF EXISTS c_dev_conf"));
    ASSERT_EQ("", server_->exec("CREATE TABLE c_dev_conf (id INT, dev_type INT, dev_index INT, name_f VARCHAR(64), "
                                "is_en INT, is_exists INT)"));
    ASSERT_EQ("", server_->exec("INSERT INTO c_dev_conf VALUES (1, 5, 3, 'c', 1, 1), (2, 5, 1, 'a', 0, 1), "
                                "(3, 6, 2, 'other', 1, 1), (4, 5, 2, 'gone', 1, 0)"));
    ASSERT_EQ(0, db_main_open());

    acl::db_rows rows;
    // Of the three type 5 rows, index 2 has is_exists 0 and drops out; 1 comes before 3 although 3
    // was inserted first.
    ASSERT_EQ(0, db_main_dev_conf_get(rows, -1, 1, 5));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(1, rows[0]->field_int("dev_index"));
    EXPECT_EQ(3, rows[1]->field_int("dev_index"));
    EXPECT_EQ(5, rows[1]->field_int("dev_type"));

    ASSERT_EQ(0, db_main_dev_conf_get(rows, -1, -1, 5));
    EXPECT_EQ(3u, rows.size());
    ASSERT_EQ(0, db_main_dev_conf_get(rows, 2, -1, 5));
    ASSERT_EQ(1u, rows.size());
    EXPECT_STREQ("gone", rows[0]->field_value("name_f"));
    // A type without rows is a success, and the row of the select before is gone from `rows`.
    ASSERT_EQ(0, db_main_dev_conf_get(rows, -1, 1, 99));
    EXPECT_TRUE(rows.empty());
}

TEST_F(DevConfRows, MissingTableIsAFailure) {
    ASSERT_EQ("", server_->exec("DROP TABLE IF EXISTS c_dev_conf"));
    ASSERT_EQ(0, db_main_open());
    acl::db_rows rows;
    EXPECT_EQ(-1, db_main_dev_conf_get(rows, -1, 1, 5));
    EXPECT_TRUE(rows.empty());
}

TEST_F(DevConfRows, OpenFailsWithoutAServer) {
    const std::string conf = root_.path() + DBCONF_PATH;
    // The socket path names nothing in the temporary root, so there is no server to connect to.
    qxtest::write_file(conf, "user=nobody\nsocket=" + root_.path() + "/nosuch.sock\n");
    ASSERT_EQ(0, chmod(conf.c_str(), 0600));
    EXPECT_EQ(-1, db_main_open());
}

}  // namespace
