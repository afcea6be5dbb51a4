// Battery monitor plug-in: 0x7E frames to one battery module on a bus. A query is either
// the parameter query (0x11) or the current frame (0x15) carrying the module's current;
// the answer is checked (start and end byte, module address, check value) and decoded into
// the results of the data points whose item selector the command knows.
//
// A frame is 0x7E, address (2), 0x11, command, data length, data, check value (2, high byte
// first), 0x0D. A value is decoded only when its bytes lie in front of the check value of
// the received frame, so a short frame can never make the decoder read beyond it.
#include <math.h>
#include <string.h>

#include "devlayer.h"
#include "proto_common.h"
#include "proto_plugin.h"
#include "qx_log.h"

namespace {

const char DEBUG_KEY[] = "debug:modquery";
const char LOG_MODULE[] = "BTM6400";

enum {
    FRAME_HEAD = 0x7E,
    FRAME_TAIL = 0x0D,
    FRAME_SOURCE = 0x11,
    CMD_PARAM = 0x11,
    CMD_CURRENT = 0x15,
    PARAM_QUERY_LEN = 11,
    CURRENT_FRAME_LEN = 13,
    FRAME_MIN_LEN = 9,     // header (6), check value (2), end byte
    FRAME_TRAILER_LEN = 3  // check value and end byte
};

enum { REPLY_INVALID = -10, RECORD_MISSING = -1 };

enum class Encoding { Unsigned16, SignMagnitude16, SignMagnitude32 };

// Values of the answers: command, item selector, first byte, encoding.
struct ValueSlot {
    int command;
    int name_flag;
    int offset;
    Encoding encoding;
};

const ValueSlot VALUE_SLOTS[] = {
    {CMD_PARAM, 1, 6, Encoding::Unsigned16},
    {CMD_PARAM, 2, 8, Encoding::Unsigned16},
    {CMD_PARAM, 3, 10, Encoding::SignMagnitude16},
    {CMD_CURRENT, 7, 10, Encoding::SignMagnitude32},
};

void dump_frame(const uint8_t *buf, int len) {
    if (proto_debug_on(DEBUG_KEY))
        proto_hex_dump(LOG_MODULE, sizeof LOG_MODULE - 1, buf, len);
}

// Appends the check value of the bytes before it (high byte first) and the end byte.
int close_frame(uint8_t *frame, int body_len) {
    const uint16_t crc = dev_crc_check16(frame, body_len);
    frame[body_len] = static_cast<uint8_t>(crc >> 8);
    frame[body_len + 1] = static_cast<uint8_t>(crc);
    frame[body_len + 2] = FRAME_TAIL;
    return body_len + FRAME_TRAILER_LEN;
}

void open_frame(uint8_t *frame, const MODULE_ST *module, int command, int data_len) {
    frame[0] = FRAME_HEAD;
    frame[1] = static_cast<uint8_t>(module->module_addr >> 8);
    frame[2] = static_cast<uint8_t>(module->module_addr);
    frame[3] = FRAME_SOURCE;
    frame[4] = static_cast<uint8_t>(command);
    frame[5] = static_cast<uint8_t>(data_len);
}

int get_batt_param_query_cmd(uint8_t *send_buf, const MODULE_ST *module) {
    uint8_t frame[PARAM_QUERY_LEN] = {0};
    open_frame(frame, module, CMD_PARAM, 2);
    const int len = close_frame(frame, 8);
    memcpy(send_buf, frame, static_cast<size_t>(len));
    dump_frame(frame, len);
    return len;
}

// The current in mA as the frame carries it: single precision, truncated toward zero,
// held at the ends of the 32-bit range (a value beyond it has no frame encoding).
int32_t current_milliamps(float current) {
    const float ma = current * 1000.0f;
    if (isnan(ma))
        return 0;
    if (ma >= 2147483647.0f)
        return INT32_MAX;
    if (ma <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(ma);
}

int get_batt_current_query_cmd(uint8_t *send_buf, const MODULE_ST *module) {
    uint8_t frame[CURRENT_FRAME_LEN] = {0};
    open_frame(frame, module, CMD_CURRENT, 4);
    const uint32_t ma = static_cast<uint32_t>(current_milliamps(module->set_current));
    frame[6] = static_cast<uint8_t>(ma >> 24);
    frame[7] = static_cast<uint8_t>(ma >> 16);
    frame[8] = static_cast<uint8_t>(ma >> 8);
    frame[9] = static_cast<uint8_t>(ma);
    const int len = close_frame(frame, 10);
    memcpy(send_buf, frame, static_cast<size_t>(len));
    dump_frame(frame, len);
    return len;
}

bool battID_judge(const uint8_t *reply, const MODULE_ST *module) {
    const int received = reply[1] << 8 | reply[2];
    if (static_cast<uint32_t>(received) != module->module_addr) {
        LOG_ERROR("iCK1 : %d,  iCK2 : %d", static_cast<int>(module->module_addr), received);
        return false;
    }
    return true;
}

bool reply_valid(const uint8_t *reply, int len, const MODULE_ST *module) {
    return len >= FRAME_MIN_LEN && reply[0] == FRAME_HEAD && reply[len - 1] == FRAME_TAIL &&
           battID_judge(reply, module) && dev_crc_judge(reply, len - 1) != -1;
}

double decode_slot(const uint8_t *reply, const ValueSlot &slot) {
    const uint8_t *p = reply + slot.offset;
    switch (slot.encoding) {
    case Encoding::Unsigned16:
        return p[0] << 8 | p[1];
    case Encoding::SignMagnitude16: {
        const int magnitude = (p[0] & 0x7F) << 8 | p[1];
        const int value = (p[0] & 0x80) ? -magnitude : magnitude;
        return value == -1 ? 0 : value;  // the module reports "no value" as minus one
    }
    case Encoding::SignMagnitude32: {
        const uint32_t raw = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                             static_cast<uint32_t>(p[2]) << 8 | p[3];
        const double magnitude = raw & 0x7FFFFFFFu;
        return (raw & 0x80000000u) ? -magnitude : magnitude;
    }
    }
    return 0;
}

const ValueSlot *find_slot(int command, int name_flag) {
    for (const ValueSlot &slot : VALUE_SLOTS)
        if (slot.command == command && slot.name_flag == name_flag)
            return &slot;
    return nullptr;
}

// Decodes the answer to `command` into the records of the nodes it knows; nothing when the
// query asked for another command.
void decode_answer(int command, _TAV_COMM_DATA *out, const uint8_t *reply, int len,
                   const _THIRDLIB_QUERY_CONF *q) {
    if (q->cmd != command)
        return;
    int i = 0;
    for (const DATA_POINT_NODE *node = q->point_list; node; node = node->next, ++i) {
        const ValueSlot *slot = find_slot(command, node->name_flag);
        if (!slot)
            continue;
        const int width = slot->encoding == Encoding::SignMagnitude32 ? 4 : 2;
        if (slot->offset + width > len - FRAME_TRAILER_LEN) {
            LOG_WARN("data id %d: value at byte %d lies beyond the frame of %d bytes", node->data_id,
                     slot->offset, len);
            continue;
        }
        out[i].dataId = node->data_id;
        out[i].kind = TAV_VALUE_DOUBLE;
        out[i].dValue = decode_slot(reply, *slot) * proto_parse_ratio(node->ratio_text);
    }
}

void batt_param_query_handle(_TAV_COMM_DATA *out, const uint8_t *reply, int len, const _THIRDLIB_QUERY_CONF *q) {
    decode_answer(CMD_PARAM, out, reply, len, q);
}

void batt_current_query_handle(_TAV_COMM_DATA *out, const uint8_t *reply, int len, const _THIRDLIB_QUERY_CONF *q) {
    decode_answer(CMD_CURRENT, out, reply, len, q);
}

}  // namespace

int get_send_query_cmd(_DYNAMIC_DATA_INFO *info, _THIRDLIB_QUERY_CONF *q) {
    if (!info || !q || !info->module) {
        LOG_ERROR(PROTO_FAILED_FMT, 0);
        return 0;
    }
    switch (q->cmd) {
    case CMD_PARAM:
        return get_batt_param_query_cmd(info->send_buf, info->module);
    case CMD_CURRENT:
        return get_batt_current_query_cmd(info->send_buf, info->module);
    default:
        return 0;
    }
}

int get_parser_query_respond(_TAV_COMM_DATA *out, unsigned char *reply, long, long, _THIRDLIB_QUERY_CONF *q) {
    if (!out || !reply || !q || !out[0].module) {
        LOG_ERROR(PROTO_FAILED_FMT, RECORD_MISSING);
        return RECORD_MISSING;
    }
    const int len = out[0].replyLen;
    dump_frame(reply, len);
    if (!reply_valid(reply, len, out[0].module)) {
        LOG_WARN("pRecBuf is invalid");
        return REPLY_INVALID;
    }
    switch (reply[4]) {
    case CMD_PARAM:
        batt_param_query_handle(out, reply, len, q);
        break;
    case CMD_CURRENT:
        batt_current_query_handle(out, reply, len, q);
        break;
    default:
        break;
    }
    return 0;
}
