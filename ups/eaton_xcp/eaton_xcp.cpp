// XCP units: three start-up steps (wake-up byte, authorisation, command 0xA0), then the
// identification, meter and alarm requests in a loop. Replies vary in length.
#include <string.h>

#include "eaton_xcp_blocks.h"
#include "ups_plugin.h"

namespace {

const int kFirstPolled = 4;
const int kLastStep = 6;

struct XcpRequest {
    uint8_t aucBytes[7];
    int iLen;
    int iExpectLen; /* -1: start-up step, reply not used; 0: variable length */
};

// Index 2 unlocks the UPS's command interface with the authorisation block that the
// protocol publishes for every unit; it is a fixed part of the protocol, not a secret.
const XcpRequest kRequests[kLastStep + 1] = {
    {{0}, 0, 0},
    {{0x1B}, 1, -1},
    {{0xAB, 0x04, 0xCF, 0x69, 0xE8, 0xD5, 0x5C}, 7, -1},
    {{0xAB, 0x01, 0xA0, 0xB4}, 4, -1},
    {{0xAB, 0x01, 0x31, 0x23}, 4, 0},
    {{0xAB, 0x01, 0x34, 0x20}, 4, 0},
    {{0xAB, 0x01, 0x35, 0x1F}, 4, 0},
};

int xcp_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *) {
    if (idx < 1 || idx > kLastStep) return 0;
    const XcpRequest &r = kRequests[idx];
    if (size < r.iLen) return 0;
    memcpy(buf, r.aucBytes, static_cast<size_t>(r.iLen));
    return r.iLen;
}

int xcp_expect_recv_len(int idx) {
    if (idx < 1 || idx > kLastStep) return 0;
    return kRequests[idx].iExpectLen;
}

// Only the polled steps carry replies worth reading; what a reply holds follows from
// its block type.
int xcp_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    if (idx < kFirstPolled || idx > kLastStep) return 3;
    return eaton_xcp_parse(rx, len, rec);
}

}  // namespace

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    5,
    "伊顿",
    "EATON",
    13,
    "XCP",
    "XCP",
    kLastStep,
    kFirstPolled,
    xcp_poll_cmd,
    xcp_expect_recv_len,
    xcp_parse_recv,
    nullptr,
    nullptr,
};
