// Test fixtures for code that reads or writes the device data store: a memory database of
// its own in a temporary directory, and builders of the store's records.
#ifndef QX_DEVSTORE_FIXTURE_H
#define QX_DEVSTORE_FIXTURE_H

#include <stdint.h>

#include <initializer_list>
#include <string>

#include "devstore.h"
#include "testkit.h"

namespace qxtest {

// Points QX730_MDB_DIR at a fresh directory and opens the environment there; closes it
// and restores the setting when it goes.
class DevStoreEnv {
public:
    DevStoreEnv();
    ~DevStoreEnv();
    DevStoreEnv(const DevStoreEnv &) = delete;
    DevStoreEnv &operator=(const DevStoreEnv &) = delete;
    // The environment directory, for child processes.
    std::string dir() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv env_;
};

// Copies `text` into a fixed field, cut so that the zero byte fits.
template <size_t N>
void set_text(char (&field)[N], const std::string &text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(field, n);
    field[n] = '\0';
}

DEV_MANAGE_ST make_mng(int devId, const std::string &name);
TAV_DEV_DATAP_INFO_ST make_point_info(int type, const std::string &name, int defineType = 0,
                                      std::initializer_list<uint32_t> eventIds = {},
                                      const std::string &paramText = "");
MDB_DEV_POINT_ST make_int_point(int32_t value);
MDB_DEV_POINT_ST make_double_point(double value, uint8_t precision, uint8_t kind = MDB_DEV_KIND_DOUBLE);
MDB_DEV_POINT_STR_ST make_str_point(const std::string &text);
MDB_DEV_POINT_EXP_ST make_exp(const std::string &text, int32_t expNum);
TAV_DEV_CMD_ST make_cmd(uint32_t cmdId, const std::string &name, int cmdType, std::initializer_list<uint32_t> paramIds);
TAV_DEV_CMD_PARAM_ST make_param(uint32_t paramId, const std::string &name, int paramType, int setValue = 0,
                                int precision = 0);
TAV_ALARM_EVENT_CONFIG_ST make_alarm_conf(uint32_t eventId, int pointId, uint8_t eventType, const std::string &name);
ALARM_STATUS_ST make_alarm_stat(uint8_t enable, uint8_t status, int32_t time, double value);

}  // namespace qxtest

#endif
