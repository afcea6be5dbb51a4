// db_guard: backup copies of the unit's database files, renewed after changes.
#ifndef QX_DB_GUARD_H
#define QX_DB_GUARD_H

#include "TAV_Inotify.h"

#define DB_BACKUP_CONF_PATH "/home/root/config//dbBackupConf.json"
#define DB_BACKUP_MIN_DELAY_SEC 60      // shortest quiet time after a change
#define DB_BACKUP_NAME_SIZE 128         // configured names are cut to 127 characters
#define DB_BACKUP_PATH_SIZE 256
#define DB_GUARD_DEBUG_KEY "debug:db.guard"
#define DB_CORRUPT_TEXT "ERR DB CORRUPT"
#define DB_CORRUPT_HOLD_MS 10000        // pause after a corrupt database was reported
#define DB_RETRY_PAUSE_MS 1000          // pause before the second backup attempt

namespace dbguard {

// The service's one watcher.
TAV_Inotify &watcher();

// Reads the backup configuration, creates missing ".bak" copies and watches each file.
// The number of files watched, or -1 when the configuration is missing or unreadable.
int _db_backup_init(void);

// Renews the backup of database `name` (watched at `path`): the old backup is kept as
// ".bak.1" until the new one is written; a failed backup leaves ".bak" in place.
// 0, -1 for a missing argument, or DB_BACKUP_ERR_CORRUPT after the corrupt database
// was reported.
int _db_backup_cb(const char *name, const char *path);

// The pause used by the backup callback; replaced by tests.
typedef void (*SleepMsFn)(unsigned ms);
void set_sleep(SleepMsFn fn);

}  // namespace dbguard

#endif
