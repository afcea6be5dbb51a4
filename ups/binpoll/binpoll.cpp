/*
 * Builds the one-byte poll, checks the reply and decodes its shared fields into the unit's record.
 * Poll and header check derive the address byte through the same function, so both must see the
 * same parallel_addr. The decoder tests nothing itself, so length, header and sum need checking
 * first.
 */
#include "binpoll.h"

#include "ups_api.h"
#include "ups_plugin.h"

extern "C" {

// The cast keeps the low eight bits: address 1 gives 0xC1, address 0x40 wraps to 0x00.
uint8_t binpoll_request_byte(uint8_t parallel_addr) { return static_cast<uint8_t>(parallel_addr + 0xC0); }

int binpoll_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *manager) {
    if (idx != 1 || !manager || size < 1) return 0;
    // manager is read as the raw bytes of a UPS_MANAGER_ST, hence the offsetof index.
    buf[0] = binpoll_request_byte(manager[offsetof(UPS_MANAGER_ST, parallel_addr)]);
    return 1;
}

int binpoll_expect_recv_len(int idx) { return idx == 1 ? BINPOLL_REPLY_LEN : 0; }

int binpoll_header_ok(const uint8_t *reply, const UPS_DATA_ST *rec) {
    return reply[0] == binpoll_request_byte(rec->stManager.parallel_addr) && reply[1] == BINPOLL_LEN_BYTE;
}

// n must stop before the sum field, at most BINPOLL_SUM_POS, or the sum would include itself.
int binpoll_sum_ok(const uint8_t *reply, int n) {
    return sum_to_uint16(reply, n) == binpoll_le16(reply, BINPOLL_SUM_POS);
}

// Reads k and k + 1 unchecked; bytes 0x34, 0x12 give 0x1234.
uint16_t binpoll_le16(const uint8_t *reply, int k) { return static_cast<uint16_t>(reply[k] | (reply[k + 1] << 8)); }

uint16_t binpoll_be16(const uint8_t *reply, int k) { return static_cast<uint16_t>((reply[k] << 8) | reply[k + 1]); }

void binpoll_decode_common(const uint8_t *r, UPS_DATA_ST *rec) {
    UPS_BATTERY_ST *b = &rec->stBattery;
    b->min_remain = binpoll_le16(r, 6);
    b->vol_remain = r[8];
    b->temp_f = r[48] * 10;

    UPS_INPUT_ST *in = &rec->stInput;
    in->freq_a = in->freq_b = in->freq_c = binpoll_le16(r, 41);
    in->truepower_a = in->truepower_b = in->truepower_c = UPS_VALUE_NA;

    UPS_OUTPUT_ST *out = &rec->stOutput;
    // One-byte voltages are scaled by ten: raw 220 is stored as 2200.
    out->vol_a = r[59] * 10;
    out->vol_b = r[60] * 10;
    out->vol_c = r[61] * 10;
    out->load_a = r[62];
    out->load_b = r[63];
    out->load_c = r[64];
    out->freq_f = binpoll_le16(r, 68);
    out->cur_a = out->cur_b = out->cur_c = UPS_VALUE_NA;
    out->truepower_a = out->truepower_b = out->truepower_c = UPS_VALUE_NA;

    UPS_BYPASS_ST *bp = &rec->stBypass;
    bp->vol_a = binpoll_le16(r, 51) * 10;
    bp->vol_b = binpoll_le16(r, 53) * 10;
    bp->vol_c = binpoll_le16(r, 55) * 10;
    bp->freq_f = binpoll_le16(r, 57);
    bp->cur_a = bp->cur_b = bp->cur_c = UPS_VALUE_NA;
    bp->truepower_a = bp->truepower_b = bp->truepower_c = UPS_VALUE_NA;

    UPS_CONFIG_ST *c = &rec->stConfig;
    c->input_vol = c->output_vol = 220;
    c->input_freq = c->output_freq = 500;
}

}  // extern "C"
