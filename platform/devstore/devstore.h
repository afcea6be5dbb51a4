// Device data store of the unit: the records of every configured device (management
// record, data-point definitions and values, commands and their parameters, alarm event
// configurations and states) kept in the memory database, in the same LMDB environment
// and through the same process handle as the memory-database client mdbif_*.
//
// Every record lives under its own key; the keys are text so that the key tools can list
// and dump them ("dev:<type>.<index>:<what>[:<id>]", see platform/README.md). Stored
// records are checked for their exact size before they are copied out.
#ifndef QX_DEVSTORE_H
#define QX_DEVSTORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEVSTORE_API __attribute__((visibility("default")))

enum {
    MDB_DEV_OK = 0,
    MDB_DEV_ERR_OPEN = -1,      // memory database could not be opened
    MDB_DEV_ERR_ARG = -2,       // null record, bad capacity or count
    MDB_DEV_ERR_NOTFOUND = -3,  // no such record
    MDB_DEV_ERR_SIZE = -4,      // stored record has not the size of its type
    MDB_DEV_ERR_DB = -5,        // LMDB reported an error
    MDB_DEV_ERR_FULL = -6       // list would exceed its limit
};

// Value kinds of a data point (TAV_DEV_DATAP_INFO_ST.Type, MDB_DEV_POINT_ST.ucType).
enum {
    MDB_DEV_KIND_INT = 1,
    MDB_DEV_KIND_DOUBLE = 2,
    MDB_DEV_KIND_STRING = 3,
    MDB_DEV_KIND_EXP = 4
};

#define MDB_DEV_CMD_PARAM_MAX 128  // parameter ids a command definition can hold
#define MDB_DEV_EVENT_IDS 4        // alarm events named by a data-point definition

// Device management record.
typedef struct {
    int32_t devId;
    uint8_t enable;
    uint8_t rsv0;
    uint16_t addr;
    char name[64];
    uint8_t comPort;
    uint8_t rsv1[3];
    int32_t protocol;
    int32_t Overtime;  // seconds before a lost link is reported
    uint8_t DataSaveSpan;
    uint8_t rsv2[3];
    int32_t pollIntervalMs;
    uint8_t rsv3;
    char IP[16];
    uint8_t rsv4;
    uint16_t port;
    int32_t CommType;
    uint8_t col;
    uint8_t rsv5[1432];
    char typeName[64];  // first text of the device list
    char protocolFile[79];
    char modelName[64];  // second text of the device list
    uint8_t rsv6[5100];
} DEV_MANAGE_ST;

typedef struct {
    int32_t DataPNum;
    int32_t CmdNum;
} TAV_DEV_DATAP_BASE_INFO_ST;

typedef struct {
    uint32_t DataId;
} TAV_DEV_DATAP_ITEM_ST;

// Data-point definition.
typedef struct {
    int32_t Type;  // MDB_DEV_KIND_*
    char Name[128];
    int32_t DefineType;
    uint8_t rsv0[8];
    uint32_t eventIds[MDB_DEV_EVENT_IDS];
    char Unit[32];
    uint8_t rsv1[80];
    char ParamText[128];
} TAV_DEV_DATAP_INFO_ST;

// Value of a data point of kind 1, 2 or 4. The device modules read a value before they
// write it back, so the kind and precision stay as the store holds them.
typedef struct MDB_DEV_POINT_ST {
    uint8_t ucType;       // value kind (MDB_DEV_KIND_*)
    uint8_t ucPrecision;
    uint8_t ucRes2[6];
    union {
        int32_t iVal;
        double dVal;
    } data;
    uint8_t ucRes16[8];
} MDB_DEV_POINT_ST;

#define MDB_DEV_POINT_TEXT_LEN 1024
// Value of a data point of kind 3.
typedef struct MDB_DEV_POINT_STR_ST {
    uint8_t ucType;       // 3 = string
    uint8_t ucRes1[3];
    char szText[MDB_DEV_POINT_TEXT_LEN];
} MDB_DEV_POINT_STR_ST;

// Expression of a data point of kind 4.
typedef struct MDB_DEV_POINT_EXP_ST {
    uint8_t ucType;       // 4 = expression
    uint8_t ucRes1[3];
    char szText[2048];
    int32_t ExpNum;
} MDB_DEV_POINT_EXP_ST;

// Command definition; the device's commands are stored as one array of these.
typedef struct {
    uint32_t CmdId;
    char Name[128];
    int32_t CmdType;
    int32_t rsv;
    uint32_t ParamNum;
    uint32_t ParamIds[MDB_DEV_CMD_PARAM_MAX];
} TAV_DEV_CMD_ST;

