/*
 * Sets up a database under a temporary root for either back end, then builds tables and rows as
 * SQL text. open() must succeed first, because it selects the back end that exec() reaches.
 * create() and insert() assemble statements and pass them to exec(), which reports an error as a
 * test failure and lets the caller go on.
 */
#include "devtables_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "datafacade.h"
#include "dbconf.h"
#include "mariadb_fixture.h"
#include "sqlback.h"

namespace qxtest {

bool DeviceDb::open(Kind kind) {
    root_.reset(new TempDir);
    env_.reset(new ScopedEnv("QX730_ROOT", root_->path()));
    make_dirs(*root_ / "home/root/data");
    DB_INFO_ST info{};
    if (kind == SQLITE) {
        sqliteif_init((*root_ / "home/root").c_str());
        db_init(DB_TYPE_SQLITE, &info);
    } else {
        MariaDbServer *server = MariaDbServer::shared();
        // open_ stays false here, so the destructor releases nothing.
        if (!server) return false;
        const std::string conf = root_->path() + DBCONF_PATH;
        write_file(conf, "user=" + server->user() + "\npassword=" + server->password() + "\ndbname=" +
                             server->database() + "\nsocket=" + server->socket() + "\n");
        EXPECT_EQ(0, chmod(conf.c_str(), 0600));
        dbpool_deinit();  // forget settings of an earlier case
        db_init(DB_TYPE_MYSQL, &info);
    }
    open_ = true;
    return true;
}

DeviceDb::~DeviceDb() {
    if (!open_) return;
    db_release();
    sqliteif_close();
}

void DeviceDb::exec(const std::string &sql, bool device) {
    EXPECT_EQ(0, db_exesql(sql.c_str(), device ? DB_SELECT_DEV_FILE : nullptr)) << sql;
}

void DeviceDb::create(const std::string &table, const std::vector<std::string> &columns, bool device) {
    exec("DROP TABLE IF EXISTS " + table, device);
    std::string sql = "CREATE TABLE " + table + " (id INTEGER, dev_index INTEGER, sub_index INTEGER, region_index INTEGER";
    for (const std::string &c : columns) sql += ", `" + c + "` TEXT";
    exec(sql + ")", device);
}

void DeviceDb::insert(const std::string &table, const std::vector<Cell> &cells, bool device) {
    std::string names, values;
    // Cells {"id", "7"} and {"name", nullptr} give (`id`,`name`) VALUES ('7',NULL). Numbers are
    // quoted too, and the column type converts them.
    for (const Cell &c : cells) {
        names += (names.empty() ? "`" : ",`") + c.first + "`";
        values += values.empty() ? "" : ",";
        values += c.second ? "'" + std::string(c.second) + "'" : "NULL";
    }
    exec("INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")", device);
}

}  // namespace qxtest
