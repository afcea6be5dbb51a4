// Placeholders of the SQLite back-end names. A back end loaded ahead of this library
// provides the real functions; these only keep the names bound when there is none.
#include "datafacade.h"

extern "C" {

int sqliteif_init(const char *) { return 0; }
int sqliteif_exesql(const char *, const char *) { return 0; }
int sqliteif_getscalar(const char *, char *, int) { return 0; }
int sqliteif_gettable(const char *, int *, int *, void **, const char *) { return 0; }
int sqliteif_nextrow(void *) { return 0; }
int sqliteif_getcol(char **, int, void *) { return 0; }
void sqliteif_releasetable(void *) {}
int sqlite_create_db(const char *) { return 0; }
int sqlite_open_db(const char *) { return 0; }
int sqlite_exe_sql(const char *) { return 0; }
int sqlite_close_db(void) { return 0; }

}  // extern "C"
