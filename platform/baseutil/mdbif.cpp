// LMDB-backed memory database client and counter cache.
#include "mdbif.h"

#include <errno.h>
#include <lmdb.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>

#include "qx_path.h"

namespace {

// 64u << 20 is 67108864 bytes, the upper bound for all data in the environment. Once it is full,
// LMDB refuses further puts and callers see MDBIF_ERR_DB.
constexpr size_t kMapSize = 64u << 20;
constexpr unsigned kMaxReaders = 512;
constexpr size_t kMaxKeyLen = 511;  // LMDB's default key limit

// The env and the dbi opened in it belong together and live equally long: open_handle() fills both
// before publishing the pointer, and mdbif_deinit() closes the env and frees the struct.
struct MdbHandle {
    MDB_env *env;
    MDB_dbi dbi;
};

// The process's handle; published once opened. After fork() the child drops the
// parent's handle (LMDB environments must not be shared across fork) and opens anew.
std::atomic<MdbHandle *> s_pstHandle{nullptr};
// Serialises opening and closing. Callers that find a published handle never take it.
std::mutex s_openLock;
// The handle can be opened again after mdbif_deinit(), but the fork handler must be registered
// just once per process.
std::once_flag s_atforkOnce;

// Only the pointer is dropped; the parent's environment is not closed here. Relaxed order is
// enough because the child starts with a single thread.
void forget_handle_in_child() { s_pstHandle.store(nullptr, std::memory_order_relaxed); }

std::string env_dir() {
    const char *dir = getenv(MDBIF_DIR_ENV);
    if (dir && *dir) return dir;
    return qx_path(MDBIF_DEFAULT_DIR);
}

// Double-checked open: the fast path is one acquire load, which pairs with the release store below
// so that a reader sees a filled struct. A failed open is not remembered, so the next call tries
// again.
MdbHandle *open_handle() {
    MdbHandle *h = s_pstHandle.load(std::memory_order_acquire);
    if (h) return h;
    std::call_once(s_atforkOnce, [] { pthread_atfork(nullptr, nullptr, forget_handle_in_child); });
    std::lock_guard<std::mutex> guard(s_openLock);
    // Another thread may have opened the environment while this one waited for the lock; without
    // this second look the process would open it twice.
    h = s_pstHandle.load(std::memory_order_acquire);
    if (h) return h;

    std::string dir = env_dir();
    // mkdir makes only the last path component, so a missing parent is a failure, while an
    // existing directory is accepted.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return nullptr;
    MDB_env *env = nullptr;
    if (mdb_env_create(&env) != 0) return nullptr;
    int rc = mdb_env_set_mapsize(env, kMapSize);
    // LMDB takes the reader limit only before mdb_env_open, so this order matters.
    if (rc == 0) rc = mdb_env_set_maxreaders(env, kMaxReaders);
    // The unit's memory database keeps nothing across a power cut: commits do not wait
    // for the disk. Every process maps the same pages, so a commit is still seen at once
    // by all of them, and the writer lock keeps read-add-write atomic across processes.
    if (rc == 0) rc = mdb_env_open(env, dir.c_str(), MDB_NOSYNC | MDB_NOMETASYNC, 0600);
    MDB_dbi dbi = 0;
    if (rc == 0) {
        MDB_txn *txn = nullptr;
        // The dbi becomes usable by later transactions only when the transaction that opened it
        // commits, hence a full transaction just for the open.
        rc = mdb_txn_begin(env, nullptr, 0, &txn);
        if (rc == 0) {
            rc = mdb_dbi_open(txn, nullptr, 0, &dbi);
            if (rc == 0)
                rc = mdb_txn_commit(txn);
            else
                mdb_txn_abort(txn);
        }
    }
    // LMDB requires mdb_env_close even after a failed mdb_env_open, so each failure since
    // mdb_env_create ends here.
    if (rc != 0) {
        mdb_env_close(env);
        return nullptr;
    }
    h = new MdbHandle{env, dbi};
    s_pstHandle.store(h, std::memory_order_release);
    return h;
}

bool key_ok(const char *key) { return key && *key && strlen(key) <= kMaxKeyLen; }

// The length leaves out the terminating NUL, so "dev" is stored as 3 bytes. The val borrows the
// caller's text, which must outlive its use.
MDB_val make_key(const char *key) { return MDB_val{strlen(key), const_cast<char *>(key)}; }

// Runs `fn(txn, dbi)` inside a read-only transaction.
template <typename Fn>
int with_read(Fn fn) {
    MdbHandle *h = open_handle();
    if (!h) return MDBIF_ERR_OPEN;
    MDB_txn *txn = nullptr;
    if (mdb_txn_begin(h->env, nullptr, MDB_RDONLY, &txn) != 0) return MDBIF_ERR_DB;
    int rc = fn(txn, h->dbi);
    // Ending the transaction invalidates the pointers LMDB handed out, so fn must copy what it
    // needs before it returns. A snapshot left open would also keep old pages from being reused.
    mdb_txn_abort(txn);
    return rc;
}

// Runs `fn(txn, dbi)` inside a write transaction; commits when fn returns >= 0.
template <typename Fn>
int with_write(Fn fn) {
    MdbHandle *h = open_handle();
    if (!h) return MDBIF_ERR_OPEN;
    MDB_txn *txn = nullptr;
    if (mdb_txn_begin(h->env, nullptr, 0, &txn) != 0) return MDBIF_ERR_DB;
    int rc = fn(txn, h->dbi);
    // Results above zero count as success too, which lets mdbif_del_all() return its count through
    // here. A negative result undoes everything fn wrote.
    if (rc < 0) {
        mdb_txn_abort(txn);
        return rc;
    }
    if (mdb_txn_commit(txn) != 0) return MDBIF_ERR_DB;
    return rc;
}

// Decodes a stored integer: 4 bytes int, 8 bytes long form, otherwise decimal text.
int decode_integer(const MDB_val &v, long long *out) {
    // Size decides before content, so four characters of text are taken as binary: "1000" gives
    // 808464433 on a little-endian machine. memcpy is used because LMDB data need not be aligned.
    if (v.mv_size == sizeof(int32_t)) {
        int32_t i;
        memcpy(&i, v.mv_data, sizeof i);
        *out = i;
        return MDBIF_OK;
    }
    if (v.mv_size == sizeof(int64_t)) {
        int64_t l;
        memcpy(&l, v.mv_data, sizeof l);
        *out = l;
        return MDBIF_OK;
    }
    // 20 characters hold the longest 64-bit value, "-9223372036854775808", and leave room in text
    // for the NUL that the stored bytes lack.
    if (v.mv_size == 0 || v.mv_size > 20) return MDBIF_ERR_TYPE;
    char text[24];
    memcpy(text, v.mv_data, v.mv_size);
    text[v.mv_size] = '\0';
    char *end = nullptr;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    // Refuses text without digits, text with anything after the number, and values that overflow
    // long long (strtoll sets ERANGE).
    if (end == text || *end != '\0' || errno != 0) return MDBIF_ERR_TYPE;
    *out = value;
    return MDBIF_OK;
}

int read_integer(const char *key, long long *out) {
    if (!key_ok(key)) return MDBIF_ERR_ARG;
    return with_read([&](MDB_txn *txn, MDB_dbi dbi) {
        MDB_val k = make_key(key), v;
        int rc = mdb_get(txn, dbi, &k, &v);
        if (rc == MDB_NOTFOUND) return (int)MDBIF_ERR_NOTFOUND;
        if (rc != 0) return (int)MDBIF_ERR_DB;
        return decode_integer(v, out);
    });
}

int add_to_integer(const char *key, long long delta, size_t new_width, long long *result) {
    if (!key_ok(key)) return MDBIF_ERR_ARG;
    // Reading and writing inside one write transaction is what makes the sum atomic: LMDB admits
    // one writer at a time, so no other update can fall between the get and the put.
    return with_write([&](MDB_txn *txn, MDB_dbi dbi) {
        MDB_val k = make_key(key), v;
        long long value = 0;
        size_t width = new_width;
        int rc = mdb_get(txn, dbi, &k, &v);
        if (rc == 0) {
            // Stricter than reading: the text "1" reads as 1 through mdbif_get_int() but cannot be
            // incremented.
            if (v.mv_size != 4 && v.mv_size != 8) return (int)MDBIF_ERR_TYPE;
            width = v.mv_size;
            if (decode_integer(v, &value) != MDBIF_OK) return (int)MDBIF_ERR_TYPE;
        } else if (rc != MDB_NOTFOUND) {
            return (int)MDBIF_ERR_DB;
        }
        // Wrap like the stored width would, without signed overflow.
        value = (long long)((unsigned long long)value + (unsigned long long)delta);
        unsigned char bytes[8];
        // For a 4-byte counter 0x7fffffff + 1 is stored as -2147483648. value is reassigned so
        // that *result reports the stored number, not the wider sum.
        if (width == 4) {
            int32_t i = (int32_t)(uint32_t)(unsigned long long)value;
            value = i;
            memcpy(bytes, &i, 4);
        } else {
            int64_t l = value;
            memcpy(bytes, &l, 8);
        }
        MDB_val nv{width, bytes};
        if (mdb_put(txn, dbi, &k, &nv, 0) != 0) return (int)MDBIF_ERR_DB;
        if (result) *result = value;
        return (int)MDBIF_OK;
    });
}

bool is_child_key(const MDB_val &k, const char *prefix, size_t plen) {
    if (k.mv_size < plen) return false;
    if (memcmp(k.mv_data, prefix, plen) != 0) return false;
    // For the prefix "dev" this accepts "dev" itself, and the separator test accepts "dev:1" and
    // "dev.2" but not "devx".
    if (k.mv_size == plen) return true;
    char sep = static_cast<const char *>(k.mv_data)[plen];
    return sep == ':' || sep == '.';
}

}  // namespace

