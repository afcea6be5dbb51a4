/*
 * Turns a poll index into a Modbus read request and decodes the reply into the UPS record by way
 * of const tables. modbus_parse_recv checks the frame, wraps its data bytes in a MODBUS_REPLY_ST
 * and hands it to modbus_apply_step. That validates both tables of the step before either writes,
 * then evaluates the entries in order. Entries can read words that earlier ones stored, so table
 * order is part of a map's meaning. There is no state here beyond the caller's record and the
 * const model.
 */
#include "modbus_map.h"

#include <string.h>

#include "ups_api.h"
#include "ups_plugin.h"

namespace {

bool is_bit_read(uint8_t fn) { return fn == MODBUS_FN_READ_COILS || fn == MODBUS_FN_READ_DISCRETE; }

// The end is computed in 32 bits, so a block that reaches register 65535 doesn't wrap: first 65530
// with count 6 ends at 65536, exclusive.
bool in_reply(const MODBUS_REPLY_ST *reply, uint32_t addr) {
    return addr >= reply->usFirst && addr < static_cast<uint32_t>(reply->usFirst) + reply->usCount;
}

// Offsets must be multiples of 4, and the last of the consecutive words must still end inside the
// record.
bool word_in_record(uint32_t off, uint32_t words) {
    return off % 4 == 0 && off + 4u * words <= sizeof(UPS_DATA_ST);
}

bool reads_register(uint8_t kind) { return kind == MB_KIND_U || kind == MB_KIND_S || kind == MB_KIND_ABS; }

// A table entry that could read or write outside the reply or the record is refused as a
// whole, before the record is touched.
bool entry_valid(const MODBUS_MODEL_ST *model, const MODBUS_FIELD_ST &e, const MODBUS_REPLY_ST *reply) {
    // Zero must be refused first: the ucRepeat - 1u below would wrap to a huge number.
    if (e.ucRepeat == 0) return false;
    if (e.ucKind == MB_KIND_TEXT) {
        // The whole char array must lie in the record, and the text must be shorter than the array
        // so that its NUL fits: an array of 16 takes at most 15 characters.
        return e.pcText && e.iArg > 0 && e.usOffset + static_cast<uint32_t>(e.iArg) <= sizeof(UPS_DATA_ST) &&
               strlen(e.pcText) < static_cast<size_t>(e.iArg);
    }
    if (!word_in_record(e.usOffset, e.ucRepeat)) return false;
    if (reads_register(e.ucKind)) {
        // In a coil or discrete-input reply the addresses count bits, so a register entry has
        // nothing to read there.
        if (is_bit_read(reply->ucFunction)) return false;
        // The reply is one contiguous range, so checking both ends covers the registers between.
        // Three repeats from 256 end at 258; with stride 0 the last register is the first one
        // again.
        uint32_t last = e.usAddr + static_cast<uint32_t>(e.ucRegStride) * (e.ucRepeat - 1u);
        if (!in_reply(reply, e.usAddr) || !in_reply(reply, last)) return false;
    }
    switch (e.ucScale) {
    case MB_SCALE_NONE:
    case MB_SCALE_MUL:
        break;
    case MB_SCALE_DIV:
        if (e.iArg <= 0) return false;
        break;
    case MB_SCALE_DIV_ROUND:
        // A model without pfnRoundDiv can't use rounded entries; letting one through would call a
        // null pointer in scale.
        if (e.iArg <= 0 || !model->pfnRoundDiv) return false;
        break;
    default:
        return false;
    }
    switch (e.ucKind) {
    case MB_KIND_U:
    case MB_KIND_S:
    case MB_KIND_ABS:
    case MB_KIND_CONST:
    case MB_KIND_BATT_STATUS:
    case MB_KIND_SOURCE:
        return true;
    case MB_KIND_ANY:
    case MB_KIND_ALL:
        // The table builder keeps counting past MODBUS_MAX_TERMS without storing the terms, so a
        // list of nine arrives here with ucTerms 9 and is refused instead of being silently
        // shortened.
        if (e.ucTerms == 0 || e.ucTerms > MODBUS_MAX_TERMS || e.ucRepeat != 1) return false;
        for (int i = 0; i < e.ucTerms; ++i) {
            const MODBUS_BIT_ST &t = e.astTerms[i];
            // ucBit matters just for register replies; a bit read addresses its bit through usAddr
            // alone.
            if (!in_reply(reply, t.usAddr) || (!is_bit_read(reply->ucFunction) && t.ucBit > 15)) return false;
        }
        return true;
    case MB_KIND_EQ:
        return word_in_record(e.usSrcA, 1);
    case MB_KIND_PRODUCT:
        // Both sources advance together with the target, so each must have room for ucRepeat
        // words. A positive divisor rules out division by zero.
        return e.iArg > 0 && word_in_record(e.usSrcA, e.ucRepeat) && word_in_record(e.usSrcB, e.ucRepeat);
    default:
        return false;
    }
}

bool term_holds(const MODBUS_REPLY_ST *reply, const MODBUS_BIT_ST &t) {
    int set = is_bit_read(reply->ucFunction) ? modbus_bit(reply, t.usAddr) : modbus_reg_bit(reply, t.usAddr, t.ucBit);
    return t.ucNegate ? !set : set != 0;
}

int32_t scale(const MODBUS_MODEL_ST *model, const MODBUS_FIELD_ST &e, int32_t v) {
    // The not-available marker of a signed register must pass through unscaled, or multiplying or
    // dividing it would turn it into an ordinary-looking reading.
    if (v == UPS_VALUE_NA && e.ucKind == MB_KIND_S) return v;
    switch (e.ucScale) {
    case MB_SCALE_MUL:
        return ups_mul_sat(v, e.iArg);
    case MB_SCALE_DIV:
        return static_cast<int32_t>(static_cast<uint32_t>(v) / static_cast<uint32_t>(e.iArg));
    case MB_SCALE_DIV_ROUND:
        return static_cast<int32_t>(model->pfnRoundDiv(static_cast<uint32_t>(v), static_cast<uint32_t>(e.iArg)));
    default:
        return v;
    }
}

// Product of two record words: a negative word (not reported) gives no product, and a
// product beyond the word range is capped rather than wrapped.
int32_t product(int32_t a, int32_t b, int32_t divisor) {
    if (a < 0 || b < 0) return UPS_VALUE_NA;
    // The 64-bit product is divided before the range check, so just the quotient has to fit. For
    // 655350 x 655350 / 100 it is 4294836225, which is capped at INT32_MAX.
    int64_t p = static_cast<int64_t>(a) * b / divisor;
    return p > INT32_MAX ? INT32_MAX : static_cast<int32_t>(p);
}

// Computes word i of an entry; i runs from 0 to ucRepeat - 1. Expects an entry that entry_valid
// accepted, and reads rec as the earlier entries left it.
int32_t evaluate(const MODBUS_MODEL_ST *model, const MODBUS_FIELD_ST &e, int i, const MODBUS_REPLY_ST *reply,
                 const UPS_DATA_ST *rec) {
    uint16_t reg = static_cast<uint16_t>(e.usAddr + e.ucRegStride * i);
    switch (e.ucKind) {
    case MB_KIND_U:
        return scale(model, e, modbus_reg(reply, reg));
    case MB_KIND_S: {
        uint16_t raw = modbus_reg(reply, reg);
        // Splits the word back into high and low byte, the order in which two_uint8_to_int16 takes
        // them.
        uint8_t b[2] = {static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw & 0xFF)};
        return scale(model, e, two_uint8_to_int16(b));
    }
    case MB_KIND_ABS: {
        // Widened to 32 bits before the sign is flipped: 0x8000 is -32768, whose magnitude 32768
        // wouldn't fit in 16 signed bits.
        int32_t v = static_cast<int16_t>(modbus_reg(reply, reg));
        return scale(model, e, v < 0 ? -v : v);
    }
    case MB_KIND_CONST:
        return e.iArg;
    case MB_KIND_ANY:
        for (int t = 0; t < e.ucTerms; ++t)
            if (term_holds(reply, e.astTerms[t])) return 1;
        return 0;
    case MB_KIND_ALL:
        for (int t = 0; t < e.ucTerms; ++t)
            if (!term_holds(reply, e.astTerms[t])) return 0;
        return 1;
    case MB_KIND_EQ:
        return modbus_rec_word(rec, e.usSrcA) == e.iArg ? 1 : 0;
    case MB_KIND_PRODUCT:
        // Source offsets move 4 bytes per repeat, so with i = 1 phase b current is multiplied by
        // phase b voltage.
        return product(modbus_rec_word(rec, static_cast<uint16_t>(e.usSrcA + 4 * i)),
                       modbus_rec_word(rec, static_cast<uint16_t>(e.usSrcB + 4 * i)), e.iArg);
    case MB_KIND_BATT_STATUS:
        // low_batt wins when both alarms are set, giving 3. Comparing with 1 keeps a not-available
        // alarm from counting as set.
        if (rec->stAlarm.low_batt == 1) return 3;
        return rec->stAlarm.depleted_batt == 1 ? 4 : 2;
    case MB_KIND_SOURCE:
        // Bypass takes precedence: with on_bypass and on_batt both 1 the source is 4, not 5.
        if (rec->stAlarm.on_bypass == 1) return 4;
        return rec->stAlarm.on_batt == 1 ? 5 : 3;
    default:
        return 0;
    }
}

