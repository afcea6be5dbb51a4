// Records that cross between the device host, the device base class, the device modules
// and the protocol plug-ins. Each is a binary interface format shared with code built
// separately: little-endian, texts zero-terminated within their field, sizes and offsets
// checked at compile time.
//
// The unit is a 32-bit ARM target, where a pointer takes 4 bytes. _TAV_COMM_DATA carries
// two pointers; its full layout (112 bytes) holds there and is asserted whenever pointers
// are 4 bytes wide. On a 64-bit development host the pointers are left at their natural
// width, so the fields from the first pointer on move and the record grows; there only the
// offsets in front of the first pointer are asserted. Both sides of the boundary are always
// built for the same target, so they agree on whichever layout applies.
#ifndef QX_DEVRECORDS_H
#define QX_DEVRECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "devmsg.h"
#include "devstore.h"

#ifdef __cplusplus
#define QX_DEVREC_ASSERT static_assert
#else
#define QX_DEVREC_ASSERT _Static_assert
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#define QX_DEVREC_PTR32 1
#else
#define QX_DEVREC_PTR32 0
#endif

// ---------------------------------------------------------------------------------------
// Device configuration, as the host hands it to init and reset. The first 120 bytes are
// the platform's device management record; bytes not named here belong to the host and are
// copied unchanged.
#define DEVICE_CONFIG_SIZE 5792
#define DEVICE_NAME_LEN 64
#define DEVICE_IP_LEN 16
#define DEVICE_EXTERN_JSON_LEN 4096

typedef struct DEVICE_CONFIG_ST {
    int32_t devId;
    uint8_t enable;             // 1 enabled, 0 disabled
    uint8_t ucRes5;
    uint16_t addr;
    char name[DEVICE_NAME_LEN];
    uint8_t comPort;            // serial port or bus number
    uint8_t ucRes73[3];
    int32_t protocol;
    int32_t Overtime;           // seconds of silence before the link counts as lost
    uint8_t DataSaveSpan;       // history setting
    uint8_t ucRes85[3];
    int32_t pollIntervalMs;
    uint8_t ucRes92;
    char IP[DEVICE_IP_LEN];
    uint8_t ucRes109;
    uint16_t tcpPort;
    int32_t commType;
    uint8_t col;
    uint8_t ucRes117[1528 - 117];
    uint16_t devType;
    uint16_t devIndex;
    uint8_t ucRes1532[1680 - 1532];
    int32_t group;              // index of the group device (battery group of a sensor)
    uint8_t ucRes1684[4];
    char externJson[DEVICE_EXTERN_JSON_LEN];  // the device's own JSON parameter text
    uint8_t ucRes5784[4];
    int32_t conf_flag;
} DEVICE_CONFIG_ST;

QX_DEVREC_ASSERT(sizeof(DEVICE_CONFIG_ST) == DEVICE_CONFIG_SIZE, "DEVICE_CONFIG_ST size");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, enable) == 4, "DEVICE_CONFIG_ST.enable");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, addr) == 6, "DEVICE_CONFIG_ST.addr");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, name) == 8, "DEVICE_CONFIG_ST.name");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, comPort) == 72, "DEVICE_CONFIG_ST.comPort");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, protocol) == 76, "DEVICE_CONFIG_ST.protocol");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, Overtime) == 80, "DEVICE_CONFIG_ST.Overtime");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, DataSaveSpan) == 84, "DEVICE_CONFIG_ST.DataSaveSpan");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, pollIntervalMs) == 88, "DEVICE_CONFIG_ST.pollIntervalMs");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, IP) == 93, "DEVICE_CONFIG_ST.IP");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, tcpPort) == 110, "DEVICE_CONFIG_ST.tcpPort");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, commType) == 112, "DEVICE_CONFIG_ST.commType");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, col) == 116, "DEVICE_CONFIG_ST.col");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, devType) == 1528, "DEVICE_CONFIG_ST.devType");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, devIndex) == 1530, "DEVICE_CONFIG_ST.devIndex");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, group) == 1680, "DEVICE_CONFIG_ST.group");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, externJson) == 1688, "DEVICE_CONFIG_ST.externJson");
QX_DEVREC_ASSERT(offsetof(DEVICE_CONFIG_ST, conf_flag) == 5788, "DEVICE_CONFIG_ST.conf_flag");

