// A reply is read only after its length, its start character, its return code and its
// check sum have been accepted; the step tables then say which hex field goes where.
#include "base_emerson.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "ups_plugin.h"

#include "ups_api.h"

// Shared state between the steps: an accepted address reply fills it, and addressed requests take
// VER and ADR from bytes 1 to 4. It is all zero bytes until then, not '0' digits, so the address
// step has to succeed first.
UPS_API uint8_t resp_addr[TELECOM_ADDR_REPLY_LEN];

namespace {

const int kRejected = 3;
// 13 + 5 = 18, the same as TELECOM_ADDR_REPLY_LEN, so a reply that passes the length check is long
// enough for the copy into resp_addr.
const int kMinFrameLen = TELECOM_HEADER_LEN + TELECOM_TRAILER_LEN;
const uint8_t kBroadcastVerAdr[4] = {'0', '0', '0', '0'};

// Steps count from 1. Index 0, an index past the end and a null model all give nullptr, which the
// callers turn into 0 or kRejected.
const TELECOM_STEP_ST *step_of(const TELECOM_MODEL_ST *model, int idx) {
    if (!model || idx < 1 || idx > model->iStepCount) return nullptr;
    return &model->pstSteps[idx - 1];
}

// The offset is not checked here: it has to be that of an aligned 32-bit member, as the table
// macros produce with offsetof.
int32_t *word_at(UPS_DATA_ST *rec, uint16_t offset) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<uint8_t *>(rec) + offset);
}

// The standard's check digit of LENID: the negated sum of its three digits, modulo 16.
unsigned lenid_check_digit(unsigned lenid) {
    unsigned sum = (lenid & 0xF) + ((lenid >> 4) & 0xF) + ((lenid >> 8) & 0xF);
    // The outer mask matters when the digit sum is a multiple of 16, where 16 - 0 would not fit
    // one digit. For LENID 002 the result is 14, giving the LENGTH field "E002".
    return (16 - (sum & 0xF)) & 0xF;
}

// Fills from the last digit backwards, so the lowest four bits end up rightmost and small values
// get leading zeros.
void put_hex(uint8_t *out, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(hex_to_bcd(value));
        value >>= 4;
    }
}

// Position 0 can serve as the end mark because it holds the start character and so is never a
// field. For ANY_NE one differing position is enough; the others may equal ucByte.
bool any_position_matches(const TELECOM_FIELD_ST &f, const uint8_t *rx) {
    for (int i = 0; i < TELECOM_MAX_POS && f.aucPos[i] != 0; ++i) {
        uint8_t b = telecom_hex_byte(rx, f.aucPos[i]);
        if (f.ucOp == TELECOM_OP_ANY_EQ ? b == f.ucByte : b != f.ucByte) return true;
    }
    return false;
}

// Conversions of a reading in float arithmetic (so 0.7 x 10 is 7), then into a word
// without undefined behaviour for NaN, infinity or huge readings.
int32_t float_value(uint8_t op, float f) {
    switch (op) {
    case TELECOM_OP_F_X10:
        return ups_double_to_unsigned_word(static_cast<double>(f * 10.0f));
    case TELECOM_OP_F_WHOLE:
        return ups_double_to_unsigned_word(static_cast<double>(f));
    case TELECOM_OP_F_WHOLE_X10:
        // Truncating before the multiplication drops the fraction: 12.7 gives 120 here but 127
        // with F_X10. The product saturates because the truncated word may already be near its
        // limit.
        return ups_mul_sat(ups_double_to_unsigned_word(static_cast<double>(f)), 10);
    case TELECOM_OP_F_X1000:
        return ups_double_to_unsigned_word(static_cast<double>(f * 1000.0f));
    case TELECOM_OP_F_ABS_X10:
        return ups_double_to_unsigned_word(static_cast<double>(fabsf(f) * 10.0f));
    default:
        return 0;
    }
}

