// Task, user and run-log calls against a private MariaDB server.
#include "rowstore_schedule.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include "datafacade.h"
#include "dbconf.h"
#include "mariadb_fixture.h"
#include "qx_log.h"
#include "sqlback.h"
#include "testkit.h"

namespace {

// Gives each test three empty tables and an open MySQL connection. Tables are prepared through
// server_, beside the facade, while the calls under test use the facade's own connection.
class RowStoreSchedule : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = qxtest::MariaDbServer::shared();
        ASSERT_NE(nullptr, server_);
        // The server is shared between tests, so tables left by an earlier one have to go first.
        // IF EXISTS covers the first run and the test that drops d_run_log itself.
        for (const char *t : {"c_schedule_task_v1", "c_user", "d_run_log"})
            ASSERT_EQ("", server_->exec(std::string("DROP TABLE IF EXISTS ") + t));
        ASSERT_EQ("", server_->exec("CREATE TABLE c_schedule_task_v1 (id INT PRIMARY KEY, name VARCHAR(64), "
                                    "next_execute_time VARCHAR(64))"));
        ASSERT_EQ("", server_->exec("CREATE TABLE c_user (id INT PRIMARY KEY, user_name VARCHAR(64), "
                                    "name_f VARCHAR(64), phone_f VARCHAR(64), voice_f VARCHAR(64), mail_f VARCHAR(256))"));
        ASSERT_EQ("", server_->exec("CREATE TABLE d_run_log (id INT AUTO_INCREMENT PRIMARY KEY, log_time VARCHAR(32), "
                                    "log_type INT, operator VARCHAR(64), content VARCHAR(512))"));
        const std::string conf = root_.path() + DBCONF_PATH;
        qxtest::write_file(conf, "user=" + server_->user() + "\npassword=" + server_->password() + "\ndbname=" +
                                     server_->database() + "\nsocket=" + server_->socket() + "\n");
        ASSERT_EQ(0, chmod(conf.c_str(), 0600));
        // The back end is chosen before the open, because db_common_open connects whichever one
        // db_init set. The settings file must be complete by then.
        db_init(DB_TYPE_MYSQL, &info_);
        ASSERT_EQ(0, db_common_open());
    }
    void TearDown() override { db_common_close(); }

    // env_ reads root_.path() while it is being built, so root_ has to stay declared before it.
    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::TestLog log_{&zlog_cat};
    DB_INFO_ST info_{};
    qxtest::MariaDbServer *server_ = nullptr;
};

TEST_F(RowStoreSchedule, TaskSelectAndTimeUpdate) {
    ASSERT_EQ("", server_->exec("INSERT INTO c_schedule_task_v1 VALUES (1, 'a', ''), (2, 'b', 'x')"));
    ASSERT_EQ(0, db_schedule_task_update_time(2, "2024-01-31 08:00:00"));
    // A text that would end the SQL string stays a value.
    ASSERT_EQ(0, db_schedule_task_update_time(1, "x' WHERE 1=1 -- "));
    acl::db_rows rows;
    ASSERT_EQ(0, db_schedule_select("select * from c_schedule_task_v1", rows));
    ASSERT_EQ(2u, rows.size());
    // Row 1 holds the whole text and row 2 keeps its own time. Had the quote ended the string,
    // WHERE 1=1 would have written x to both rows.
    EXPECT_STREQ("x' WHERE 1=1 -- ", rows[0]->field_value("next_execute_time"));
    EXPECT_STREQ("2024-01-31 08:00:00", rows[1]->field_value("next_execute_time"));
    // A null text is bound as an empty string, so this clears the time instead of failing.
    EXPECT_EQ(0, db_schedule_task_update_time(2, nullptr));
    ASSERT_EQ(0, db_schedule_select("select * from c_schedule_task_v1 where id=2", rows));
    EXPECT_STREQ("", rows[0]->field_value("next_execute_time"));
    EXPECT_EQ(-1, db_schedule_select("select * from no_such_table", rows));
}

TEST_F(RowStoreSchedule, UsersAllByNameAndById) {
    // Id 7 goes in before id 3, so finding 3 in rows[0] shows that the query sorts.
    ASSERT_EQ("", server_->exec("INSERT INTO c_user VALUES (7, 'bob', 'Bob', '2', '', 'b@x'), "
                                "(3, 'ann', 'Ann', '1', '', 'a@x')"));
    acl::db_rows rows;
    // With no name and id -1 the statement keeps just WHERE 1=1, which lets all users through.
    ASSERT_EQ(0, db_main_get_user(rows, nullptr, -1));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(3, rows[0]->field_int("id"));
    EXPECT_STREQ("b@x", rows[1]->field_value("mail_f"));
    ASSERT_EQ(0, db_main_get_user(rows, "bob", -1));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(7, rows[0]->field_int("id"));
    // Bound as one value, this text equals no user_name. Pasted into the statement, its OR would
    // have been true for both users.
    ASSERT_EQ(0, db_main_get_user(rows, "ann' OR '1'='1", -1));
    EXPECT_TRUE(rows.empty());
    ASSERT_EQ(0, db_main_get_user(rows, nullptr, 3));
    ASSERT_EQ(1u, rows.size());
    EXPECT_STREQ("Ann", rows[0]->field_value("name_f"));
}

