/*
 * Moves a cursor over a result that is already in memory and lends out pointers into its cells.
 * sqlback_table_give passes ownership to the caller as an untyped handle. sqlback_table_nextrow
 * must then succeed once before sqlback_table_getcol can read, and sqlback_table_release ends the
 * life of the lent texts.
 */
#include "sqlback_table.h"

#include <string.h>

#include "sqlback.h"

int sqlback_table_nextrow(void *table) {
    auto *t = static_cast<SQLBACK_TABLE_ST *>(table);
    // With two rows iCur goes -1, 0, 1; the third call parks it at 2, where later calls leave it.
    if (!t || t->iCur + 1 >= t->iRows) {
        if (t) t->iCur = t->iRows;  // past the end: getcol now fails
        return 0;
    }
    ++t->iCur;
    return 1;
}

int sqlback_table_getcol(char **text, int index, void *table) {
    auto *t = static_cast<SQLBACK_TABLE_ST *>(table);
    if (!text || !t || t->iCur < 0 || t->iCur >= t->iRows || index < 0 || index >= t->iCols) return -1;
    *text = &t->cells[(size_t)t->iCur * (size_t)t->iCols + (size_t)index][0];
    return 0;
}

void sqlback_table_release(void *table) { delete static_cast<SQLBACK_TABLE_ST *>(table); }

int sqlback_table_scalar(const SQLBACK_TABLE_ST *t, char *buf, int size) {
    if (!t || t->iRows < 1 || t->iCols < 1) return -1;
    const std::string &v = t->cells[0];
    size_t n = v.size() < (size_t)size - 1 ? v.size() : (size_t)size - 1;
    memcpy(buf, v.data(), n);
    buf[n] = '\0';
    return 0;
}

void sqlback_table_give(SQLBACK_TABLE_ST *table, int *cols, int *rows, void **out) {
    *cols = table->iCols;
    *rows = table->iRows;
    *out = table;
}

extern "C" const char *sqlback_table_colname(void *table, int index) {
    auto *t = static_cast<SQLBACK_TABLE_ST *>(table);
    if (!t || index < 0 || index >= t->iCols) return nullptr;
    return t->names[(size_t)index].c_str();
}
