// Stand-in for the platform's SQL access library librowstore: opening and closing the
// service's database connection and SELECTs into acl::db_rows. It runs its queries
// through the db_* facade, so they reach the back end that db_init chose.
#ifndef QX_ROWSTORE_H
#define QX_ROWSTORE_H

#include "acl_db.h"

#define RS_EXPORT __attribute__((visibility("default")))

// Failure results of the calls: the statement itself is wrong (sent again, it fails the
// same way, whatever the database's state), or any other failure (the database could not
// be reached or could not take it now: the same statement may pass later).
#define RS_ERR_REFUSED (-1)
#define RS_ERR_UNAVAILABLE (-2)

extern "C" {
// Connects the MySQL back end (settings as the back end reads them). 0 = connected.
RS_EXPORT int db_common_open(void);
RS_EXPORT int db_common_close(void);
}

// Runs one SELECT on the default database into `rows` (column names and texts; a NULL
// column is an empty text). 0 = success, else RS_ERR_*; on failure `rows` is left empty.
RS_EXPORT int db_main_select(const char *sql, acl::db_rows &rows);
// The same with bound parameters, on the MySQL back end: every `?` of `sql` takes the matching text of
// `params` (a null entry binds SQL NULL); the way for outside text into SQL.
RS_EXPORT int db_main_select_bound(const char *sql, const char *const *params, int nparams, acl::db_rows &rows);

#endif
