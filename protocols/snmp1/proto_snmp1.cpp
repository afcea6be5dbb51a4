// Modbus TCP plug-in: a register read request per query, one result per data point with a
// JSON identity text, a two-byte control request, and the device list merge.
//
// The reply is taken as the device sent it (no check of the MBAP header, unit, function
// code or byte count: some devices answer with odd headers and the values are still good);
// positions come from the query. A point outside the requested registers, or whose bytes
// lie beyond the received reply, gets its id and identity text but no value, so a short or
// truncated answer never makes the decoder read beyond it.
#include <limits.h>
#include <string.h>

#include <string>

#include "baseutil.h"
#include "devlayer.h"
#include "proto_common.h"
#include "proto_plugin.h"
#include "qx_log.h"

namespace {

enum {
    MBAP_REQUEST_LEN = 12,
    REPLY_DATA_OFFSET = 9,  // MBAP header (7), function code, byte count
    CONTROL_REQUEST_LEN = 2,
    TEXT_VALUE_MAX = TAV_COMM_VALUE_LEN - 1
};

enum {
    TYPE_BYTE_A = 1,
    TYPE_BYTE_B = 2,
    TYPE_WORD_A = 3,
    TYPE_WORD_B = 4,
    TYPE_TEXT = 9,
    TYPE_BIT = 0x51,
    TYPE_BITS = 0x52
};

// Writes the 12-byte read request; the transaction identifier advances before each one
// and runs 1 .. 65535, 0, 1, ...
int tcp_request_basis(uint8_t *buf, int unit, int function, int start, int count) {
    static int t_id = 0;
    if (t_id <= 65534)
        ++t_id;
    else
        t_id = 0;
    buf[0] = static_cast<uint8_t>(t_id >> 8);
    buf[1] = static_cast<uint8_t>(t_id);
    buf[2] = 0;
    buf[3] = 0;
    buf[4] = 0;
    buf[5] = 6;
    buf[6] = static_cast<uint8_t>(unit);
    buf[7] = static_cast<uint8_t>(function);
    buf[8] = static_cast<uint8_t>(start >> 8);
    buf[9] = static_cast<uint8_t>(start);
    buf[10] = static_cast<uint8_t>(count >> 8);
    buf[11] = static_cast<uint8_t>(count);
    return MBAP_REQUEST_LEN;
}

// Bit k of a register taken as a signed 16-bit number: positions above 15 read the sign
// bit; a negative position (a broken parameter text) reads bit 0.
int word_bit(int16_t word, long long k) {
    if (k < 0)
        k = 0;
    if (k > 15)
        k = 15;
    return (word >> k) & 1;
}

int32_t word_bits(int16_t word, int first, int count) {
    uint32_t value = 0;
    if (count > 32)
        count = 32;
    for (int i = 0; i < count; ++i)
        value |= static_cast<uint32_t>(word_bit(word, static_cast<long long>(first) + i)) << i;
    return static_cast<int32_t>(value);
}

std::string identity_text(const DATA_POINT_NODE *node) {
    nlohmann::json id = nlohmann::json::object();
    id["dev_index"] = proto_meta_value(node->meta, 1, "p8");
    id["dev_type"] = proto_meta_value(node->meta, 0, "p7");
    id["name_flag"] = node->name_flag;
    return id.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The register text at reply[pos]: its registers brought into reading order in place (only
// those inside the reply), then copied up to its zero, the reply's end or 63 characters.
void decode_text(_TAV_COMM_DATA *rec, uint8_t *reply, long long pos, int reply_len, int registers) {
    const long long room = (reply_len - pos) / 2;
    if (registers > room)
        registers = static_cast<int>(room);
    swap_high_low(reply + pos, registers);
    size_t n = 0;
    while (n < TEXT_VALUE_MAX && pos + static_cast<long long>(n) < reply_len && reply[pos + n] != 0)
        ++n;
    memcpy(rec->szValue, reply + pos, n);
    rec->szValue[n] = '\0';
}

// Bytes of the reply that a data type reads at pos (0: the type reads none).
int bytes_read(int data_type) {
    switch (data_type) {
    case TYPE_BYTE_A:
    case TYPE_BYTE_B:
    case TYPE_TEXT:
        return 1;
    case TYPE_WORD_A:
    case TYPE_WORD_B:
    case TYPE_BIT:
    case TYPE_BITS:
        return 2;
    default:
        return 0;
    }
}

void decode_point(_TAV_COMM_DATA *rec, const DATA_POINT_NODE *node, uint8_t *reply, int reply_len,
                  const _THIRDLIB_QUERY_CONF *q) {
    rec->dataId = node->data_id;
    const long long index = static_cast<long long>(node->reg_addr) - q->start_reg;
    const long long pos = index * 2 + REPLY_DATA_OFFSET;

    char *text = api_strdup(identity_text(node).c_str());
    rec->jsonText = text;

    const int width = bytes_read(node->data_type);
    if (width == 0)
        return;
    if (index < 0 || index >= q->reg_count) {
        LOG_WARN("data id %d: register %d is not among the %d registers from %d", node->data_id,
                 node->reg_addr, q->reg_count, q->start_reg);
        return;
    }
    if (pos + width > reply_len) {
        LOG_WARN("data id %d: register %d lies outside the reply of %d bytes", node->data_id,
                 node->reg_addr, reply_len);
        return;
    }
    const uint8_t first = reply[pos];
    const uint8_t second = width == 2 ? reply[pos + 1] : 0;
    const uint16_t word = node->byte_order == 0 ? static_cast<uint16_t>(first << 8 | second)
                                                : static_cast<uint16_t>(second << 8 | first);
    int a = 0, b = 0;
    switch (node->data_type) {
    case TYPE_BYTE_A:
    case TYPE_BYTE_B:
        rec->kind = TAV_VALUE_DOUBLE;
        rec->dValue = first;
        break;
    case TYPE_WORD_A:
    case TYPE_WORD_B: {
        // The factor is kept in single precision, as the device tables store it.
        const float factor = static_cast<float>(proto_parse_ratio(node->ratio_text));
        rec->kind = TAV_VALUE_DOUBLE;
        rec->dValue = static_cast<double>(word) * static_cast<double>(factor);
        break;
    }
    case TYPE_BIT:
        proto_parse_pair(node->param_text, &a, &b);
        rec->kind = TAV_VALUE_INT;
        rec->param = b;
        rec->iValue = word_bit(static_cast<int16_t>(word), a);
        break;
    case TYPE_BITS:
        proto_parse_pair(node->param_text, &a, &b);
        rec->kind = TAV_VALUE_INT;
        rec->param = b;
        rec->iValue = word_bits(static_cast<int16_t>(word), a, b);
        break;
    case TYPE_TEXT:
        proto_parse_pair(node->param_text, &a, &b);
        rec->kind = TAV_VALUE_STRING;
        rec->param = b;
        decode_text(rec, reply, pos, reply_len, a);
        break;
    }
}

bool same_device(const nlohmann::json &entry, const nlohmann::json &type, const nlohmann::json &index) {
    if (!entry.is_object())
        return false;
    const auto t = entry.find("type");
    const auto i = entry.find("dev_index");
    const nlohmann::json null_value;
    return (t == entry.end() ? null_value : *t) == type && (i == entry.end() ? null_value : *i) == index;
}

}  // namespace

int get_send_query_cmd(_DYNAMIC_DATA_INFO *info, _THIRDLIB_QUERY_CONF *q) {
    if (!info || !q) {
        LOG_ERROR(PROTO_FAILED_FMT, 0);
        return 0;
    }
    const int len = tcp_request_basis(info->send_buf, info->unit_id, q->cmd, q->start_reg, q->reg_count);
    info->send_len = len;
    return len;
}

int get_parser_query_respond(_TAV_COMM_DATA *out, unsigned char *reply, long, long, _THIRDLIB_QUERY_CONF *q) {
    if (!out || !reply || !q) {
        LOG_ERROR(PROTO_FAILED_FMT, -1);
        return -1;
    }
    const int reply_len = out[0].replyLen;
    try {
        int i = 0;
        for (const DATA_POINT_NODE *node = q->point_list; node; node = node->next, ++i)
            decode_point(&out[i], node, reply, reply_len, q);
    } catch (const std::exception &e) {
        LOG_ERROR("decoding failed: %s", e.what());
    }
    return 0;
}

int get_send_control_cmd(_DYNAMIC_DATA_INFO *info, const unsigned char *value) {
    if (!info || !value) {
        LOG_ERROR(PROTO_FAILED_FMT, 0);
        return 0;
    }
    memset(info->send_buf, 0, sizeof info->send_buf);
    info->send_buf[0] = static_cast<uint8_t>(info->unit_id - 0x40);
    info->send_buf[1] = value[0];
    return CONTROL_REQUEST_LEN;
}

int get_parser_control_respond(void *, int iLen) {
    LOG_INFO("iLen ==== %d", iLen);
    return iLen < 0 ? -1 : 0;
}

int get_special_data(const nlohmann::json *meta, nlohmann::json *list, int *count) {
    if (!meta || !list || !count || *count < 0) {
        LOG_ERROR(PROTO_FAILED_FMT, 0);
        return 0;
    }
    try {
        const nlohmann::json type = proto_meta_value(*meta, 0, "p7");
        const nlohmann::json index = proto_meta_value(*meta, 1, "p8");
        if (list->is_null())
            *list = nlohmann::json::array();
        if (!list->is_array()) {
            LOG_ERROR(PROTO_FAILED_FMT, 0);
            return 0;
        }
        const size_t known = std::min(static_cast<size_t>(*count), list->size());
        for (size_t i = 0; i < known; ++i)
            if (same_device((*list)[i], type, index))
                return 0;
        nlohmann::json entry = nlohmann::json::object();
        entry["type"] = type;
        entry["dev_index"] = index;
        entry["protocol_id"] = proto_meta_value(*meta, 2, "p11");
        if (*count == INT_MAX)
            return 0;
        // An empty list takes the device as its first entry, whatever count says.
        const size_t at = list->empty() ? 0 : static_cast<size_t>(*count);
        (*list)[at] = std::move(entry);
        ++*count;
    } catch (const std::exception &e) {
        LOG_ERROR("device list merge failed: %s", e.what());
    }
    return 0;
}
