/*
 * Keeps the rows of one query as text and turns a field into a number only when asked. The rows of
 * a result share one constant list of column names; a lookup by name searches that list for the
 * index, and the index overload does the rest. Only position ties a value to its name, so a row's
 * values must be pushed in the order of the names given to reset.
 */
#include "acl_db.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace acl {

namespace {
// Whole decimal numbers only, optionally signed; anything else is not a number.
bool parse_int64(const char *text, long long *out) {
    if (!text || !*text) return false;
    char *end = nullptr;
    // strtoll reports overflow only through errno and does not clear it on success, so an old
    // error would otherwise reject a good number.
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    *out = v;
    return true;
}
}  // namespace

db_row::db_row(std::shared_ptr<const std::vector<std::string>> names) : names_(std::move(names)) {}

int db_row::index_of(const char *name) const {
    if (!name || !names_) return -1;
    for (size_t i = 0; i < names_->size(); ++i)
        if ((*names_)[i] == name) return (int)i;
    return -1;
}

const char *db_row::field_value(const char *name) const { return field_value(index_of(name)); }

const char *db_row::field_value(int index) const {
    if (index < 0 || (size_t)index >= values_.size()) return nullptr;
    return values_[(size_t)index].c_str();
}

int db_row::field_int(const char *name, int def) const { return field_int(index_of(name), def); }

int db_row::field_int(int index, int def) const {
    long long v;
    if (!parse_int64(field_value(index), &v) || v < INT32_MIN || v > INT32_MAX) return def;
    return (int)v;
}

long long db_row::field_int64(const char *name, long long def) const { return field_int64(index_of(name), def); }

long long db_row::field_int64(int index, long long def) const {
    long long v;
    return parse_int64(field_value(index), &v) ? v : def;
}

void db_row::push_back(const char *value, size_t len) { values_.emplace_back(value ? value : "", value ? len : 0); }

db_rows::db_rows() : names_(std::make_shared<const std::vector<std::string>>()) {}

void db_rows::reset(std::vector<std::string> names) {
    rows_.clear();
    names_ = std::make_shared<const std::vector<std::string>>(std::move(names));
}

// The reference holds only until the next add_row, which may move the rows; fill one row before
// adding another.
db_row &db_rows::add_row() {
    rows_.emplace_back(names_);
    return rows_.back();
}

const db_row *db_rows::operator[](size_t index) const { return index < rows_.size() ? &rows_[index] : nullptr; }

void db_rows::clear() { reset({}); }

}  // namespace acl
