// The table of every reader of the library, shared by the tests: how to call it, its
// SQL text and, per column in SELECT order, where the value lands in the record.
// To cover a new reader, add its row to reader_cases.inc.
#ifndef QX_DEVTABLES_READER_CASE_H
#define QX_DEVTABLES_READER_CASE_H

#include <stddef.h>

#include <string>
#include <vector>

enum ReaderKey { KEY_NONE, KEY_DEV, KEY_DEV_SUB };

struct ColumnCase {
    const char *column;
    size_t offset;
    size_t width;
    const char *converter;
    int scale;  // the scale passed; the size for db_if_common_cp_specific_string; 0 when none
};

struct ReaderCase {
    const char *name;
    const char *module;  // log module
    const char *table;
    ReaderKey key;
    size_t sql_size;
    bool quiet_no_data;  // 6 without the "no data find" line
    size_t record_size;
    int (*call)(void *record, int key1, int key2);
    const char *sql;  // format with the key's "%d"s
    std::vector<ColumnCase> columns;

    std::string sql_for(int key1, int key2) const;
    bool is_text(size_t i) const;
};

const std::vector<ReaderCase> &reader_cases();
const ReaderCase &reader_case(const std::string &name);

#endif