bool applies(const MODBUS_FIELD_ST &e, int variant) {
    // A mask of 0x05 selects variants 0 and 2. A variant outside 0 to 7 matches just the entries
    // with mask 0, and the range test keeps the shift within the mask's bits.
    return e.ucVariants == 0 || (variant >= 0 && variant < 8 && (e.ucVariants & (1u << variant)));
}

}  // namespace

uint16_t modbus_reg(const MODBUS_REPLY_ST *reply, uint16_t reg) {
    if (!in_reply(reply, reg)) return 0;
    // Registers are two bytes each: 258 in a reply starting at 256 begins at data byte 4.
    int pos = 2 * (reg - reply->usFirst);
    if (pos + 1 >= reply->iDataLen) return 0;
    return two_uint8_to_uint16(reply->pucData + pos);
}

int modbus_bit(const MODBUS_REPLY_ST *reply, uint16_t n) {
    if (!in_reply(reply, n)) return 0;
    int k = n - reply->usFirst;
    if (k / 8 >= reply->iDataLen) return 0;
    // Bits are packed with the lowest address in the lowest bit. Coil 1091 in a reply starting at
    // 1024 is k = 67, so byte 8, bit 3.
    return (reply->pucData[k / 8] >> (k % 8)) & 1;
}

int modbus_reg_bit(const MODBUS_REPLY_ST *reply, uint16_t reg, unsigned bit) {
    if (bit > 15) return 0;
    return (modbus_reg(reply, reg) >> bit) & 1;
}

