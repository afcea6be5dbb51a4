// Records of the protocol plug-in interface: the request buffer of one query, the battery
// module it addresses, the query with its list of data points. The device layer that loads
// a plug-in owns all of them and is built separately, so their layouts are binary
// interfaces. Bytes named ucRes* belong to the device layer: a plug-in neither reads nor
// writes them.
//
// The unit is a 32-bit ARM target with 4-byte pointers; the full layouts hold there and are
// asserted whenever pointers are 4 bytes wide. On a 64-bit development host the pointers keep
// their natural width, so the fields behind a pointer move; there only the offsets that no
// pointer precedes are asserted (and the spacing of the integer runs). Both sides of the
// boundary are built for the same target and agree on whichever layout applies.
#ifndef QX_PROTO_RECORDS_H
#define QX_PROTO_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include <nlohmann/json.hpp>

#include "devrecords.h"

#define PROTO_SEND_BUF_LEN 4096

// One battery module as the device layer knows it.
struct MODULE_ST {
    uint8_t ucRes0[8];     // the current sensor module keeps device and group index here
    uint32_t module_addr;  // 16-bit bus address (a reply's address is compared in full)
    float set_current;     // the current that the current frame carries (x 1000)
};

struct DATA_POINT_NODE;

// The request side of one query.
struct _DYNAMIC_DATA_INFO {
    uint8_t unit_id;                       // unit or slave identifier
    uint8_t ucRes1[7];
    uint8_t send_buf[PROTO_SEND_BUF_LEN];  // the request the builder writes
    int32_t send_len;
    uint8_t ucRes4108[4];
    MODULE_ST *module;                     // the addressed module
};

// One query and its data points; given to the builder and afterwards to the parser.
struct _THIRDLIB_QUERY_CONF {
    uint8_t ucRes0[8];
    int32_t cmd;          // function code or frame command
    int32_t start_reg;
    int32_t reg_count;
    uint8_t ucRes20[4];
    DATA_POINT_NODE *point_list;  // null = no points
};

// One data point of a query, in a singly linked list.
struct DATA_POINT_NODE {
    DATA_POINT_NODE *next;
    uint8_t ucRes4[4];
    int32_t reg_addr;
    int32_t data_type;
    int32_t byte_order;      // 0 = high byte first, else low byte first
    int32_t data_id;         // copied into the result
    const char *param_text;  // "a,b"
    const char *ratio_text;  // decimal factor
    uint8_t ucRes32[16];
    nlohmann::json meta;     // [{"p7": type}, {"p8": index}, {"p11": protocol id}]
    int32_t name_flag;       // item selector
};

#define PROTO_ASSERT static_assert

PROTO_ASSERT(sizeof(nlohmann::json) == 16, "a JSON value takes 16 bytes of a data-point node");

PROTO_ASSERT(offsetof(MODULE_ST, module_addr) == 8, "MODULE_ST.module_addr");
PROTO_ASSERT(offsetof(MODULE_ST, set_current) == 12, "MODULE_ST.set_current");
PROTO_ASSERT(sizeof(MODULE_ST) >= 16, "MODULE_ST size");

PROTO_ASSERT(offsetof(_DYNAMIC_DATA_INFO, unit_id) == 0, "_DYNAMIC_DATA_INFO.unit_id");
PROTO_ASSERT(offsetof(_DYNAMIC_DATA_INFO, send_buf) == 8, "_DYNAMIC_DATA_INFO.send_buf");
PROTO_ASSERT(offsetof(_DYNAMIC_DATA_INFO, send_len) == 4104, "_DYNAMIC_DATA_INFO.send_len");
PROTO_ASSERT(offsetof(_DYNAMIC_DATA_INFO, module) == 4112, "_DYNAMIC_DATA_INFO.module");

PROTO_ASSERT(offsetof(_THIRDLIB_QUERY_CONF, cmd) == 8, "_THIRDLIB_QUERY_CONF.cmd");
PROTO_ASSERT(offsetof(_THIRDLIB_QUERY_CONF, start_reg) == 12, "_THIRDLIB_QUERY_CONF.start_reg");
PROTO_ASSERT(offsetof(_THIRDLIB_QUERY_CONF, reg_count) == 16, "_THIRDLIB_QUERY_CONF.reg_count");
PROTO_ASSERT(offsetof(_THIRDLIB_QUERY_CONF, point_list) == 24, "_THIRDLIB_QUERY_CONF.point_list");

PROTO_ASSERT(offsetof(DATA_POINT_NODE, next) == 0, "DATA_POINT_NODE.next");
PROTO_ASSERT(offsetof(DATA_POINT_NODE, data_type) - offsetof(DATA_POINT_NODE, reg_addr) == 4 &&
                 offsetof(DATA_POINT_NODE, byte_order) - offsetof(DATA_POINT_NODE, reg_addr) == 8 &&
                 offsetof(DATA_POINT_NODE, data_id) - offsetof(DATA_POINT_NODE, reg_addr) == 12,
             "DATA_POINT_NODE integer run");

#if QX_DEVREC_PTR32
PROTO_ASSERT(sizeof(_DYNAMIC_DATA_INFO) == 4116, "_DYNAMIC_DATA_INFO size");
PROTO_ASSERT(sizeof(_THIRDLIB_QUERY_CONF) == 28, "_THIRDLIB_QUERY_CONF size");
PROTO_ASSERT(sizeof(MODULE_ST) == 16, "MODULE_ST size");
PROTO_ASSERT(offsetof(DATA_POINT_NODE, reg_addr) == 8, "DATA_POINT_NODE.reg_addr");
PROTO_ASSERT(offsetof(DATA_POINT_NODE, data_type) == 12, "DATA_POINT_NODE.data_type");
PROTO_ASSERT(offsetof(DATA_POINT_NODE, byte_order) == 16, "DATA_POINT_NODE.byte_order");
PROTO_ASSERT(offsetof(DATA_POINT_NODE, data_id) == 20, "DATA_POINT_NODE.data_id");
PROTO_ASSERT(offsetof(DATA_POINT_NODE, param_text) == 24, "DATA_POINT_NODE.param_text");
PROTO_ASSERT(offsetof(DATA_POINT_NODE, ratio_text) == 28, "DATA_POINT_NODE.ratio_text");
PROTO_ASSERT(offsetof(DATA_POINT_NODE, meta) == 48, "DATA_POINT_NODE.meta");
PROTO_ASSERT(offsetof(DATA_POINT_NODE, name_flag) == 64, "DATA_POINT_NODE.name_flag");
PROTO_ASSERT(sizeof(DATA_POINT_NODE) >= 68, "DATA_POINT_NODE size");
#endif

#undef PROTO_ASSERT

#endif