// ---------------------------------------------------------------------------------------
// Control command to a device: the control message of the bus under the device host's
// field names (same 540-byte layout).
#define DEVICE_MSG_SIZE 540
#define DEVICE_MSG_TEXT_LEN 256

typedef struct DEVICE_MSG_ST {
    int32_t lType;              // a long on the 32-bit target; 0 in messages we build
    uint16_t usCtrlType;        // 1 control command, 2 configuration notice
    uint16_t usDevType;
    uint16_t usDevIndex;
    uint16_t usPad;             // zero
    uint32_t uiCmdID;           // command id
    uint32_t uiParam1;          // sender code: 2 scheduler, 6 I/O panel module
    uint32_t uiParam2;          // union id
    char ucParam3[DEVICE_MSG_TEXT_LEN];  // parameter text
    char ucParam4[DEVICE_MSG_TEXT_LEN];  // command name
    uint32_t uiParam5;          // cmdFlg
} DEVICE_MSG_ST;

QX_DEVREC_ASSERT(sizeof(DEVICE_MSG_ST) == DEVICE_MSG_SIZE, "DEVICE_MSG_ST size");
QX_DEVREC_ASSERT(offsetof(DEVICE_MSG_ST, usCtrlType) == 4, "DEVICE_MSG_ST.usCtrlType");
QX_DEVREC_ASSERT(offsetof(DEVICE_MSG_ST, usDevType) == 6, "DEVICE_MSG_ST.usDevType");
QX_DEVREC_ASSERT(offsetof(DEVICE_MSG_ST, usDevIndex) == 8, "DEVICE_MSG_ST.usDevIndex");
QX_DEVREC_ASSERT(offsetof(DEVICE_MSG_ST, uiCmdID) == 12, "DEVICE_MSG_ST.uiCmdID");
QX_DEVREC_ASSERT(offsetof(DEVICE_MSG_ST, uiParam1) == 16, "DEVICE_MSG_ST.uiParam1");
QX_DEVREC_ASSERT(offsetof(DEVICE_MSG_ST, uiParam2) == 20, "DEVICE_MSG_ST.uiParam2");
QX_DEVREC_ASSERT(offsetof(DEVICE_MSG_ST, ucParam3) == 24, "DEVICE_MSG_ST.ucParam3");
QX_DEVREC_ASSERT(offsetof(DEVICE_MSG_ST, ucParam4) == 280, "DEVICE_MSG_ST.ucParam4");
QX_DEVREC_ASSERT(offsetof(DEVICE_MSG_ST, uiParam5) == 536, "DEVICE_MSG_ST.uiParam5");

// The base object's reply record is at least this large; the modules clear this many bytes
// of it before each exchange.
#define DEVICE_RECV_RECORD_CLEAR_LEN 1080

// Host records that the modules only pass on; their layout is the host's.
typedef struct DEVICE_INFO_ST DEVICE_INFO_ST;
typedef struct DEVICE_CALLBACK_ST DEVICE_CALLBACK_ST;

// ---------------------------------------------------------------------------------------
// Result of one data point, filled by the protocol plug-ins (one per node of a query) and
// by the gateway module for the alarm judgement.
typedef struct MODULE_ST MODULE_ST;  // laid out with the protocol plug-in records

enum {
    TAV_VALUE_INT = 1,     // iValue
    TAV_VALUE_DOUBLE = 2,  // dValue
    TAV_VALUE_STRING = 3   // szValue
};

#define TAV_COMM_DATA_SIZE 112
#define TAV_COMM_VALUE_LEN 64

