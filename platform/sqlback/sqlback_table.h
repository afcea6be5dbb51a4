// The result table that both back ends hand out as the facade's table handle: every
// row is read at query time, so a table holds no connection and its texts stay valid
// until it is released.
#ifndef QX_SQLBACK_TABLE_H
#define QX_SQLBACK_TABLE_H

#include <string>
#include <vector>

struct SQLBACK_TABLE_ST {
    int iCols = 0;
    int iRows = 0;
    int iCur = -1;  // current row; -1 before the first db_nextrow
    std::vector<std::string> names;
    std::vector<std::string> cells;  // iRows x iCols, row by row; NULL columns are empty
};

int sqlback_table_nextrow(void *table);
int sqlback_table_getcol(char **text, int index, void *table);
void sqlback_table_release(void *table);
// First column of the first row into buf, cut to size. 0 = written, -1 = no value.
int sqlback_table_scalar(const SQLBACK_TABLE_ST *table, char *buf, int size);
// Hands the table to the caller and sets the three outputs.
void sqlback_table_give(SQLBACK_TABLE_ST *table, int *cols, int *rows, void **out);

#endif