// Command parameter definition.
typedef struct {
    uint32_t ParamId;
    char Name[128];
    int32_t SetValue;
    int32_t Precision;
    int32_t ParamType;
} TAV_DEV_CMD_PARAM_ST;

typedef struct {
    int32_t EventNum;
    int32_t ActiveAlarmNum;
} TAV_ALARM_EVENT_BASE_INFO_ST;

typedef struct {
    uint32_t EventId;
} TAV_ALARM_EVENT_ITEM_ST;

// Alarm event configuration.
typedef struct {
    uint32_t EventId;
    int32_t PointId;
    int32_t Level;
    uint8_t Enable;
    uint8_t EventType;  // 0 = no event configured here
    uint8_t EventType2;
    uint8_t rsv0[9];
    double Threshold;
    double Threshold2;
    uint8_t rsv1[4];
    uint16_t Delay;
    uint16_t Delay2;
    char Name[128];
} TAV_ALARM_EVENT_CONFIG_ST;

// Alarm event state.
typedef struct {
    uint8_t enable;
    uint8_t status;  // 1 = active
    uint8_t rsv[2];
    int32_t time;
    double value;
} ALARM_STATUS_ST;

#ifdef __cplusplus
#define MDB_DEV_STATIC_ASSERT static_assert
#else
#define MDB_DEV_STATIC_ASSERT _Static_assert
#endif
MDB_DEV_STATIC_ASSERT(sizeof(DEV_MANAGE_ST) == 6856, "DEV_MANAGE_ST size");
MDB_DEV_STATIC_ASSERT(offsetof(DEV_MANAGE_ST, enable) == 4, "enable");
MDB_DEV_STATIC_ASSERT(offsetof(DEV_MANAGE_ST, addr) == 6, "addr");
MDB_DEV_STATIC_ASSERT(offsetof(DEV_MANAGE_ST, name) == 8, "name");
MDB_DEV_STATIC_ASSERT(offsetof(DEV_MANAGE_ST, comPort) == 72, "comPort");
MDB_DEV_STATIC_ASSERT(offsetof(DEV_MANAGE_ST, protocol) == 76, "protocol");
MDB_DEV_STATIC_ASSERT(offsetof(DEV_MANAGE_ST, Overtime) == 80, "Overtime");
MDB_DEV_STATIC_ASSERT(offsetof(DEV_MANAGE_ST, DataSaveSpan) == 84, "DataSaveSpan");
MDB_DEV_STATIC_ASSERT(offsetof(DEV_MANAGE_ST, pollIntervalMs) == 88, "pollIntervalMs");
MDB_DEV_STATIC_ASSERT(offsetof(DEV_MANAGE_ST, IP) == 93, "IP");
MDB_DEV_STATIC_ASSERT(offsetof(DEV_MANAGE_ST, port) == 110, "port");
MDB_DEV_STATIC_ASSERT(offsetof(DEV_MANAGE_ST, CommType) == 112, "CommType");
MDB_DEV_STATIC_ASSERT(offsetof(DEV_MANAGE_ST, col) == 116, "col");
MDB_DEV_STATIC_ASSERT(offsetof(DEV_MANAGE_ST, typeName) == 1549, "typeName");
MDB_DEV_STATIC_ASSERT(offsetof(DEV_MANAGE_ST, protocolFile) == 1613, "protocolFile");
MDB_DEV_STATIC_ASSERT(offsetof(DEV_MANAGE_ST, modelName) == 1692, "modelName");
MDB_DEV_STATIC_ASSERT(sizeof(TAV_DEV_DATAP_BASE_INFO_ST) == 8, "base info size");
MDB_DEV_STATIC_ASSERT(sizeof(TAV_DEV_DATAP_ITEM_ST) == 4, "data id size");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_DEV_DATAP_INFO_ST, Name) == 4, "point name");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_DEV_DATAP_INFO_ST, DefineType) == 132, "DefineType");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_DEV_DATAP_INFO_ST, eventIds) == 144, "eventIds");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_DEV_DATAP_INFO_ST, ParamText) == 272, "ParamText");
MDB_DEV_STATIC_ASSERT(sizeof(TAV_DEV_DATAP_INFO_ST) == 400, "point definition size");
MDB_DEV_STATIC_ASSERT(sizeof(MDB_DEV_POINT_ST) == 24, "MDB_DEV_POINT_ST size");
MDB_DEV_STATIC_ASSERT(offsetof(MDB_DEV_POINT_ST, ucPrecision) == 1, "precision");
MDB_DEV_STATIC_ASSERT(offsetof(MDB_DEV_POINT_ST, data) == 8, "value");
MDB_DEV_STATIC_ASSERT(offsetof(MDB_DEV_POINT_STR_ST, szText) == 4, "string value");
MDB_DEV_STATIC_ASSERT(sizeof(MDB_DEV_POINT_STR_ST) == 1028, "string value size");
MDB_DEV_STATIC_ASSERT(offsetof(MDB_DEV_POINT_EXP_ST, szText) == 4, "expression text");
MDB_DEV_STATIC_ASSERT(offsetof(MDB_DEV_POINT_EXP_ST, ExpNum) == 2052, "expression number");
MDB_DEV_STATIC_ASSERT(sizeof(TAV_DEV_CMD_ST) == 656, "TAV_DEV_CMD_ST size");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_DEV_CMD_ST, Name) == 4, "command name");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_DEV_CMD_ST, ParamNum) == 140, "ParamNum");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_DEV_CMD_ST, ParamIds) == 144, "ParamIds");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_DEV_CMD_PARAM_ST, Name) == 4, "parameter name");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_DEV_CMD_PARAM_ST, SetValue) == 132, "SetValue");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_DEV_CMD_PARAM_ST, Precision) == 136, "parameter Precision");
MDB_DEV_STATIC_ASSERT(sizeof(TAV_DEV_CMD_PARAM_ST) == 144, "parameter size");
MDB_DEV_STATIC_ASSERT(sizeof(TAV_ALARM_EVENT_BASE_INFO_ST) == 8, "alarm base size");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_ALARM_EVENT_CONFIG_ST, PointId) == 4, "PointId");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_ALARM_EVENT_CONFIG_ST, Enable) == 12, "Enable");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_ALARM_EVENT_CONFIG_ST, EventType) == 13, "EventType");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_ALARM_EVENT_CONFIG_ST, EventType2) == 14, "EventType2");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_ALARM_EVENT_CONFIG_ST, Threshold) == 24, "Threshold");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_ALARM_EVENT_CONFIG_ST, Threshold2) == 32, "Threshold2");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_ALARM_EVENT_CONFIG_ST, Delay) == 44, "Delay");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_ALARM_EVENT_CONFIG_ST, Delay2) == 46, "Delay2");
MDB_DEV_STATIC_ASSERT(offsetof(TAV_ALARM_EVENT_CONFIG_ST, Name) == 48, "event name");
MDB_DEV_STATIC_ASSERT(sizeof(TAV_ALARM_EVENT_CONFIG_ST) == 176, "alarm configuration size");
MDB_DEV_STATIC_ASSERT(offsetof(ALARM_STATUS_ST, status) == 1, "status");
MDB_DEV_STATIC_ASSERT(offsetof(ALARM_STATUS_ST, time) == 4, "time");
MDB_DEV_STATIC_ASSERT(offsetof(ALARM_STATUS_ST, value) == 8, "value");
MDB_DEV_STATIC_ASSERT(sizeof(ALARM_STATUS_ST) == 16, "alarm state size");
#undef MDB_DEV_STATIC_ASSERT

