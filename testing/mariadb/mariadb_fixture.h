// A private MariaDB server for tests: its data directory and socket live in a fresh
// temporary directory, it also serves TCP on 127.0.0.1 at a port of its own (no other
// address), and it is stopped when the test program ends (also when the program dies: the
// server is killed with its parent). The server is set up once per test process, on first
// use.
#ifndef QX_MARIADB_FIXTURE_H
#define QX_MARIADB_FIXTURE_H

#include <sys/types.h>

#include <memory>
#include <string>

namespace qxtest {

class MariaDbServer {
public:
    // The running server of this process, started on the first call; null (and a test
    // failure recorded) when it cannot be started.
    static MariaDbServer *shared();
    // A server of the caller's own with the database `database` (letters, digits and '_'),
    // for a program that is not a test; null with the reason in *why when it cannot be
    // started. Stopped when the object goes.
    static std::unique_ptr<MariaDbServer> start_own(const std::string &database, std::string *why);

    const std::string &socket() const { return socket_; }
    // Its TCP port on 127.0.0.1. The fixture holds it from the start to the end, also while
    // the server is halted, so that no other program takes it before a resume.
    int port() const { return port_; }
    // A database and a user that may do anything in it; the password is made up for
    // each server.
    const std::string &database() const { return database_; }
    const std::string &user() const { return user_; }
    const std::string &password() const { return password_; }
    pid_t pid() const { return pid_; }
    // Its directory: data, socket, error.log (the server's own log) and server.log (its
    // standard output and error).
    const std::string &dir() const { return dir_; }
    // For an owner that watches the server: true once it has ended on its own, with its
    // wait status in *status. The server is reaped here, so stop() signals nobody then.
    bool ended(int *status);

    // How a client of the server reaches it, and the lines of the unit's database settings
    // file that say so.
    enum Transport { kSocket, kTcp };
    std::string address(Transport transport) const;
    // Writes the unit's database settings file (db.conf under `root`, mode 0600) for this
    // server: user, password, database, and its socket or its TCP address; false when it
    // cannot be written.
    bool write_db_conf(const std::string &root, Transport transport = kSocket) const;
    // The server's administrator: root by the socket when the test runs as root, else the
    // user it runs as; no password.
    static std::string admin_user();
    // Runs one statement as the server's administrator; "" on success, else the error.
    std::string admin(const std::string &sql);
    // Runs one statement as the test user in the test database.
    std::string exec(const std::string &sql);
    // The first column of the first row of one statement run as the administrator; "" for
    // none or on failure.
    std::string admin_scalar(const std::string &sql);
    // Waits up to `ms` milliseconds until the server has no session `id` any more (ended by
    // a KILL, its wait_timeout or its client); true once it has none.
    bool wait_session_gone(long long id, int ms);
    // Ends session `id` with KILL and waits until the server has none of that id (its
    // client finds the connection closed at its next command); "" once it is gone, else why.
    std::string kill_session(long long id);
    // Stops the server process as an outage would, keeping its data and settings; resume
    // starts it again on them and returns once it answers (false with the reason in *why).
    void halt();
    bool resume(std::string *why = nullptr);
    // Both, as a restart of the server: every session ends. "" once it answers again, else
    // why.
    std::string restart();
    // Stops the server and removes its directory.
    void stop();
    ~MariaDbServer();

private:
    MariaDbServer() = default;
    bool start(std::string *why);
    bool launch(std::string *why);
    void end_process();
    // "" or the error; the first column of the first row into *value when it is given.
    std::string run_as(const char *user, const char *password, const char *db, const std::string &sql,
                       std::string *value = nullptr);

    std::string server_, dir_, socket_, database_ = "qx_test", user_ = "qx", password_;
    pid_t pid_ = -1;
    int port_ = 0;
    int port_holder_ = -1;  // a socket bound to the port, never listening
};

}  // namespace qxtest

#endif
