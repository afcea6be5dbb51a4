// The schedule service's tables on the private MariaDB server of a test.
#ifndef QX_SCHEDULE_DB_H
#define QX_SCHEDULE_DB_H

#include <string>

#include "mariadb_fixture.h"

struct st_mysql;

namespace qxtest {

// (Re)creates c_schedule_task_v1, c_user and d_run_log, empty; "" or the error.
std::string schedule_db_create(MariaDbServer *server);
// (Re)creates the sequence first_sends (no cache), for a test's trigger that counts the
// rows sent to it; "" or the error.
std::string schedule_db_send_counter(MariaDbServer *server);
// Writes the unit's database settings file under `root` for the server (mode 0600).
void schedule_db_conf(MariaDbServer *server, const std::string &root);
// First column of the first row as text; "" for none.
std::string schedule_db_scalar(MariaDbServer *server, const std::string &sql);
// A statement of a trigger that waits while a session holds the named lock `gate`.
// SLEEP or GET_LOCK alone would end early: they notice a client that has gone.
std::string trigger_wait_at(const std::string &gate);

// A connection to the test database that stays open, for what lives as long as a session
// does (a named lock, a statement that runs): the test user's, or the administrator's.
class DbSession {
public:
    enum Who { kTestUser, kAdmin };
    explicit DbSession(MariaDbServer *server, Who who = kTestUser);
    // Another account's, in no database.
    DbSession(MariaDbServer *server, const std::string &user, const std::string &password);
    ~DbSession();
    DbSession(const DbSession &) = delete;
    DbSession &operator=(const DbSession &) = delete;

    bool ok() const { return conn_ != nullptr; }
    // First column of the first row as text; "" for none or on failure.
    std::string scalar(const std::string &sql);

private:
    void connect(MariaDbServer *server, const std::string &user, const char *password, const char *db);
    st_mysql *conn_ = nullptr;
};

}  // namespace qxtest

#endif
