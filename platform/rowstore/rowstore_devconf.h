// Device configuration reads of the platform's SQL access library (librowstore): the
// main database's connection for one-shot callers such as the maintenance tools, and
// the rows of the device configuration table c_dev_conf.
#ifndef QX_ROWSTORE_DEVCONF_H
#define QX_ROWSTORE_DEVCONF_H

#include "acl_db.h"
#include "rowstore.h"

extern "C" {
// Chooses the MySQL back end and connects it (settings as the back end reads them, see
// dbconf.h). 0 = connected.
RS_EXPORT int db_main_open(void);
// Ends the connection and forgets the settings.
RS_EXPORT int db_main_close(void);
}

// Every column of the c_dev_conf rows of `devType`, ordered by dev_index. `devIndex` and
// `isExists` narrow the rows to that dev_index and is_exists value; -1 leaves them
// open (so (rows, -1, 1, type) gives the configured devices of a type). 0 = the query
// ran (`rows` may be empty); -1 = it failed and `rows` is empty.
RS_EXPORT int db_main_dev_conf_get(acl::db_rows &rows, int devIndex, int isExists, int devType);

#endif
