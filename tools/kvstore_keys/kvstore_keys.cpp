// Lists every key of an LMDB environment's unnamed database with the size of its value,
// then the total size.
#include <errno.h>
#include <lmdb.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

// Exit status for an LMDB or system error code; never 0 for a failure, whatever the
// code's low byte.
static int kvstore_exit_status(int rc) { return (rc & 0xff) != 0 ? rc : 1; }

// Walks the database in a read-only transaction; returns the sum of the value lengths.
// A step that fails ends the listing early, as an empty one does.
static unsigned long long kvstore_list_keys(MDB_env *env) {
    MDB_txn *txn = nullptr;
    MDB_dbi dbi = 0;
    unsigned long long total = 0;

    if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != MDB_SUCCESS) return 0;
    if (mdb_dbi_open(txn, nullptr, 0, &dbi) != MDB_SUCCESS) {
        mdb_txn_abort(txn);
        return 0;
    }
    if (mdb_txn_commit(txn) != MDB_SUCCESS) return 0;

    if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != MDB_SUCCESS) {
        mdb_dbi_close(env, dbi);
        return 0;
    }
    MDB_cursor *cursor = nullptr;
    if (mdb_cursor_open(txn, dbi, &cursor) == MDB_SUCCESS) {
        MDB_val key, data;
        unsigned long count = 0;
        while (mdb_cursor_get(cursor, &key, &data, MDB_NEXT) == MDB_SUCCESS) {
            printf("[%lu] key: %p %.*s, data: %p len %d\n", count, key.mv_data, static_cast<int>(key.mv_size),
                   static_cast<const char *>(key.mv_data), data.mv_data, static_cast<int>(data.mv_size));
            total += data.mv_size;
            count++;
        }
        mdb_cursor_close(cursor);
    }
    mdb_txn_abort(txn);
    mdb_dbi_close(env, dbi);
    return total;
}

// Flags that open the environment at `dir` without creating anything in it: read-only,
// and without LMDB's lock file where there is none (an environment copied without it;
// then no process has it open under LMDB's locks). Returns an error code when `dir`
// holds no environment at all, which LMDB's read-only open would still answer by
// creating a lock file.
static int kvstore_open_flags(const char *dir, unsigned int *flags) {
    std::string data = std::string(dir) + "/data.mdb";
    std::string lock = std::string(dir) + "/lock.mdb";
    struct stat st;
    if (stat(data.c_str(), &st) != 0) return errno;
    *flags = MDB_RDONLY;
    if (lstat(lock.c_str(), &st) != 0 && errno == ENOENT) *flags |= MDB_NOLOCK;
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage:   %s dbpath\n", argv[0]);
        fprintf(stderr, "example: %s /tmp/mdb\n", argv[0]);
        return 0;
    }
    unsigned int flags = 0;
    int rc = kvstore_open_flags(argv[1], &flags);
    if (rc != 0) return kvstore_exit_status(rc);
    MDB_env *env = nullptr;
    rc = mdb_env_create(&env);
    if (rc != MDB_SUCCESS) return kvstore_exit_status(rc);
    rc = mdb_env_open(env, argv[1], flags, 0664);
    if (rc != MDB_SUCCESS) {
        mdb_env_close(env);
        return kvstore_exit_status(rc);
    }
    unsigned long long total = kvstore_list_keys(env);
    printf("total size %llu\n", total);
    mdb_env_close(env);
    return 0;
}
