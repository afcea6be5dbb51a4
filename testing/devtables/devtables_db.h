// A device database for reader tests, on either real back end behind the facade: a
// fresh SQLite base directory, or the private MariaDB server of this test process.
// Tables are made of TEXT columns, so any column text (also a NULL) can be stored.
#ifndef QX_TESTING_DEVTABLES_DB_H
#define QX_TESTING_DEVTABLES_DB_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testkit.h"

namespace qxtest {

class DeviceDb {
public:
    enum Kind { SQLITE, MARIADB };
    // Selects the back end with db_init; false (with a test failure) when it cannot.
    bool open(Kind kind);
    ~DeviceDb();

    // Runs one statement on the device database (or, with device=false, the default one).
    void exec(const std::string &sql, bool device = true);
    // Drops and creates `table` with the integer key columns id, dev_index, sub_index,
    // region_index and the given TEXT columns.
    void create(const std::string &table, const std::vector<std::string> &columns, bool device = true);
    // Inserts one row; a value of nullptr stores SQL NULL. Texts are quoted here and
    // must not contain a quote.
    using Cell = std::pair<std::string, const char *>;
    void insert(const std::string &table, const std::vector<Cell> &cells, bool device = true);

private:
    std::unique_ptr<TempDir> root_;
    std::unique_ptr<ScopedEnv> env_;
    bool open_ = false;
};

}  // namespace qxtest

#endif
