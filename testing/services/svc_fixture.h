// Fixtures of the housekeeping-service tests: real SQLite database files (sound and
// damaged) and a private message broker with a subscriber on the control bus.
#ifndef QX_SVC_FIXTURE_H
#define QX_SVC_FIXTURE_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "appsvc_types.h"
#include "testkit.h"
#include "unit_env.h"

namespace qxtest {

// Creates (or replaces) an SQLite database at `path` with table t(id, text) and `rows`
// rows, each with a 200-byte text, so that the file spans several pages.
void make_sqlite_db(const std::string &path, int rows);
// Appends `rows` more rows to table t.
void add_sqlite_rows(const std::string &path, int rows);
// Rows of table t, or -1 when the file cannot be read as a sound database.
int sqlite_row_count(const std::string &path);
// Overwrites the file's 16-byte header text: SQLite no longer takes it for a database.
void damage_header(const std::string &path);
// Fills page `page` (1-based, 4096-byte pages) with garbage, header intact.
void damage_page(const std::string &path, int page);

// A message broker on bus 19 in the directory named by QX730_BUS_DIR (which the test
// sets), ended with the object.
class Broker {
public:
    Broker();
    ~Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// A subscriber on the control bus for the given command ids.
class CtrlListener {
public:
    explicit CtrlListener(std::vector<int> ids);
    ~CtrlListener();
    CtrlListener(const CtrlListener &) = delete;
    CtrlListener &operator=(const CtrlListener &) = delete;
    bool ok() const { return socket_ != nullptr; }
    // Waits up to `limit` for one message; false when none came.
    bool receive(CTRL_MSG_ST *out, std::chrono::milliseconds limit);

private:
    void *socket_ = nullptr;
};

// A private unit tree (UnitEnv) for a service run as a child process in a temporary
// directory; "log.conf" sends
// `category` and "sys" to one log file; the system reads ready. The destructor removes
// the watchdog table that the service created for this tree.
class UnitTree {
public:
    explicit UnitTree(const std::string &category);
    ~UnitTree();
    UnitTree(const UnitTree &) = delete;
    UnitTree &operator=(const UnitTree &) = delete;
    std::string operator/(const std::string &rel) const { return root_ / rel; }
    std::string log_text() const;
    // Waits up to `limit` for `text` in the log.
    bool wait_log(const std::string &text, std::chrono::milliseconds limit) const;

private:
    TempDir root_;
    UnitEnv env_;
    std::string log_;
};

// Spawns `prog` with `args` and the current environment plus `env_add`; standard output
// and error go to `out_path` when not empty. Returns the pid or -1.
pid_t spawn_program(const std::string &prog, const std::vector<std::string> &args,
                    const std::vector<std::string> &env_add, const std::string &out_path);
// Waits up to `limit` for the child; its wait status, or -1 when it did not end.
int wait_child(pid_t pid, std::chrono::milliseconds limit);

}  // namespace qxtest

#endif