// Entries run in table order, and a later entry for the same word overwrites an earlier one. The
// positions are not checked against the reply length, so the step's iReplyLen has to cover them.
void decode_fields(const TELECOM_STEP_ST &step, const uint8_t *rx, UPS_DATA_ST *rec) {
    bool pending = false;  // tests or-ed in from the entries before
    for (int i = 0; i < step.iFieldCount; ++i) {
        const TELECOM_FIELD_ST &f = step.pstFields[i];
        int32_t value;
        if (f.ucOp == TELECOM_OP_CONST) {
            value = f.iTrue;
        } else if (f.ucOp == TELECOM_OP_ANY_EQ || f.ucOp == TELECOM_OP_ANY_NE) {
            bool hit = pending || any_position_matches(f, rx);
            // An or-ed entry writes nothing itself; its hit is carried on, and the values written
            // are iTrue or iFalse of the entry that ends the chain.
            if (f.ucOrNext) {
                pending = hit;
                continue;
            }
            value = hit ? f.iTrue : f.iFalse;
        } else {
            value = float_value(f.ucOp, telecom_hex_float(rx, f.aucPos[0]));
        }
        // Ends the chain, so that a hit cannot leak into the next word's test.
        pending = false;
        *word_at(rec, f.usOffset) = value;
    }
}

// n characters B(pos), B(pos + 2), ... into a text field, cleared behind them.
void hex_text(const uint8_t *rx, int pos, int n, char *field, size_t field_size) {
    memset(field, 0, field_size);
    // Stops one short of the field size, which leaves the last cleared byte as the terminator.
    for (int i = 0; i < n && static_cast<size_t>(i) + 1 < field_size; ++i)
        field[i] = static_cast<char>(telecom_hex_byte(rx, pos + 2 * i));
}

// The three parts follow each other at two digits a character: 13 to 32, 33 to 36 and 37 to 76.
// The maker step's iReplyLen therefore has to be at least 77 plus the trailer.
void decode_maker(const uint8_t *rx, UPS_DATA_ST *rec) {
    hex_text(rx, 13, 10, rec->stIdent.model, sizeof rec->stIdent.model);
    memset(rec->stIdent.soft_ver, 0, sizeof rec->stIdent.soft_ver);
    snprintf(rec->stIdent.soft_ver, sizeof rec->stIdent.soft_ver, "%d.%d", telecom_hex_byte(rx, 33),
             telecom_hex_byte(rx, 35));
    hex_text(rx, 37, 20, rec->stIdent.manufacturer, sizeof rec->stIdent.manufacturer);
}

}  // namespace

