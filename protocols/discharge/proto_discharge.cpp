// Discharge tester heart-beat: one fixed Modbus RTU request (slave 1, read 8 holding
// registers from 0) and a judgement of whether the answer is the expected one. No value
// is decoded and no result record is written.
//
// The answer must begin 01 03 10; its length, the rest and its check value are not
// examined. Only its first three bytes are read, and only when the device layer reports at
// least that many (record 0's reply length), so a short answer is rejected, not overread.
#include <string.h>

#include "proto_common.h"
#include "proto_plugin.h"
#include "qx_log.h"

namespace {

const char DEBUG_KEY[] = "debug:discharge";
const char LOG_MODULE[] = "proto_discharge";

enum { HEART_REQUEST_LEN = 8, ANSWER_HEAD_LEN = 3 };

// Slave 1, function 3, register 0, 8 registers, CRC-16 0x0C44 low byte first.
const uint8_t HEART_REQUEST[HEART_REQUEST_LEN] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x08, 0x44, 0x0C};
// Slave 1, function 3, 16 data bytes.
const uint8_t ANSWER_HEAD[ANSWER_HEAD_LEN] = {0x01, 0x03, 0x10};

int get_heart_packet_query_cmd(uint8_t *send_buf) {
    uint8_t frame[HEART_REQUEST_LEN] = {0};
    memcpy(frame, HEART_REQUEST, sizeof frame);
    memcpy(send_buf, frame, sizeof frame);
    if (proto_debug_on(DEBUG_KEY))
        proto_hex_dump(LOG_MODULE, sizeof LOG_MODULE - 1, frame, sizeof frame);
    return HEART_REQUEST_LEN;
}

}  // namespace

int get_send_query_cmd(_DYNAMIC_DATA_INFO *info, _THIRDLIB_QUERY_CONF *) {
    if (!info) {
        LOG_ERROR(PROTO_FAILED_FMT, 0);
        return 0;
    }
    return get_heart_packet_query_cmd(info->send_buf);
}

int get_parser_query_respond(_TAV_COMM_DATA *out, unsigned char *reply, long, long, _THIRDLIB_QUERY_CONF *) {
    if (!reply || !out) {
        LOG_ERROR(PROTO_FAILED_FMT, -1);
        return -1;
    }
    if (out[0].replyLen < ANSWER_HEAD_LEN)
        return -1;
    return memcmp(reply, ANSWER_HEAD, ANSWER_HEAD_LEN) == 0 ? 0 : -1;
}
