// Records exchanged with the platform's application services. Each is a binary
// interface format: sizes and offsets are fixed and checked at compile time.
#ifndef QX_APPSVC_TYPES_H
#define QX_APPSVC_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QX_APPSVC_ASSERT static_assert
#else
#define QX_APPSVC_ASSERT _Static_assert
#endif

// Control message of the control bus. The device host's control command DEVICE_MSG_ST
// (devrecords.h) has the same layout under its own field names. 540 bytes of fields;
// receivers use a 544-byte buffer.
typedef struct CTRL_MSG_ST {
    int32_t Type;       // 0 in every message the system sends
    uint16_t CtrlType;  // CTRL_TYPE_CONTROL or CTRL_TYPE_CONFIG
    uint16_t DevType;
    uint16_t DevIndex;  // notice 213: 1-based port number, 0 = all
    uint16_t usPad;     // zero
    int32_t CmdID;      // notice number or the device's command id
    int32_t Param1;     // control command: sender code
    int32_t Param2;
    char Param3[256];   // command parameter text
    char Param4[256];   // command name text
    int32_t Param5;
} CTRL_MSG_ST;

#define CTRL_MSG_SIZE 540
#define CTRL_MSG_RECV_SIZE 544
QX_APPSVC_ASSERT(sizeof(CTRL_MSG_ST) == CTRL_MSG_SIZE, "CTRL_MSG_ST size");
QX_APPSVC_ASSERT(offsetof(CTRL_MSG_ST, CtrlType) == 4, "CTRL_MSG_ST.CtrlType");
QX_APPSVC_ASSERT(offsetof(CTRL_MSG_ST, DevType) == 6, "CTRL_MSG_ST.DevType");
QX_APPSVC_ASSERT(offsetof(CTRL_MSG_ST, DevIndex) == 8, "CTRL_MSG_ST.DevIndex");
QX_APPSVC_ASSERT(offsetof(CTRL_MSG_ST, CmdID) == 12, "CTRL_MSG_ST.CmdID");
QX_APPSVC_ASSERT(offsetof(CTRL_MSG_ST, Param1) == 16, "CTRL_MSG_ST.Param1");
QX_APPSVC_ASSERT(offsetof(CTRL_MSG_ST, Param2) == 20, "CTRL_MSG_ST.Param2");
QX_APPSVC_ASSERT(offsetof(CTRL_MSG_ST, Param3) == 24, "CTRL_MSG_ST.Param3");
QX_APPSVC_ASSERT(offsetof(CTRL_MSG_ST, Param4) == 280, "CTRL_MSG_ST.Param4");
QX_APPSVC_ASSERT(offsetof(CTRL_MSG_ST, Param5) == 536, "CTRL_MSG_ST.Param5");

enum {
    CTRL_TYPE_CONTROL = 1,  // control command to a device
    CTRL_TYPE_CONFIG = 2    // configuration-change notice
};

// Bus services and notice numbers.
enum {
    MSG_SVC_CTRL = 19,
    MSG_SVC_UART = 29,
    MSG_SVC_GATEWAY = 30,
    MSG_SVC_SMS = 51,
    MSG_SVC_EMAIL = 52
};
enum {
    CTRL_CMD_USER_CONF = 208,
    CTRL_CMD_UART_CONF = 213,
    CTRL_CMD_SCHEDULE_CONF = 234,
    NOTICE_HW_RESET = 4001,
    NOTICE_DB_CORRUPT = 4003
};

// Socket kinds (ZeroMQ's numbers).
enum {
    MQ_KIND_SUB = 2,
    MQ_KIND_REQ = 3,
    MQ_KIND_REP = 4,
    MQ_KIND_PULL = 7,
    MQ_KIND_PUSH = 8
};

// Parameters of one serial port.
typedef struct COM_PARAM_ST {
    uint8_t com_type;        // 0 RS-232, 1 RS-485
    uint8_t is_en;
    uint8_t uiCom;           // 1-based port number, 0 = unused slot
    uint8_t bandrate_index;  // 0..7
    uint8_t stopbits;
    uint8_t databits;
    uint8_t evenbits;        // 0 none, 1 odd, 2 even, 3 space, 4 mark
    uint8_t typeSupport;
    uint16_t interval;       // ms
    uint16_t is_pass;
    char devName[32];
} COM_PARAM_ST;
QX_APPSVC_ASSERT(sizeof(COM_PARAM_ST) == 44, "COM_PARAM_ST size");
QX_APPSVC_ASSERT(offsetof(COM_PARAM_ST, interval) == 8, "COM_PARAM_ST.interval");
QX_APPSVC_ASSERT(offsetof(COM_PARAM_ST, is_pass) == 10, "COM_PARAM_ST.is_pass");
QX_APPSVC_ASSERT(offsetof(COM_PARAM_ST, devName) == 12, "COM_PARAM_ST.devName");

#define UART_PORT_MAX 20

// One entry of uart's pending-device list.
typedef struct COMMON_MSG_ST {
    uint32_t uiDevType;
    uint32_t uiDevIndex;
    int32_t iFailed;
    int32_t iRecvLen;
    uint64_t ullTimeMs;
    int32_t iFailCount;
    int32_t iNoRestart;
} COMMON_MSG_ST;
QX_APPSVC_ASSERT(sizeof(COMMON_MSG_ST) == 32, "COMMON_MSG_ST size");
QX_APPSVC_ASSERT(offsetof(COMMON_MSG_ST, ullTimeMs) == 16, "COMMON_MSG_ST.ullTimeMs");
QX_APPSVC_ASSERT(offsetof(COMMON_MSG_ST, iFailCount) == 24, "COMMON_MSG_ST.iFailCount");
QX_APPSVC_ASSERT(offsetof(COMMON_MSG_ST, iNoRestart) == 28, "COMMON_MSG_ST.iNoRestart");

// A digital-input reading.
typedef struct SWITCH_DATA_ST {
    int32_t status;  // input level
    int32_t valid;   // 1 = the reading is valid
} SWITCH_DATA_ST;
QX_APPSVC_ASSERT(sizeof(SWITCH_DATA_ST) == 8, "SWITCH_DATA_ST size");

#undef QX_APPSVC_ASSERT

#endif