int32_t modbus_rec_word(const UPS_DATA_ST *rec, uint16_t off) {
    int32_t v = 0;
    if (word_in_record(off, 1)) memcpy(&v, reinterpret_cast<const uint8_t *>(rec) + off, sizeof v);
    return v;
}

void modbus_set_rec_word(UPS_DATA_ST *rec, uint16_t off, int32_t v) {
    // An offset that is misaligned or outside the record is ignored without a report.
    if (word_in_record(off, 1)) memcpy(reinterpret_cast<uint8_t *>(rec) + off, &v, sizeof v);
}

namespace {

bool table_valid(const MODBUS_MODEL_ST *model, const MODBUS_FIELD_ST *fields, int count, int variant,
                 const MODBUS_REPLY_ST *reply) {
    if (count < 0 || (count > 0 && !fields)) return false;
    for (int k = 0; k < count; ++k)
        if (applies(fields[k], variant) && !entry_valid(model, fields[k], reply)) return false;
    return true;
}

void apply_table(const MODBUS_MODEL_ST *model, const MODBUS_FIELD_ST *fields, int count, int variant,
                 const MODBUS_REPLY_ST *reply, UPS_DATA_ST *rec) {
    for (int k = 0; k < count; ++k) {
        const MODBUS_FIELD_ST &e = fields[k];
        if (!applies(e, variant)) continue;
        if (e.ucKind == MB_KIND_TEXT) {
            // Copies the text with its NUL; bytes of the array behind it keep their old content.
            memcpy(reinterpret_cast<uint8_t *>(rec) + e.usOffset, e.pcText, strlen(e.pcText) + 1);
            continue;
        }
        // Each word is stored before the next is evaluated, which lets later words and entries use
        // it.
        for (int i = 0; i < e.ucRepeat; ++i)
            modbus_set_rec_word(rec, static_cast<uint16_t>(e.usOffset + 4 * i), evaluate(model, e, i, reply, rec));
    }
}

}  // namespace