typedef struct _TAV_COMM_DATA {
    int32_t dataId;                  // platform data id
    int32_t param;                   // second number of the point's parameter text
    int32_t kind;                    // TAV_VALUE_*
    int32_t iValue;
    char szValue[TAV_COMM_VALUE_LEN];
    double dValue;
    uint8_t ucRes88[4];
    char *jsonText;                  // optional heap text; the plug-in's caller frees it
    MODULE_ST *module;               // record 0: the module that answered (set by the caller)
    int32_t replyLen;                // record 0: reply length in bytes (set by the caller)
    uint8_t ucRes104[8];
} _TAV_COMM_DATA;

QX_DEVREC_ASSERT(offsetof(_TAV_COMM_DATA, dataId) == 0, "_TAV_COMM_DATA.dataId");
QX_DEVREC_ASSERT(offsetof(_TAV_COMM_DATA, param) == 4, "_TAV_COMM_DATA.param");
QX_DEVREC_ASSERT(offsetof(_TAV_COMM_DATA, kind) == 8, "_TAV_COMM_DATA.kind");
QX_DEVREC_ASSERT(offsetof(_TAV_COMM_DATA, iValue) == 12, "_TAV_COMM_DATA.iValue");
QX_DEVREC_ASSERT(offsetof(_TAV_COMM_DATA, szValue) == 16, "_TAV_COMM_DATA.szValue");
QX_DEVREC_ASSERT(offsetof(_TAV_COMM_DATA, dValue) == 80, "_TAV_COMM_DATA.dValue");
QX_DEVREC_ASSERT(offsetof(_TAV_COMM_DATA, ucRes88) == 88, "_TAV_COMM_DATA.ucRes88");
#if QX_DEVREC_PTR32
QX_DEVREC_ASSERT(sizeof(_TAV_COMM_DATA) == TAV_COMM_DATA_SIZE, "_TAV_COMM_DATA size");
QX_DEVREC_ASSERT(offsetof(_TAV_COMM_DATA, jsonText) == 92, "_TAV_COMM_DATA.jsonText");
QX_DEVREC_ASSERT(offsetof(_TAV_COMM_DATA, module) == 96, "_TAV_COMM_DATA.module");
QX_DEVREC_ASSERT(offsetof(_TAV_COMM_DATA, replyLen) == 100, "_TAV_COMM_DATA.replyLen");
QX_DEVREC_ASSERT(offsetof(_TAV_COMM_DATA, ucRes104) == 104, "_TAV_COMM_DATA.ucRes104");
#endif

// ---------------------------------------------------------------------------------------
// The platform's value of one data point in the memory database (MDB_DEV_POINT_ST and its
// string form MDB_DEV_POINT_STR_ST) are the data store's records: devstore.h.

// Data ids and other platform numbers the device modules use.
enum {
    DATAP_COMM_STATUS = 29000,        // 0 linked, 1 lost, 255 undetermined
    DATAP_DEV_NAME = 29001,           // string
    DATAP_GROUP_CURRENT = 29035,      // current of a battery group (double)
    DATAP_GROUP_POLL_SWITCH = 29051,  // 1 = poll the group's current sensor modules
    DATAP_OWN_DEV_INDEX = 29064,      // own device index of a current sensor module
    DATAP_DISCHARGE_STATUS = 29916,   // discharge tester state
    ALARM_GROUP_CLEAR_SENSOR = 60000  // battery group event that clears sensor alarms
};
enum {
    COMM_STATUS_LINKED = 0,
    COMM_STATUS_LOST = 1,
    COMM_STATUS_UNKNOWN = 255
};
enum {
    DEV_TYPE_BATTERY_GROUP = 27,
    CMD_TYPE_COLOUR = 17,     // the colour command and its red parameter
    CMD_PARAM_GREEN = 18,
    CMD_PARAM_BLUE = 19
};

#undef QX_DEVREC_ASSERT

#endif
