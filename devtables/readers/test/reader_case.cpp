/*
 * Fills the keys into a table row's SQL text, tells the two text-copying converters from the
 * numeric ones, and finds a row by its exact name, throwing std::out_of_range for an unknown name
 * instead of returning a default.
 */
#include "reader_case.h"

#include <stdio.h>
#include <string.h>

#include <stdexcept>

#include "devtables.h"

std::string ReaderCase::sql_for(int key1, int key2) const {
    char buf[4096];
    if (key == KEY_NONE) return sql;
    if (key == KEY_DEV)
        snprintf(buf, sizeof buf, sql, key1);
    else
        snprintf(buf, sizeof buf, sql, key1, key2);
    return buf;
}

bool ReaderCase::is_text(size_t i) const {
    return strcmp(columns[i].converter, "db_if_common_cp_string") == 0 ||
           strcmp(columns[i].converter, "db_if_common_cp_specific_string") == 0;
}

const ReaderCase &reader_case(const std::string &name) {
    for (const ReaderCase &c : reader_cases())
        if (name == c.name) return c;
    throw std::out_of_range(name);
}

#include "reader_cases.inc"
