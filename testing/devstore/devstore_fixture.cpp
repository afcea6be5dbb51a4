/*
 * Opens a store environment in a temporary directory and builds the records that tests put into
 * it. Each builder zeroes a record, sets the fields it was given and returns it by value, so
 * fields not mentioned read as zero. Texts pass through set_text, which cuts them to the field. No
 * builder touches the store; the caller hands the record on.
 */
#include "devstore_fixture.h"

#include <string.h>

#include "mdbif.h"

namespace qxtest {

// dir_ is declared before env_, so the directory exists when its path is set, and the setting is
// restored before the directory object goes.
DevStoreEnv::DevStoreEnv() : env_(MDBIF_DIR_ENV, dir_.path()) {
    mdbif_deinit();  // a handle of an earlier environment must not be reused
    mdbif_init(0);
}

// The body runs before the members are destroyed, so the environment is closed while its directory
// and setting are still in place.
DevStoreEnv::~DevStoreEnv() { mdbif_deinit(); }

DEV_MANAGE_ST make_mng(int devId, const std::string &name) {
    DEV_MANAGE_ST m;
    memset(&m, 0, sizeof m);
    m.devId = devId;
    m.enable = 1;
    set_text(m.name, name);
    return m;
}

TAV_DEV_DATAP_INFO_ST make_point_info(int type, const std::string &name, int defineType,
                                      std::initializer_list<uint32_t> eventIds, const std::string &paramText) {
    TAV_DEV_DATAP_INFO_ST info;
    memset(&info, 0, sizeof info);
    info.Type = type;
    info.DefineType = defineType;
    set_text(info.Name, name);
    size_t i = 0;
    for (uint32_t id : eventIds)
        if (i < MDB_DEV_EVENT_IDS) info.eventIds[i++] = id;
    set_text(info.ParamText, paramText);
    return info;
}

MDB_DEV_POINT_ST make_int_point(int32_t value) {
    MDB_DEV_POINT_ST p;
    memset(&p, 0, sizeof p);
    p.ucType = MDB_DEV_KIND_INT;
    p.data.iVal = value;
    return p;
}

MDB_DEV_POINT_ST make_double_point(double value, uint8_t precision, uint8_t kind) {
    MDB_DEV_POINT_ST p;
    memset(&p, 0, sizeof p);
    // The kind is the caller's choice, but the value is written to dVal whatever it is.
    p.ucType = kind;
    p.ucPrecision = precision;
    p.data.dVal = value;
    return p;
}

MDB_DEV_POINT_STR_ST make_str_point(const std::string &text) {
    MDB_DEV_POINT_STR_ST p;
    memset(&p, 0, sizeof p);
    p.ucType = MDB_DEV_KIND_STRING;
    set_text(p.szText, text);
    return p;
}

MDB_DEV_POINT_EXP_ST make_exp(const std::string &text, int32_t expNum) {
    MDB_DEV_POINT_EXP_ST e;
    memset(&e, 0, sizeof e);
    e.ucType = MDB_DEV_KIND_EXP;
    set_text(e.szText, text);
    e.ExpNum = expNum;
    return e;
}

TAV_DEV_CMD_ST make_cmd(uint32_t cmdId, const std::string &name, int cmdType, std::initializer_list<uint32_t> paramIds) {
    TAV_DEV_CMD_ST c;
    memset(&c, 0, sizeof c);
    c.CmdId = cmdId;
    c.CmdType = cmdType;
    set_text(c.Name, name);
    for (uint32_t id : paramIds)
        if (c.ParamNum < MDB_DEV_CMD_PARAM_MAX) c.ParamIds[c.ParamNum++] = id;
    return c;
}

TAV_DEV_CMD_PARAM_ST make_param(uint32_t paramId, const std::string &name, int paramType, int setValue,
                                int precision) {
    TAV_DEV_CMD_PARAM_ST p;
    memset(&p, 0, sizeof p);
    p.ParamId = paramId;
    p.ParamType = paramType;
    p.SetValue = setValue;
    p.Precision = precision;
    set_text(p.Name, name);
    return p;
}

TAV_ALARM_EVENT_CONFIG_ST make_alarm_conf(uint32_t eventId, int pointId, uint8_t eventType, const std::string &name) {
    TAV_ALARM_EVENT_CONFIG_ST c;
    memset(&c, 0, sizeof c);
    c.EventId = eventId;
    c.PointId = pointId;
    c.EventType = eventType;
    set_text(c.Name, name);
    return c;
}

ALARM_STATUS_ST make_alarm_stat(uint8_t enable, uint8_t status, int32_t time, double value) {
    ALARM_STATUS_ST s;
    memset(&s, 0, sizeof s);
    s.enable = enable;
    s.status = status;
    s.time = time;
    s.value = value;
    return s;
}

}  // namespace qxtest