extern "C" {

unsigned telecom_hex_digit(uint8_t c) { return c < 'A' ? c - 48u : c - 55u; }

uint8_t telecom_hex_byte(const uint8_t *rx, int pos) {
    return static_cast<uint8_t>((telecom_hex_digit(rx[pos]) << 4) + telecom_hex_digit(rx[pos + 1]));
}

uint16_t telecom_hex_u16(const uint8_t *rx, int pos, int digits) {
    unsigned v = 0;
    for (int i = 0; i < digits; ++i) v = (v << 4) + telecom_hex_digit(rx[pos + i]);
    // The cast keeps the result within 0 to 65535 even for non-hex characters, so a LENID read
    // this way is never negative.
    return static_cast<uint16_t>(v);
}

// Example: "0000C842" gives the bytes 00 00 C8 42, the bits 0x42C80000 and so 100.0. Shifting the
// bytes together makes the result independent of the host's byte order.
float telecom_hex_float(const uint8_t *rx, int pos) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = telecom_hex_byte(rx, pos + 2 * i);
    uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                    static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// The start character is left out of the sum. For "~00002A500000" the codes add up to 0x0258,
// which gives FDA8.
uint16_t telecom_chksum(const uint8_t *frame, int end) {
    uint16_t sum = end > 1 ? sum_to_uint16(frame + 1, end - 1) : 0;
    return static_cast<uint16_t>(0x10000u - sum);
}

int telecom_build_frame(const uint8_t *ver_adr, const char *cid2, const char *info, uint8_t *buf, int size) {
    size_t info_len = info ? strlen(info) : 0;
    // LENID has three hex digits, so 0xFFF is the longest INFO it can announce. Both size checks
    // come before the first write, which keeps buf untouched on failure.
    if (info_len > 0xFFF || !buf) return 0;
    int total = kMinFrameLen + static_cast<int>(info_len);
    if (size < total) return 0;
    buf[0] = '~';
    memcpy(buf + 1, ver_adr, 4);
    buf[5] = '2';
    buf[6] = 'A';
    buf[7] = static_cast<uint8_t>(cid2[0]);
    buf[8] = static_cast<uint8_t>(cid2[1]);
    put_hex(buf + 9, lenid_check_digit(static_cast<unsigned>(info_len)), 1);
    put_hex(buf + 10, static_cast<unsigned>(info_len), 3);
    if (info_len > 0) memcpy(buf + TELECOM_HEADER_LEN, info, info_len);
    int end = TELECOM_HEADER_LEN + static_cast<int>(info_len);
    // Has to follow all other fields, since the sum is taken over what already stands in buf.
    put_hex(buf + end, telecom_chksum(buf, end), 4);
    buf[end + 4] = '\r';
    return total;
}

int telecom_check_reply(const uint8_t *rx, int len, int min_len) {
    // Comes first because the fixed positions read below, up to the LENGTH digits and the trailer,
    // exist only in a frame of at least 18 bytes.
    if (!rx || len < kMinFrameLen || len < min_len) return TELECOM_ERR_LENGTH;
    if (rx[0] != '~') return TELECOM_ERR_SOI;
    if (rx[7] != '0' || rx[8] != '0') return TELECOM_ERR_RTN;
    int lenid = telecom_hex_u16(rx, 10, 3);
    int info_end = TELECOM_HEADER_LEN + lenid;
    // Keeps the sum inside the reply: with 22 bytes and LENID 5, INFO would end at 18, past the
    // CHKSUM that starts at 17.
    if (info_end > len - TELECOM_TRAILER_LEN) return TELECOM_ERR_LENGTH;
    uint16_t sum = sum_to_uint16(rx + 1, info_end - 1);
    uint16_t chksum = telecom_hex_u16(rx, len - TELECOM_TRAILER_LEN, 4);
    // The addition is done in int, so a matching pair gives 0x10000, as 0x0258 + 0xFDA8 does; only
    // the cast back to 16 bits makes it 0.
    if (static_cast<uint16_t>(sum + chksum) != 0) return TELECOM_ERR_CHKSUM;
    return TELECOM_OK;
}

int telecom_poll_cmd(const TELECOM_MODEL_ST *model, int idx, uint8_t *buf, int size) {
    const TELECOM_STEP_ST *step = step_of(model, idx);
    if (!step) return 0;
    // The + 1 skips the saved start character, leaving the four VER and ADR digits.
    const uint8_t *ver_adr = step->ucRequest == TELECOM_REQ_BROADCAST ? kBroadcastVerAdr : resp_addr + 1;
    return telecom_build_frame(ver_adr, step->acCid2, step->pcInfo, buf, size);
}

int telecom_expect_recv_len(const TELECOM_MODEL_ST *model, int idx) {
    const TELECOM_STEP_ST *step = step_of(model, idx);
    return step ? step->iReplyLen : 0;
}

int telecom_parse_recv(const TELECOM_MODEL_ST *model, int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    const TELECOM_STEP_ST *step = step_of(model, idx);
    if (!step || !rec) return kRejected;
    // Everything that can reject a reply comes before the first write, so a refused one leaves
    // both the record and resp_addr as they were.
    if (telecom_check_reply(rx, len, step->iReplyLen) != TELECOM_OK) return kRejected;
    switch (step->ucReply) {
    case TELECOM_REPLY_ADDRESS:
        memcpy(resp_addr, rx, sizeof resp_addr);
        break;
    case TELECOM_REPLY_MAKER:
        decode_maker(rx, rec);
        break;
    default:
        decode_fields(*step, rx, rec);
        // Running after the table lets the hook use or replace words the table has just written.
        if (step->pfnSpecial) step->pfnSpecial(rx, rec);
        break;
    }
    return 0;
}

// The order of the tests sets the priority: s is looked at before m, so s = 0x02 with m = 0xE7
// reports source 4 and on_bypass, not on_batt. Both flags are cleared first, so at most one is set
// afterwards.
void telecom_set_source_emerson(uint8_t s, uint8_t m, UPS_DATA_ST *rec) {
    UPS_ALARM_ST &alarm = rec->stAlarm;
    alarm.on_bypass = 0;
    alarm.on_batt = 0;
    if (s == 0xE9) {
        rec->stOutput.output_source = 2;
    } else if (s == 0x02) {
        rec->stOutput.output_source = 4;
        alarm.on_bypass = 1;
    } else if (m == 0xE7) {
        rec->stOutput.output_source = 5;
        alarm.on_batt = 1;
    } else {
        rec->stOutput.output_source = 3;
    }
}

}  // extern "C"