TEST_F(RowStoreSchedule, RunLogEntryWithFullFields) {
    RUN_LOG_INFO_ST e;
    memset(&e, 0, sizeof e);
    strcpy(e.caTime, "2024-01-31 08:00:00");
    e.iType = RUN_LOG_TYPE_SCHEDULE;
    // Both kinds of quote would end an SQL literal; as a bound value they come back unchanged.
    strcpy(e.caOperator, "op'\"");
    memset(e.caContent, 'c', sizeof e.caContent);  // no zero byte: read up to the width
    ASSERT_EQ(0, db_main_add_run_log_info(&e));
    acl::db_rows rows;
    ASSERT_EQ(0, db_main_select("SELECT log_time, log_type, operator, content FROM d_run_log", rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_STREQ("2024-01-31 08:00:00", rows[0]->field_value(0));
    EXPECT_EQ(4, rows[0]->field_int(1));
    EXPECT_STREQ("op'\"", rows[0]->field_value(2));
    // The field has no terminator, so strnlen stops at its 256 bytes and the reserved bytes behind
    // it stay out. The column takes 512 characters and does not cut the text either.
    EXPECT_EQ(std::string(256, 'c'), rows[0]->field_value(3));
    // A null entry is turned away before a statement is run, with the same result in both forms.
    EXPECT_EQ(-1, db_main_add_run_log_info(nullptr));
    EXPECT_EQ(-1, db_main_add_run_log_info_in_session(nullptr));
}

// A statement the server refuses and a server that cannot be reached give different
// results: only the second may pass when it is made again.
TEST_F(RowStoreSchedule, FailedStatementIsReportedByItsKind) {
    ASSERT_EQ("", server_->exec("DROP TABLE d_run_log"));
    RUN_LOG_INFO_ST e;
    memset(&e, 0, sizeof e);
    // The server is up but the table is gone: it answers with an error, which exec_bound maps to
    // RS_ERR_REFUSED.
    EXPECT_EQ(RS_ERR_REFUSED, db_main_add_run_log_info(&e));
    server_->halt();
    // With the server halted the back end gives SQLBACK_ERR_UNAVAILABLE, which is passed on as its
    // own code. The entry in the next line now fails this way too, although its table is still
    // missing.
    EXPECT_EQ(RS_ERR_UNAVAILABLE, db_schedule_task_update_time(1, "2024-01-31 08:00:00"));
    EXPECT_EQ(RS_ERR_UNAVAILABLE, db_main_add_run_log_info(&e));
    std::string why;
    ASSERT_TRUE(server_->resume(&why)) << why;
    // The table holds no task 1, so this 0 says that the statement ran, not that a row changed.
    EXPECT_EQ(0, db_schedule_task_update_time(1, "2024-01-31 08:00:00"));
}

// The server has ended the session (here killed; an idle one past its wait_timeout alike):
// a next time and a plain run-log entry go out again on a new connection, but an entry in
// the session of the statement before it, whose state its caller read just before, goes
// out on no other connection.
TEST_F(RowStoreSchedule, EntryInTheSessionIsNotSentOnANewConnection) {
    ASSERT_EQ("", server_->exec("INSERT INTO c_schedule_task_v1 VALUES (1, 'a', '')"));
    RUN_LOG_INFO_ST e;
    memset(&e, 0, sizeof e);
    snprintf(e.caTime, sizeof e.caTime, "%s", "2024-01-31 08:00:00");
    // Asks the facade's connection for its session id and has the server end that session, so the
    // next call finds the connection closed. It can be used repeatedly because mysqlif_getscalar
    // connects again when the session before was ended.
    auto end_session = [&] {
        char id[32] = {0};
        ASSERT_EQ(0, mysqlif_getscalar("SELECT CONNECTION_ID()", id, sizeof id));
        ASSERT_EQ("", server_->kill_session(atoll(id)));
    };
    // Counts through the server fixture and not through the facade, whose statement would open a
    // new connection and spoil the state under test.
    auto entries = [&] { return server_->admin_scalar("SELECT COUNT(*) FROM " + server_->database() + ".d_run_log"); };
    // A failed ASSERT inside the lambda returns from the lambda alone; this wrapper makes it stop
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(end_session());
    EXPECT_EQ(RS_ERR_UNAVAILABLE, db_main_add_run_log_info_in_session(&e));
    // The count shows that the entry was really held back, not stored and then reported as failed.
    EXPECT_EQ("0", entries());
    ASSERT_NO_FATAL_FAILURE(end_session());
    EXPECT_EQ(0, db_schedule_task_update_time(1, "2024-01-31 08:00:00"));
    EXPECT_EQ("2024-01-31 08:00:00", server_->admin_scalar("SELECT next_execute_time FROM " + server_->database() +
                                                           ".c_schedule_task_v1 WHERE id=1"));
    ASSERT_NO_FATAL_FAILURE(end_session());
    EXPECT_EQ(0, db_main_add_run_log_info(&e));
    EXPECT_EQ("1", entries());
    // The plain entry just before has reconnected, so the session form now has an open connection
    // to use.
    EXPECT_EQ(0, db_main_add_run_log_info_in_session(&e));  // on the connection it finds open
    EXPECT_EQ("2", entries());
}

}  // namespace