// ---- store -------------------------------------------------------------------------
// Opens the memory database for the device type's records (the process's shared
// environment). 0 = open.
DEVSTORE_API int mdb_dev_init(int devType);
// Ends the use of the device type's records; the shared environment stays open.
DEVSTORE_API int mdb_dev_deinit(int devType);

// Raw value of any memory-database key: *len holds the buffer size on entry and the
// stored length on return. When the value does not fit, nothing is copied, *len is the
// stored size and the result MDB_DEV_ERR_SIZE; a missing key gives MDB_DEV_ERR_NOTFOUND
// and *len 0.
DEVSTORE_API int mdb_dev_get(const char *key, void *buf, int *len);

// ---- reading (records are left unchanged on failure) ------------------------------
DEVSTORE_API int mdb_dev_get_dev_mng(int devType, int devIndex, DEV_MANAGE_ST *mng);
// Counts of data points and commands of the device (the lengths of its lists).
DEVSTORE_API int mdb_dev_get_datap_base_info(int devType, int devIndex, TAV_DEV_DATAP_BASE_INFO_ST *info);
// Copies up to `capacity` data ids in definition order; returns the number copied.
DEVSTORE_API int mdb_dev_get_datap_list(int devType, int devIndex, TAV_DEV_DATAP_ITEM_ST *list, int capacity);
DEVSTORE_API int mdb_dev_get_datap_info(int devType, int devIndex, uint32_t dataId, TAV_DEV_DATAP_INFO_ST *info);
DEVSTORE_API int mdb_dev_get_datap(int devType, int devIndex, uint32_t dataId, MDB_DEV_POINT_ST *point);
DEVSTORE_API int mdb_dev_get_datap_str(int devType, int devIndex, uint32_t dataId, MDB_DEV_POINT_STR_ST *point);
DEVSTORE_API int mdb_dev_get_datap_exp(int devType, int devIndex, uint32_t dataId, MDB_DEV_POINT_EXP_ST *exp);
// Copies up to `capacity` command definitions; returns the number copied.
DEVSTORE_API int mdb_dev_get_cmd_list(int devType, int devIndex, TAV_DEV_CMD_ST *list, int capacity);
DEVSTORE_API int mdb_dev_get_cmd_info(int devType, int devIndex, uint32_t cmdId, TAV_DEV_CMD_ST *cmd);
DEVSTORE_API int mdb_dev_get_cmd_param(int devType, int devIndex, uint32_t paramId, TAV_DEV_CMD_PARAM_ST *param);
// Id of the first command of type `cmdType`.
DEVSTORE_API int mdb_dev_get_cmdId_by_type(int devType, int devIndex, int cmdType, int *cmdId);
// First parameter of type `paramType` among the parameters of the device's commands,
// in command order.
DEVSTORE_API int mdb_dev_get_cmd_param_by_type(int devType, int devIndex, int paramType,
                                               TAV_DEV_CMD_PARAM_ST *param);
