/*
 * Sets up the schedule tables on a test's MariaDB server and reads single values back. The setup
 * functions go through the server fixture's exec() and hand on its error text, where an empty
 * string means success. Reads go through DbSession, which owns one client connection from its
 * constructor to its destructor; schedule_db_scalar() opens one just for its query.
 */
#include "schedule_db.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include "testkit.h"

namespace qxtest {

std::string schedule_db_create(MariaDbServer *server) {
    const char *stmts[] = {
        "DROP TABLE IF EXISTS c_schedule_task_v1",
        "DROP TABLE IF EXISTS c_user",
        "DROP TABLE IF EXISTS d_run_log",
        "CREATE TABLE c_schedule_task_v1 (id INT PRIMARY KEY, name VARCHAR(64), dev_id INT, dev_type INT, "
        "dev_index INT, is_exist INT, notify_msg_en INT, notify_email_en INT, notify_user VARCHAR(256), "
        "notify_start_time VARCHAR(32), notify_time_type INT, notify_date VARCHAR(64), notify_hour VARCHAR(16), "
        "remind_time INT, task_type INT, task_param VARCHAR(256), next_execute_time VARCHAR(64), "
        "dev_name VARCHAR(64)) DEFAULT CHARSET=utf8mb4",
        "CREATE TABLE c_user (id INT PRIMARY KEY, user_name VARCHAR(64), name_f VARCHAR(64), phone_f VARCHAR(64), "
        "voice_f VARCHAR(64), mail_f VARCHAR(256)) DEFAULT CHARSET=utf8mb4",
        "CREATE TABLE d_run_log (id INT AUTO_INCREMENT PRIMARY KEY, log_time VARCHAR(32), log_type INT, "
        "operator VARCHAR(64), content VARCHAR(512)) DEFAULT CHARSET=utf8mb4",
    };
    // The first error ends the loop, so a failure can leave the later tables dropped or not yet
    // created.
    for (const char *s : stmts) {
        std::string err = server->exec(s);
        if (!err.empty()) return err;
    }
    return "";
}

std::string schedule_db_send_counter(MariaDbServer *server) {
    std::string err = server->exec("DROP SEQUENCE IF EXISTS first_sends");
    return err.empty() ? server->exec("CREATE SEQUENCE first_sends NOCACHE") : err;
}

void schedule_db_conf(MariaDbServer *server, const std::string &root) { ASSERT_TRUE(server->write_db_conf(root)); }

std::string schedule_db_scalar(MariaDbServer *server, const std::string &sql) { return DbSession(server).scalar(sql); }

std::string trigger_wait_at(const std::string &gate) {
    // The first DO closes the WHILE condition; the second is the statement DO, which runs SLEEP
    // and discards its result. The lock is thus looked at about every 50 ms.
    return "WHILE IS_USED_LOCK('" + gate + "') IS NOT NULL DO DO SLEEP(0.05); END WHILE";
}

DbSession::DbSession(MariaDbServer *server, Who who) {
    const bool admin = who == kAdmin;
    connect(server, admin ? MariaDbServer::admin_user() : server->user(), admin ? nullptr : server->password().c_str(),
            server->database().c_str());
}

DbSession::DbSession(MariaDbServer *server, const std::string &user, const std::string &password) {
    connect(server, user, password.c_str(), nullptr);
}

void DbSession::connect(MariaDbServer *server, const std::string &user, const char *password, const char *db) {
    conn_ = mysql_init(nullptr);
    // A null host makes the client use the local socket given. The session counts as open only
    // once its character set is utf8mb4 too; otherwise it is closed and conn_ stays null, so that
    // ok() is false and scalar() returns "".
    if (conn_ && mysql_real_connect(conn_, nullptr, user.c_str(), password, db, 0, server->socket().c_str(), 0) &&
        mysql_set_character_set(conn_, "utf8mb4") == 0)
        return;
    if (conn_) mysql_close(conn_);
    conn_ = nullptr;
}

DbSession::~DbSession() {
    if (conn_) mysql_close(conn_);
}

std::string DbSession::scalar(const std::string &sql) {
    std::string out;
    if (!conn_ || mysql_query(conn_, sql.c_str()) != 0) return out;
    MYSQL_RES *res = mysql_store_result(conn_);
    MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
    // An SQL NULL arrives as a null pointer and leaves the result "", just like no row.
    if (row && row[0]) out = row[0];
    if (res) mysql_free_result(res);
    return out;
}

}  // namespace qxtest