extern "C" {

int mdbif_init(int) { return open_handle() ? MDBIF_OK : MDBIF_ERR_OPEN; }

int mdbif_deinit(void) {
    std::lock_guard<std::mutex> guard(s_openLock);
    // Taking the pointer out first makes a second call a no-op and lets a later mdbif_* call open
    // afresh. No other thread may still be using the handle, since mdb_env_close needs all
    // transactions finished.
    MdbHandle *h = s_pstHandle.exchange(nullptr);
    if (h) {
        mdb_env_close(h->env);
        delete h;
    }
    return MDBIF_OK;
}

int mdbif_set(const char *key, const void *data, int len) {
    // A null data pointer is fine with len 0, which stores an empty value.
    if (!key_ok(key) || len < 0 || (len > 0 && !data)) return MDBIF_ERR_ARG;
    return with_write([&](MDB_txn *txn, MDB_dbi dbi) {
        MDB_val k = make_key(key), v{(size_t)len, const_cast<void *>(data)};
        return mdb_put(txn, dbi, &k, &v, 0) == 0 ? (int)MDBIF_OK : (int)MDBIF_ERR_DB;
    });
}

int mdbif_get(const char *key, void *buf, int *len) {
    if (!key_ok(key) || !len || *len < 0 || (*len > 0 && !buf)) return MDBIF_ERR_ARG;
    return with_read([&](MDB_txn *txn, MDB_dbi dbi) {
        MDB_val k = make_key(key), v;
        int rc = mdb_get(txn, dbi, &k, &v);
        if (rc == MDB_NOTFOUND) return (int)MDBIF_ERR_NOTFOUND;
        if (rc != 0) return (int)MDBIF_ERR_DB;
        if (v.mv_size > (size_t)*len) {
            *len = v.mv_size > (size_t)INT32_MAX ? INT32_MAX : (int)v.mv_size;
            return (int)MDBIF_ERR_SIZE;
        }
        // buf may be null when *len is 0, so an empty value must skip the copy.
        if (v.mv_size) memcpy(buf, v.mv_data, v.mv_size);
        *len = (int)v.mv_size;
        return (int)MDBIF_OK;
    });
}

int mdbif_set_int(const char *key, int value) {
    int32_t i = value;
    return mdbif_set(key, &i, sizeof i);
}

int mdbif_set_long(const char *key, long long value) {
    int64_t l = value;
    return mdbif_set(key, &l, sizeof l);
}

int mdbif_get_int(const char *key) {
    long long value = 0;
    // Errors also give 0, so callers cannot tell a missing key from a stored zero. An 8-byte value
    // keeps its low 32 bits: 4294967297 reads as 1.
    return read_integer(key, &value) == MDBIF_OK ? (int)value : 0;
}

long long mdbif_get_long(const char *key) {
    long long value = 0;
    return read_integer(key, &value) == MDBIF_OK ? value : 0;
}

int mdbif_incr_ex(const char *key, long long delta, long long *result) {
    return add_to_integer(key, delta, 4, result);
}

int mdbif_incr(const char *key, int delta) { return add_to_integer(key, delta, 4, nullptr); }

int mdbif_del(const char *key) {
    if (!key_ok(key)) return MDBIF_ERR_ARG;
    return with_write([&](MDB_txn *txn, MDB_dbi dbi) {
        MDB_val k = make_key(key);
        int rc = mdb_del(txn, dbi, &k, nullptr);
        if (rc == MDB_NOTFOUND) return (int)MDBIF_ERR_NOTFOUND;
        return rc == 0 ? (int)MDBIF_OK : (int)MDBIF_ERR_DB;
    });
}

int mdbif_del_all(const char *key) {
    if (!key_ok(key)) return MDBIF_ERR_ARG;
    size_t plen = strlen(key);
    return with_write([&](MDB_txn *txn, MDB_dbi dbi) {
        MDB_cursor *cur = nullptr;
        if (mdb_cursor_open(txn, dbi, &cur) != 0) return (int)MDBIF_ERR_DB;
        MDB_val k = make_key(key), v;
        int deleted = 0;
        // Positions on the first key not below `key`. Keys are sorted bytewise, so all those
        // sharing the prefix follow in one run and the loop can stop at the first that differs.
        int rc = mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE);
        while (rc == 0 && k.mv_size >= plen && memcmp(k.mv_data, key, plen) == 0) {
            if (is_child_key(k, key, plen)) {
                if (mdb_cursor_del(cur, 0) != 0) {
                    mdb_cursor_close(cur);
                    return (int)MDBIF_ERR_DB;
                }
                ++deleted;
                // After a delete the cursor already sits on the next entry.
                rc = mdb_cursor_get(cur, &k, &v, MDB_GET_CURRENT);
                // EINVAL here is taken as the end of the data, so the loop finishes normally and
                // the deletions are committed.
                if (rc == EINVAL) rc = MDB_NOTFOUND;
                continue;
            }
            // A key such as "dev-1" sorts between "dev" and "dev.2", so a non-child is stepped
            // over rather than ending the scan.
            rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT);
        }
        mdb_cursor_close(cur);
        // Reading on failed midway: the negative result makes with_write() abort, so either all
        // matching keys go or none.
        if (rc != 0 && rc != MDB_NOTFOUND) return (int)MDBIF_ERR_DB;
        return deleted;
    });
}

int mdbif_env_get(void **env, unsigned int *dbi) {
    // The handles stay owned by this module: callers must not close them, and must ask again after
    // mdbif_deinit() or in a forked child.
    MdbHandle *h = open_handle();
    if (!h) return MDBIF_ERR_OPEN;
    if (env) *env = h->env;
    if (dbi) *dbi = h->dbi;
    return MDBIF_OK;
}

int cache_init(int) { return mdbif_init(0); }

// The width of 8 applies only to a new counter; an existing 4-byte value stays 4 bytes and wraps
// there.
int cache_incr(const char *key, long long delta) { return add_to_integer(key, delta, 8, nullptr); }

long long cache_get(const char *key) { return mdbif_get_long(key); }

}  // extern "C"
