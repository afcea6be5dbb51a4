// Stand-in for the platform's acl result rows: the rows of one query, each column
// reachable by index (from 0, in SELECT order) and by column name. A NULL column holds
// an empty text.
#ifndef QX_ACL_DB_H
#define QX_ACL_DB_H

#include <memory>
#include <string>
#include <vector>

#include "acl_glue.h"

namespace acl {

class ACL_EXPORT db_row {
public:
    explicit db_row(std::shared_ptr<const std::vector<std::string>> names);
    // The column's text, or null when there is no such column.
    const char *field_value(const char *name) const;
    const char *field_value(int index) const;
    const char *operator[](const char *name) const { return field_value(name); }
    const char *operator[](int index) const { return field_value(index); }
    // The column as a number; `def` when the column is missing or not a whole number.
    int field_int(const char *name, int def = 0) const;
    int field_int(int index, int def = 0) const;
    long long field_int64(const char *name, long long def = 0) const;
    long long field_int64(int index, long long def = 0) const;
    size_t length() const { return values_.size(); }
    void push_back(const char *value, size_t len);

private:
    int index_of(const char *name) const;
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<std::string> values_;
};

class ACL_EXPORT db_rows {
public:
    db_rows();
    // Starts a new result with these column names; drops any earlier rows.
    void reset(std::vector<std::string> names);
    db_row &add_row();
    size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    // Null when out of range.
    const db_row *operator[](size_t index) const;
    const std::vector<db_row> &get_rows() const { return rows_; }
    const std::vector<std::string> &get_names() const { return *names_; }
    void clear();

private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<db_row> rows_;
};

}  // namespace acl

#endif
