/*
 * Sets up and inspects the device data store for tests. A Store holds the fixture environment with
 * the private database, so create it before calling the other functions. The setters build a
 * record with the fixture's helpers, write it and assert a zero result, whereas the getters turn a
 * failed read into a plain value the test can compare.
 */
#include "devtest_store.h"

#include <string.h>

#include <gtest/gtest.h>

#include "devstore_fixture.h"

namespace devtest {

struct Store::Impl {
    qxtest::DevStoreEnv env;
};

Store::Store() : impl_(new Impl) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Store::~Store() = default;
std::string Store::dir() const { return impl_->env.dir(); }

void define_point(int devType, int devIndex, uint32_t dataId, int kind, const std::string &name) {
    TAV_DEV_DATAP_INFO_ST info = qxtest::make_point_info(kind, name);
    ASSERT_EQ(0, mdb_dev_set_datap_info(devType, devIndex, dataId, &info));
}

void put_int(int devType, int devIndex, uint32_t dataId, int32_t value, uint8_t precision) {
    MDB_DEV_POINT_ST p = qxtest::make_int_point(value);
    // The integer helper takes only the value, so the precision is set on the finished record
    // before it is written.
    p.precision = precision;
    ASSERT_EQ(0, mdb_dev_set_datap(devType, devIndex, dataId, &p));
}

void put_double(int devType, int devIndex, uint32_t dataId, double value, uint8_t precision) {
    MDB_DEV_POINT_ST p = qxtest::make_double_point(value, precision);
    ASSERT_EQ(0, mdb_dev_set_datap(devType, devIndex, dataId, &p));
}

void put_str(int devType, int devIndex, uint32_t dataId, const std::string &text) {
    MDB_DEV_POINT_STR_ST p = qxtest::make_str_point(text);
    ASSERT_EQ(0, mdb_dev_set_datap_str(devType, devIndex, dataId, &p));
}

PointRecord get_point(int devType, int devIndex, uint32_t dataId) {
    PointRecord r;
    MDB_DEV_POINT_ST p;
    memset(&p, 0, sizeof p);
    // A failed read returns the defaults, with found false, so a stored 0 can be told from a
    // missing value.
    if (mdb_dev_get_datap(devType, devIndex, dataId, &p) != 0)
        return r;
    r.found = true;
    r.kind = p.kind;
    r.precision = p.precision;
    r.iVal = p.data.iVal;
    r.dVal = p.data.dVal;
    return r;
}

std::string get_str(int devType, int devIndex, uint32_t dataId) {
    MDB_DEV_POINT_STR_ST p;
    memset(&p, 0, sizeof p);
    // The marker keeps a missing string distinct from a stored empty one.
    if (mdb_dev_get_datap_str(devType, devIndex, dataId, &p) != 0)
        return "<none>";
    // strnlen stops at the end of the array, so text that fills it without a terminator is still
    // read within bounds.
    return std::string(p.text, strnlen(p.text, sizeof p.text));
}

void define_alarm(int devType, int devIndex, uint32_t eventId, int pointId, int eventType, double threshold) {
    TAV_ALARM_EVENT_CONFIG_ST conf = qxtest::make_alarm_conf(eventId, pointId, (uint8_t)eventType, "event");
    // Set after the helper has filled the record, so these two values replace whatever it chose.
    conf.Enable = 1;
    conf.Threshold = threshold;
    ASSERT_EQ(0, mdb_dev_set_alarm_conf(devType, devIndex, eventId, &conf));
}

void set_alarm_state(int devType, int devIndex, uint32_t eventId, bool active) {
    ALARM_STATUS_ST st = qxtest::make_alarm_stat(1, active ? 1 : 0, 0, 0);
    ASSERT_EQ(0, mdb_dev_set_alarm_stat(devType, devIndex, eventId, &st));
}

bool alarm_active(int devType, int devIndex, uint32_t eventId) {
    ALARM_STATUS_ST st;
    memset(&st, 0, sizeof st);
    // False also covers an event whose state cannot be read, so a false result alone does not
    // prove that a state was stored.
    return mdb_dev_get_alarm_stat(devType, devIndex, eventId, &st) == 0 && st.status == 1;
}

}  // namespace devtest
