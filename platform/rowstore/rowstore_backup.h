// Database files and their backups, part of the platform's SQL access library: where the
// database files and their backups live, copying and removing a file, and a checked
// backup of one SQLite database file.
#ifndef QX_ROWSTORE_BACKUP_H
#define QX_ROWSTORE_BACKUP_H

#define RS_BACKUP_API __attribute__((visibility("default")))

// Directory of the database files and directory of their backups (through qx_path).
#define DB_BASE_PATH "/home/root/data"
#define DB_BASE_PATH_BAK "/home/root/data"

// db_backup result when the database failed its integrity check.
#define DB_BACKUP_ERR_CORRUPT (-20004)

#ifdef __cplusplus
extern "C" {
#endif

// The directory texts; each call refreshes a per-thread buffer (valid until the calling
// thread's next call of the same function). Empty when the path does not fit.
RS_BACKUP_API const char *db_get_base_path(void);
RS_BACKUP_API const char *db_get_base_path_bak(void);

// Copies `from` to `to` through a temporary file beside `to` that is renamed into place
// once complete, so `to` is either the old file or the whole copy. The copy keeps the
// permission bits of `from`. 0 = copied; -1 = a missing argument or source, or an I/O
// failure (then `to` is unchanged).
RS_BACKUP_API int file_copy(const char *from, const char *to);
// Deletes `path`; 0 also when it did not exist, -1 on a missing argument or failure.
RS_BACKUP_API int file_remove(const char *path);

// Backs up the database file `name` (relative to db_get_base_path()) into the file
// `backup_path`: the source must pass SQLite's integrity check, then it is copied with
// SQLite's online backup into a temporary file that replaces `backup_path` when done.
// `reserved` must be NULL. 0 = written; DB_BACKUP_ERR_CORRUPT = the source is not a
// sound database (nothing written); -1 = other failures (missing arguments or source,
// I/O errors, a busy database); `backup_path` is left as it was on every failure.
RS_BACKUP_API int db_backup(const char *backup_path, const char *name, void *reserved);

#ifdef __cplusplus
}
#endif

#endif
