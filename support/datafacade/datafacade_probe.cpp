// A plug-in that reads through the facade the way the device-table readers do: it links
// nothing of its own (or, in its second build, the facade with the real back ends) and
// resolves the db_* calls and mysqlif_getscalar at load time.
#include <stdio.h>
#include <string.h>

#include "datafacade.h"

extern "C" {

__attribute__((visibility("default"))) int probe_init(int type, const char *sqlite_base) {
    DB_INFO_ST info;
    memset(&info, 0, sizeof info);
    if (sqlite_base) sqliteif_init(sqlite_base);
    return db_init(type, &info);
}

__attribute__((visibility("default"))) int probe_exec(const char *sql) { return db_exesql(sql, DB_SELECT_DEV_FILE); }

// Column 0 of the first row of `sql` into out; 0 = read, 1 = the query "ran" without
// columns (what the placeholders give), 2 = failed.
__attribute__((visibility("default"))) int probe_read(const char *sql, char *out, int size) {
    int cols = 0, rows = 0;
    void *table = nullptr;
    char *text = nullptr;
    if (db_gettable(sql, &cols, &rows, &table, DB_SELECT_DEV_FILE) != 0) return 2;
    int rc = 1;
    if (cols >= 1 && rows >= 1 && db_nextrow(table) && db_getcol(&text, 0, table) == 0) {
        snprintf(out, (size_t)size, "%s", text);
        rc = 0;
    }
    db_releasetable(table);
    return rc;
}

__attribute__((visibility("default"))) int probe_scalar(const char *sql, char *out, int size) {
    return mysqlif_getscalar(sql, out, size);
}

__attribute__((visibility("default"))) int probe_close(void) { return sqlite_close_db(); }

}  // extern "C"