int modbus_apply_step(const MODBUS_MODEL_ST *model, const MODBUS_STEP_ST *step, const MODBUS_REPLY_ST *reply,
                      UPS_DATA_ST *rec) {
    // Determined once, before any write, so validation and both tables work with the same variant
    // even if a table changes the fields it is derived from.
    int variant = model->pfnVariant ? model->pfnVariant(rec) : 0;
    // Both tables are validated before the first write; otherwise a bad entry in the model's own
    // table would leave the common one already applied.
    if (!table_valid(model, step->pstCommon, step->iCommon, variant, reply) ||
        !table_valid(model, step->pstFields, step->iFields, variant, reply))
        return UPS_PARSE_REJECTED;
    apply_table(model, step->pstCommon, step->iCommon, variant, reply, rec);
    apply_table(model, step->pstFields, step->iFields, variant, reply, rec);
    return 0;
}

const MODBUS_STEP_ST *modbus_step(const MODBUS_MODEL_ST *model, int idx) {
    // Poll indexes start at 1, so 0 is outside the cycle and iSteps itself is the last valid
    // index.
    if (!model || idx < 1 || idx > model->iSteps) return nullptr;
    return &model->pstSteps[idx - 1];
}

uint8_t modbus_slave_address(const MODBUS_MODEL_ST *model, const uint8_t *manager) {
    if (model->ucAddrSource == MB_ADDR_DEVICE)
        return manager[offsetof(UPS_MANAGER_ST, dev_addr)];  // little-endian: the low byte first
    return manager[offsetof(UPS_MANAGER_ST, parallel_addr)];
}

int modbus_poll_cmd(const MODBUS_MODEL_ST *model, int idx, uint8_t *buf, int size, const uint8_t *manager) {
    const MODBUS_STEP_ST *step = modbus_step(model, idx);
    if (!step || !manager) return 0;
    return modbus_build_frame(modbus_slave_address(model, manager), step->ucFunction, step->usFirst,
                              step->usCount, buf, size);
}

int modbus_expect_recv_len(const MODBUS_MODEL_ST *model, int idx) {
    const MODBUS_STEP_ST *step = modbus_step(model, idx);
    if (!step) return 0;
    return MODBUS_REPLY_OVERHEAD + modbus_data_len(step->ucFunction, step->usCount);
}

int modbus_parse_recv(const MODBUS_MODEL_ST *model, int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    const MODBUS_STEP_ST *step = modbus_step(model, idx);
    if (!step || !rx || len <= 0) return UPS_PARSE_REJECTED;
    int check = model->pfnCheck ? model->pfnCheck(rx, len, rec) : modbus_check_reply(rx, len);
    if (check != MODBUS_CHECK_OK || !rec) return UPS_PARSE_REJECTED;
    // The checked frame must hold every data byte this step's map reads.
    int need = modbus_data_len(step->ucFunction, step->usCount);
    // The reply's byte count may exceed what the step asks for, but not fall short of it. iDataLen
    // is then set to the requested size, so surplus bytes are never decoded.
    if (rx[2] < need) return UPS_PARSE_REJECTED;
    MODBUS_REPLY_ST reply = {rx + MODBUS_REPLY_HEAD, need, step->ucFunction, step->usFirst, step->usCount};
    if (modbus_apply_step(model, step, &reply, rec) != 0) return UPS_PARSE_REJECTED;
    // Runs after both tables, so the hook can use the stored fields, and is skipped when the
    // tables were refused.
    if (step->pfnExtra) step->pfnExtra(&reply, rec);
    return 0;
}
