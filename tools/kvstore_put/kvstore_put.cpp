// Writes or deletes one key of the memory database and logs the stored bytes afterwards.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits.h>

#include "baseutil.h"
#include "logsetup.h"
#include "mdbif.h"
#include "qx_hexdump.h"
#include "qx_log.h"

#define KVSTORE_DUMP_SIZE 10240

// The record that the timing loop fills (its layout matches a data-point record).
typedef struct {
    char caKey[32];
    char caName[64];
    char caDesc[48];
    char caType[16];
    char caValue[32];
    char caUnit[2];
    char caReserved[6];
} KVSTORE_TEST_REC_ST;

static_assert(sizeof(KVSTORE_TEST_REC_ST) == 200, "test record is 200 bytes");
static_assert(offsetof(KVSTORE_TEST_REC_ST, caValue) == 160, "value field at 160");
static_assert(offsetof(KVSTORE_TEST_REC_ST, caUnit) == 192, "unit field at 192");

static void kvstore_usage(const char *prog) {
    printf("\nUsage:\n");
    printf("\t%s <key> <val> [int]\n", prog);
    printf("\t%s del <key>\n\n", prog);
}

// A whole decimal number within [min, max]; a typing slip is refused rather than
// stored as some other value.
static int kvstore_parse_decimal(const char *text, long long min, long long max, long long *value) {
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < min || v > max) return -1;
    *value = v;
    return 0;
}

static void mdbif_get_dump(const char *key) {
    char *buf = static_cast<char *>(calloc(1, KVSTORE_DUMP_SIZE));
    if (!buf) return;
    int len = KVSTORE_DUMP_SIZE;
    int ret = mdbif_get(key, buf, &len);
    // Without a value there is no stored length; only a value too large for the buffer
    // reports its size.
    if (ret != MDBIF_OK && ret != MDBIF_ERR_SIZE) len = 0;
    LOG_DEBUG("%s, data len %d", key, len);
    if (ret == MDBIF_OK) {
        int size = len < KVSTORE_DUMP_SIZE ? len : KVSTORE_DUMP_SIZE;
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(buf);
        char hex[QX_HEXDUMP_HEX_SIZE];
        for (int off = 0; qx_hexdump_next_hex(bytes, size, &off, hex);) LOG_DEBUG("%s", hex);
    }
    free(buf);
}

static int mdb_set_test(const char *key, const char *val_text, const void *data, int len) {
    int ret = mdbif_set(key, data, len);
    LOG_INFO("ret %d, key %s, val %s, len %d", ret, key, val_text, len);
    mdbif_get_dump(key);
    return ret;
}

static int mdb_set_string(const char *key, const char *val) {
    size_t len = strlen(val);
    if (len > INT_MAX) return MDBIF_ERR_ARG;
    return mdb_set_test(key, val, val, static_cast<int>(len));
}

static int mdb_set_int_text(const char *key, const char *val) {
    long long v = 0;
    if (kvstore_parse_decimal(val, INT32_MIN, INT32_MAX, &v) != 0) {
        LOG_ERROR("not a 32-bit decimal integer: %s", val);
        return MDBIF_ERR_ARG;
    }
    int32_t i = static_cast<int32_t>(v);
    return mdb_set_test(key, val, &i, sizeof(i));
}

static int mdb_set_long_text(const char *key, const char *val) {
    long long v = 0;
    if (kvstore_parse_decimal(val, INT64_MIN, INT64_MAX, &v) != 0) {
        LOG_ERROR("not a 64-bit decimal integer: %s", val);
        return MDBIF_ERR_ARG;
    }
    int64_t l = static_cast<int64_t>(v);
    return mdb_set_test(key, val, &l, sizeof(l));
}

static void mdb_del_test(const char *key) {
    LOG_INFO("key %s", key);
    int ret = mdbif_del_all(key);
    LOG_INFO("ret %d", ret);
}

// Measures how long filling `num` records takes; nothing is written to the database.
static void write_test(const char *count_text) {
    long long num = 0;
    if (kvstore_parse_decimal(count_text, 0, INT_MAX, &num) != 0) {
        LOG_ERROR("not a loop count: %s", count_text);
        return;
    }
    LOG_DEBUG("num %d, start %llu", static_cast<int>(num),
              static_cast<unsigned long long>(api_get_monotonic_time_ms()));
    KVSTORE_TEST_REC_ST rec;
    for (int i = 0; i < num; i++) {
        memset(&rec, 0, sizeof(rec));
        zr_snprintf(rec.caKey, sizeof(rec.caKey), "test%d", i);
        zr_snprintf(rec.caName, sizeof(rec.caName), "test%d", i);
        zr_snprintf(rec.caDesc, sizeof(rec.caDesc), "test%d", i);
        zr_snprintf(rec.caType, sizeof(rec.caType), "test%d", i);
        zr_snprintf(rec.caValue, sizeof(rec.caValue), "%s", "-9999");
        zr_snprintf(rec.caUnit, sizeof(rec.caUnit), "%s", "u");
    }
    LOG_DEBUG("num %d, exit %llu", static_cast<int>(num),
              static_cast<unsigned long long>(api_get_monotonic_time_ms()));
}

static int kvstore_run(int argc, char **argv) {
    if (argc == 3) {
        if (strcmp(argv[1], "del") == 0) {
            mdb_del_test(argv[2]);
            return 0;
        }
        return mdb_set_string(argv[1], argv[2]);
    }
    if (strcmp(argv[3], "int") == 0) return mdb_set_int_text(argv[1], argv[2]);
    if (strcmp(argv[3], "long") == 0) return mdb_set_long_text(argv[1], argv[2]);
    if (strcmp(argv[1], "test") == 0 && strcmp(argv[2], "write") == 0) {
        write_test(argv[3]);
        return 0;
    }
    // The exit status stays 0 as for any other use that stores nothing; the line keeps a
    // slip such as "INT" from passing for a store.
    fprintf(stderr, "%s: unknown form \"%s\", nothing stored (known forms: int, long)\n", argv[0], argv[3]);
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        kvstore_usage(argv[0]);
        return 0;
    }
    log_init("test");
    mdbif_init(0);
    int ret = kvstore_run(argc, argv);
    mdbif_deinit();
    log_fini();
    return ret;
}
