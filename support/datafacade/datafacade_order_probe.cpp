// Linked the wrong way on purpose, the facade ahead of the back end: reports on standard
// output what a program so linked sees (whether the back end is bound, and what a query
// through the facade returns), for datafacade_order_test. Its standard error is the
// back end's own warning. Kept out of the test program so that listing the tests loads
// no shadowed back end.
#include <stdio.h>

#include "datafacade.h"
#include "sqlback.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <root directory>\n", argv[0]);
        return 2;
    }
    printf("bound %d\n", sqlback_is_bound());
    sqliteif_init(argv[1]);
    DB_INFO_ST info{};
    db_init(DB_TYPE_SQLITE, &info);
    int cols = 0, rows = 0;
    void *table = nullptr;
    int rc = db_gettable("SELECT 1", &cols, &rows, &table, DB_SELECT_DEV_FILE);
    printf("gettable %d table %s\n", rc, table ? "set" : "none");
    return 0;
}