// Number of alarm events and of those whose state is active.
DEVSTORE_API int mdb_dev_get_alarm_conf_base_info(int devType, int devIndex, TAV_ALARM_EVENT_BASE_INFO_ST *info);
// Copies up to `capacity` alarm event ids; returns the number copied.
DEVSTORE_API int mdb_dev_get_alarm_list(int devType, int devIndex, TAV_ALARM_EVENT_ITEM_ST *list, int capacity);
DEVSTORE_API int mdb_dev_get_alarm_conf(int devType, int devIndex, uint32_t eventId, TAV_ALARM_EVENT_CONFIG_ST *conf);
DEVSTORE_API int mdb_dev_get_alarm_stat(int devType, int devIndex, uint32_t eventId, ALARM_STATUS_ST *stat);
// The same with the record first; `flag` is unused (pass 0).
DEVSTORE_API int mdb_dev_get_alarm_stat_ex(ALARM_STATUS_ST *stat, int devType, int devIndex, uint32_t eventId,
                                           int flag);

// ---- writing -----------------------------------------------------------------------
DEVSTORE_API int mdb_dev_set_dev_mng(int devType, int devIndex, const DEV_MANAGE_ST *mng);
// Stores a data-point definition; a new data id is appended to the device's list.
DEVSTORE_API int mdb_dev_set_datap_info(int devType, int devIndex, uint32_t dataId,
                                        const TAV_DEV_DATAP_INFO_ST *info);
DEVSTORE_API int mdb_dev_set_datap(int devType, int devIndex, uint32_t dataId, const MDB_DEV_POINT_ST *point);
DEVSTORE_API int mdb_dev_set_datap_str(int devType, int devIndex, uint32_t dataId,
                                       const MDB_DEV_POINT_STR_ST *point);
DEVSTORE_API int mdb_dev_set_datap_exp(int devType, int devIndex, uint32_t dataId,
                                       const MDB_DEV_POINT_EXP_ST *exp);
// Stores a command definition, replacing the one with the same CmdId or appending it.
// ParamNum above MDB_DEV_CMD_PARAM_MAX is refused.
DEVSTORE_API int mdb_dev_set_cmd(int devType, int devIndex, const TAV_DEV_CMD_ST *cmd);
DEVSTORE_API int mdb_dev_set_cmd_param(int devType, int devIndex, uint32_t paramId,
                                       const TAV_DEV_CMD_PARAM_ST *param);
// Stores an alarm event configuration; a new event id is appended to the device's list.
DEVSTORE_API int mdb_dev_set_alarm_conf(int devType, int devIndex, uint32_t eventId,
                                        const TAV_ALARM_EVENT_CONFIG_ST *conf);
DEVSTORE_API int mdb_dev_set_alarm_stat(int devType, int devIndex, uint32_t eventId, const ALARM_STATUS_ST *stat);
// Deletes every record of the device. Returns the number of keys deleted.
DEVSTORE_API int mdb_dev_clear(int devType, int devIndex);

#ifdef __cplusplus
}
#endif

#endif
