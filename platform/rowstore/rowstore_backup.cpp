// Database files and their backups.
#include "rowstore_backup.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qx_log.h"
#include "qx_path.h"

namespace {

constexpr size_t kPathSize = 512;
constexpr int kBusyTimeoutMs = 2000;

// Writes "<to>.tmp" into `out`; false when it does not fit.
bool temp_name(const char *to, char *out, size_t size) {
    // snprintf returns the length the whole text needs, so a result equal to the size already
    // means it was cut. With 512 bytes, a path of 507 characters gives 511 and fits; one of 508
    // gives 512 and is refused.
    int n = snprintf(out, size, "%s.tmp", to);
    return n > 0 && (size_t)n < size;
}

bool write_all(int fd, const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take only part of the data, so the loop goes on from the first byte not yet
        // written.
        data += n;
        len -= (size_t)n;
    }
    return true;
}

bool copy_fd(int in, int out) {
    char buf[16384];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!write_all(out, buf, (size_t)n)) return false;
    }
}

bool is_corruption(int rc) {
    // Extended SQLite codes keep the primary code in the low byte: SQLITE_CORRUPT_INDEX is 779,
    // and 779 & 0xff is 11, SQLITE_CORRUPT.
    int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// 0 when the database passes the integrity check, DB_BACKUP_ERR_CORRUPT when it does
// not, -1 when the check could not run.
int check_integrity(sqlite3 *db, const char *path) {
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check(1)", -1, &st, nullptr);
    // A damaged file can already fail in the prepare, so its code skips the step and goes through
    // the same branches below.
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    int result;
    if (rc == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(st, 0);
        result = text && strcmp((const char *)text, "ok") == 0 ? 0 : DB_BACKUP_ERR_CORRUPT;
        if (result != 0) LOG_ERROR("integrity check of %s: %s", path, text ? (const char *)text : "(none)");
    } else if (is_corruption(rc)) {
        LOG_ERROR("integrity check of %s: %s", path, sqlite3_errstr(rc));
        result = DB_BACKUP_ERR_CORRUPT;
    } else {
        LOG_ERROR("integrity check of %s could not run: %s", path, sqlite3_errstr(rc));
        result = -1;
    }
    // The column text belongs to the statement, so it is logged before this call. After a failed
    // prepare `st` is null, which finalize accepts.
    sqlite3_finalize(st);
    return result;
}

// Online backup of `src` into the file `to`; the same result codes as db_backup.
int backup_into(sqlite3 *src, const char *to) {
    sqlite3 *dst = nullptr;
    int rc = sqlite3_open_v2(to, &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        LOG_ERROR("cannot create %s: %s", to, sqlite3_errstr(rc));
        // A failed open usually still yields a handle that has to be closed; closing null does
        // nothing.
        sqlite3_close_v2(dst);
        return -1;
    }
    sqlite3_backup *b = sqlite3_backup_init(dst, "main", src, "main");
    if (!b) {
        LOG_ERROR("backup into %s: %s", to, sqlite3_errmsg(dst));
        sqlite3_close_v2(dst);
        return -1;
    }
    // -1 copies all remaining pages in one step, so full success is SQLITE_DONE and not SQLITE_OK.
    rc = sqlite3_backup_step(b, -1);
    // Finish is due whatever the step returned, and before `dst` is closed, because it releases
    // the backup object that uses both connections.
    int fin = sqlite3_backup_finish(b);
    sqlite3_close_v2(dst);
    if (rc == SQLITE_DONE && fin == SQLITE_OK) return 0;
    // If the step reached the end, the error is the one from finish; otherwise the step's own code
    // tells why it stopped.
    int bad = rc == SQLITE_DONE ? fin : rc;
    LOG_ERROR("backup into %s failed: %s", to, sqlite3_errstr(bad));
    return is_corruption(bad) ? DB_BACKUP_ERR_CORRUPT : -1;
}

const char *dir_text(const char *path, char *buf, size_t size) {
    if (!qx_path_r(path, buf, size)) buf[0] = '\0';
    return buf;
}

}  // namespace

extern "C" {

const char *db_get_base_path(void) {
    static thread_local char buf[kPathSize];
    return dir_text(DB_BASE_PATH, buf, sizeof buf);
}

const char *db_get_base_path_bak(void) {
    static thread_local char buf[kPathSize];
    return dir_text(DB_BASE_PATH_BAK, buf, sizeof buf);
}

int file_copy(const char *from, const char *to) {
    if (!from || !to || !*from || !*to) return -1;
    char tmp[kPathSize];
    if (!temp_name(to, tmp, sizeof tmp)) return -1;
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat st;
    // A directory can be opened for reading too, so the type is checked here, before anything
    // beside `to` is touched.
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return -1;
    }
    // A temporary file left by an interrupted run would make the O_EXCL open below fail.
    unlink(tmp);
    int out = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        close(in);
        return -1;
    }
    // The data is flushed to disk before the rename, so that `to` does not come to name a file
    // whose content could still be lost in a power cut.
    bool ok = copy_fd(in, out) && fsync(out) == 0;
    close(in);
    // close can report a late write error, which counts as a failed copy.
    if (close(out) != 0) ok = false;
    if (!ok || rename(tmp, to) != 0) {
        unlink(tmp);
        return -1;
    }
    return 0;
}

int file_remove(const char *path) {
    if (!path || !*path) return -1;
    if (unlink(path) == 0 || errno == ENOENT) return 0;
    return -1;
}

int db_backup(const char *backup_path, const char *name, void *reserved) {
    if (!backup_path || !*backup_path || !name || !*name || reserved) return -1;
    char src_path[kPathSize], tmp[kPathSize];
    int n = snprintf(src_path, sizeof src_path, "%s/%s", db_get_base_path(), name);
    if (n < 0 || (size_t)n >= sizeof src_path || !temp_name(backup_path, tmp, sizeof tmp)) return -1;

    sqlite3 *src = nullptr;
    // Without SQLITE_OPEN_CREATE a missing source is an error and not a new, empty database.
    int rc = sqlite3_open_v2(src_path, &src, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        LOG_ERROR("cannot open %s: %s", src_path, sqlite3_errstr(rc));
        sqlite3_close_v2(src);
        return -1;
    }
    // A locked source is retried for up to 2000 ms; after that the busy code ends as -1, not as
    // corruption.
    sqlite3_busy_timeout(src, kBusyTimeoutMs);
    int result = check_integrity(src, src_path);
    if (result == 0) {
        unlink(tmp);
        result = backup_into(src, tmp);
        if (result == 0 && rename(tmp, backup_path) != 0) {
            LOG_ERROR("cannot move %s to %s: %s", tmp, backup_path, strerror(errno));
            result = -1;
        }
        // Covers a failed copy as well as a failed rename; after a success the temporary name is
        // already gone.
        if (result != 0) unlink(tmp);
    }
    sqlite3_close_v2(src);
    return result;
}

}  // extern "C"
