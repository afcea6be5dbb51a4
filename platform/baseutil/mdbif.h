// Memory database of the unit: one LMDB environment per unit (directory from
// QX730_MDB_DIR, default "/tmp/mdb"), every key in the unnamed database, key bytes
// without a terminating NUL. Integers are stored as 4 native bytes, the long form as 8.
// One environment handle per process, shared by mdbif_*, the counter cache cache_*
// and the device store.
#ifndef QX_MDBIF_H
#define QX_MDBIF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BASEUTIL_API __attribute__((visibility("default")))

// Environment setting naming the environment directory.
#define MDBIF_DIR_ENV "QX730_MDB_DIR"
#define MDBIF_DEFAULT_DIR "/tmp/mdb"

enum {
    MDBIF_OK = 0,
    MDBIF_ERR_OPEN = -1,      // environment could not be opened
    MDBIF_ERR_ARG = -2,       // null or empty key, null buffer
    MDBIF_ERR_NOTFOUND = -3,  // no such key
    MDBIF_ERR_SIZE = -4,      // value larger than the caller's buffer (length = stored size)
    MDBIF_ERR_DB = -5,        // LMDB reported an error
    MDBIF_ERR_TYPE = -6       // stored value is not a 4- or 8-byte integer
};

// Opens the process's environment (flag is unused, pass 0). Also done on first use.
BASEUTIL_API int mdbif_init(int flag);
BASEUTIL_API int mdbif_deinit(void);

// Stores `len` bytes under `key` (replacing what was there).
BASEUTIL_API int mdbif_set(const char *key, const void *data, int len);
// Reads into `buf`; *len holds the buffer size on entry, the stored length on return.
// When the value does not fit, nothing is copied, *len is the stored size and the result
// is MDBIF_ERR_SIZE.
BASEUTIL_API int mdbif_get(const char *key, void *buf, int *len);
BASEUTIL_API int mdbif_set_int(const char *key, int value);
BASEUTIL_API int mdbif_set_long(const char *key, long long value);
// The integer under `key`; 0 when it is missing or unreadable. Cheap enough to call
// before every debug line. A 4-byte value is an int, an 8-byte value the long form
// (truncated); any other value is read as decimal text (so "1" typed by a technician
// works as a switch).
BASEUTIL_API int mdbif_get_int(const char *key);
BASEUTIL_API long long mdbif_get_long(const char *key);
// Adds `delta` to the integer under `key` in one write transaction (atomic across
// threads and processes). A missing key starts at 0 and is stored as 4 bytes; an existing
// 8-byte value keeps its width. The new value goes to *result when it is not null.
BASEUTIL_API int mdbif_incr_ex(const char *key, long long delta, long long *result);
BASEUTIL_API int mdbif_incr(const char *key, int delta);
// Deletes `key`; MDBIF_ERR_NOTFOUND when it was not there.
BASEUTIL_API int mdbif_del(const char *key);
// Deletes `key` and every key that begins with `key` followed by ':' or '.'.
// Returns the number of keys deleted, or a negative error.
BASEUTIL_API int mdbif_del_all(const char *key);

// For other stores of the platform that keep their records in the same environment:
// the process's environment and the unnamed database (MDB_env ** and MDB_dbi *).
BASEUTIL_API int mdbif_env_get(void **env, unsigned int *dbi);

// Counter cache: named 64-bit counters in the same environment.
BASEUTIL_API int cache_init(int flag);
// Atomic read-add-write; a new counter is stored in the long form (8 bytes).
BASEUTIL_API int cache_incr(const char *key, long long delta);
// The counter's value, 0 when missing.
BASEUTIL_API long long cache_get(const char *key);

#ifdef __cplusplus
}
#endif

#endif
