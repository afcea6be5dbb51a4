// The database settings file of the unit: "/home/root/config/db.conf" (through
// qx_path), lines "key=value", '#' starts a comment line, blanks around keys and values
// are dropped. Keys: host, port, user, password, dbname, basepath, and socket (the
// server's local socket; empty = the client library's default). The file holds the
// password, so only its owner may read or write it: a file that its group or others may
// read or write, or that another user owns, is refused.
#ifndef QX_DBCONF_H
#define QX_DBCONF_H

#include <stddef.h>

#include "db_info.h"

#define DBCONF_PATH "/home/root/config/db.conf"

#ifdef __cplusplus
extern "C" {
#endif

// Reads `path` over the values already in `info` (and `socket`, size `socket_size`,
// when not null). 0 = read; 1 = no such file (nothing changed); -1 = refused or
// malformed (nothing changed, an ERROR line says why).
__attribute__((visibility("default"))) int dbconf_read(const char *path, DB_INFO_ST *info, char *socket,
                                                       size_t socket_size);

#ifdef __cplusplus
}
#endif

#endif
