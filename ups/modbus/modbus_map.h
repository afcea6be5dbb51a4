// Register maps of the Modbus UPS plug-ins: each poll step is one read request and a const
// table of {source, scale, target field} entries that one decoder applies to the reply.
// A model file holds its tables and only the code that no entry kind expresses.
#ifndef MODBUS_MAP_H
#define MODBUS_MAP_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include "modbus_rtu.h"
#include "ups_data.h"

// Where a field entry takes its value from.
enum MODBUS_KIND_E : uint8_t {
    MB_KIND_U,           // register, unsigned 16 bits
    MB_KIND_S,           // register, signed 16 bits; 0x8000 gives UPS_VALUE_NA
    MB_KIND_ABS,         // register, magnitude of the signed 16-bit value
    MB_KIND_CONST,       // iArg
    MB_KIND_ANY,         // 1 when any term holds, else 0
    MB_KIND_ALL,         // 1 when every term holds, else 0
    MB_KIND_TEXT,        // pcText with its NUL, into a char array of iArg bytes
    MB_KIND_EQ,          // 1 when the record word at usSrcA equals iArg, else 0
    MB_KIND_PRODUCT,     // record words usSrcA x usSrcB / iArg
    MB_KIND_BATT_STATUS, // 3 when low_batt is 1, else 4 when depleted_batt is 1, else 2
    MB_KIND_SOURCE,      // 4 when on_bypass is 1, else 5 when on_batt is 1, else 3
};

enum MODBUS_SCALE_E : uint8_t {
    MB_SCALE_NONE,
    MB_SCALE_MUL,       // x iArg, saturated
    MB_SCALE_DIV,       // / iArg, truncating
    MB_SCALE_DIV_ROUND, // / iArg through the model's rounded division
};

// One term of a bit expression: a register bit (r.b) or, in a coil or discrete-input
// reply, bit number usAddr; ucNegate turns "set" into "clear".
struct MODBUS_BIT_ST {
    uint16_t usAddr;
    uint8_t ucBit;
    uint8_t ucNegate;
};

#define MODBUS_MAX_TERMS 8

struct MODBUS_FIELD_ST {
    uint8_t ucKind;
    uint8_t ucScale;
    uint8_t ucVariants;  // bit v set: applies to unit variant v; 0: to every variant
    uint8_t ucRepeat;    // consecutive record words written (registers and sources advance)
    uint8_t ucRegStride; // 1: the next word takes the next register; 0: the same register
    uint8_t ucTerms;
    uint16_t usOffset;   // record word (or text) written, bytes from the start of UPS_DATA_ST
    uint16_t usAddr;     // register read
    uint16_t usSrcA, usSrcB;
    int32_t iArg;
    MODBUS_BIT_ST astTerms[MODBUS_MAX_TERMS];
    const char *pcText;

    constexpr MODBUS_FIELD_ST mul(int32_t f) const { return scaled(MB_SCALE_MUL, f); }
    constexpr MODBUS_FIELD_ST div(int32_t d) const { return scaled(MB_SCALE_DIV, d); }
    constexpr MODBUS_FIELD_ST div_round(int32_t d) const { return scaled(MB_SCALE_DIV_ROUND, d); }
    // n words from n consecutive registers (or sources).
    constexpr MODBUS_FIELD_ST times(int n) const {
        MODBUS_FIELD_ST c = *this;
        c.ucRepeat = static_cast<uint8_t>(n);
        return c;
    }
    // n words, all from the same register.
    constexpr MODBUS_FIELD_ST same(int n) const {
        MODBUS_FIELD_ST c = times(n);
        c.ucRegStride = 0;
        return c;
    }
    constexpr MODBUS_FIELD_ST only(uint8_t variants) const {
        MODBUS_FIELD_ST c = *this;
        c.ucVariants = variants;
        return c;
    }

private:
    constexpr MODBUS_FIELD_ST scaled(uint8_t scale, int32_t arg) const {
        MODBUS_FIELD_ST c = *this;
        c.ucScale = scale;
        c.iArg = arg;
        return c;
    }
};

// Offset of a record field: MB_F(stInput.vol_a).
#define MB_F(field) static_cast<uint16_t>(offsetof(UPS_DATA_ST, field))
#define MB_TXT(field) MB_F(stIdent.field), static_cast<int32_t>(sizeof(((UPS_DATA_ST *)nullptr)->stIdent.field))

namespace modbus_detail {
constexpr MODBUS_FIELD_ST entry(uint8_t kind, uint16_t off) {
    MODBUS_FIELD_ST e{};
    e.ucKind = kind;
    e.ucRepeat = 1;
    e.ucRegStride = 1;
    e.usOffset = off;
    return e;
}
constexpr MODBUS_FIELD_ST bits(uint8_t kind, uint16_t off, std::initializer_list<MODBUS_BIT_ST> terms) {
    MODBUS_FIELD_ST e = entry(kind, off);
    for (const MODBUS_BIT_ST &t : terms) {
        if (e.ucTerms < MODBUS_MAX_TERMS) e.astTerms[e.ucTerms] = t;
        ++e.ucTerms;  // more than MODBUS_MAX_TERMS makes the table invalid
    }
    return e;
}
}  // namespace modbus_detail

constexpr MODBUS_FIELD_ST mb_u(uint16_t off, uint16_t reg) {
    MODBUS_FIELD_ST e = modbus_detail::entry(MB_KIND_U, off);
    e.usAddr = reg;
    return e;
}
constexpr MODBUS_FIELD_ST mb_s(uint16_t off, uint16_t reg) {
    MODBUS_FIELD_ST e = mb_u(off, reg);
    e.ucKind = MB_KIND_S;
    return e;
}
constexpr MODBUS_FIELD_ST mb_abs(uint16_t off, uint16_t reg) {
    MODBUS_FIELD_ST e = mb_u(off, reg);
    e.ucKind = MB_KIND_ABS;
    return e;
}
constexpr MODBUS_FIELD_ST mb_const(uint16_t off, int32_t v) {
    MODBUS_FIELD_ST e = modbus_detail::entry(MB_KIND_CONST, off);
    e.iArg = v;
    return e;
}
constexpr MODBUS_FIELD_ST mb_na(uint16_t off) { return mb_const(off, UPS_VALUE_NA); }
constexpr MODBUS_FIELD_ST mb_any(uint16_t off, std::initializer_list<MODBUS_BIT_ST> terms) {
    return modbus_detail::bits(MB_KIND_ANY, off, terms);
}
constexpr MODBUS_FIELD_ST mb_all(uint16_t off, std::initializer_list<MODBUS_BIT_ST> terms) {
    return modbus_detail::bits(MB_KIND_ALL, off, terms);
}
constexpr MODBUS_FIELD_ST mb_text(uint16_t off, int32_t size, const char *text) {
    MODBUS_FIELD_ST e = modbus_detail::entry(MB_KIND_TEXT, off);
    e.iArg = size;
    e.pcText = text;
    return e;
}
constexpr MODBUS_FIELD_ST mb_eq(uint16_t off, uint16_t src, int32_t value) {
    MODBUS_FIELD_ST e = modbus_detail::entry(MB_KIND_EQ, off);
    e.usSrcA = src;
    e.iArg = value;
    return e;
}
constexpr MODBUS_FIELD_ST mb_product(uint16_t off, uint16_t src_a, uint16_t src_b, int32_t divisor) {
    MODBUS_FIELD_ST e = modbus_detail::entry(MB_KIND_PRODUCT, off);
    e.usSrcA = src_a;
    e.usSrcB = src_b;
    e.iArg = divisor;
    return e;
}
constexpr MODBUS_FIELD_ST mb_batt_status() {
    return modbus_detail::entry(MB_KIND_BATT_STATUS, MB_F(stBattery.status_f));
}
constexpr MODBUS_FIELD_ST mb_output_source() {
    return modbus_detail::entry(MB_KIND_SOURCE, MB_F(stOutput.output_source));
}

// Terms: register bit r.b, its negation, coil or discrete input N, its negation.
constexpr MODBUS_BIT_ST rb(uint16_t reg, uint8_t bit) { return {reg, bit, 0}; }
constexpr MODBUS_BIT_ST nrb(uint16_t reg, uint8_t bit) { return {reg, bit, 1}; }
constexpr MODBUS_BIT_ST cb(uint16_t n) { return {n, 0, 0}; }
constexpr MODBUS_BIT_ST ncb(uint16_t n) { return {n, 0, 1}; }

// The data part of a checked reply to a step's request.
struct MODBUS_REPLY_ST {
    const uint8_t *pucData; // byte 3 of the reply
    int iDataLen;           // bytes the step's request asks for (the frame holds at least these)
    uint8_t ucFunction;
    uint16_t usFirst;
    uint16_t usCount;
};

// One poll step: the read request and what its reply writes. A table shared by several
// models (pstCommon) is applied before the model's own; pfnExtra, when set, runs after
// both with the reply already checked.
struct MODBUS_STEP_ST {
    uint8_t ucFunction;
    uint16_t usFirst;
    uint16_t usCount;
    const MODBUS_FIELD_ST *pstFields;
    int iFields;
    void (*pfnExtra)(const MODBUS_REPLY_ST *reply, UPS_DATA_ST *rec) = nullptr;
    const MODBUS_FIELD_ST *pstCommon = nullptr;
    int iCommon = 0;
};

// Where the slave address of the requests comes from (manager block).
enum MODBUS_ADDR_E : uint8_t {
    MB_ADDR_PARALLEL, // parallel_addr, manager byte +4
    MB_ADDR_DEVICE,   // low byte of the 16-bit device address at manager offset +38
};

struct MODBUS_MODEL_ST {
    const MODBUS_STEP_ST *pstSteps; // poll index i is step i - 1
    int iSteps;
    uint8_t ucAddrSource;
    // Reply check; NULL: modbus_check_reply.
    int (*pfnCheck)(const uint8_t *rx, int len, const UPS_DATA_ST *rec);
    // Unit variant (0..7) for entries limited to variants; NULL: 0.
    int (*pfnVariant)(const UPS_DATA_ST *rec);
    // Rounded division for MB_SCALE_DIV_ROUND.
    uint32_t (*pfnRoundDiv)(uint32_t dividend, uint32_t divisor);
};

#define MB_COUNT(table) static_cast<int>(sizeof(table) / sizeof((table)[0]))

// The step of poll index idx, NULL outside the cycle.
const MODBUS_STEP_ST *modbus_step(const MODBUS_MODEL_ST *model, int idx);
// The slave address that the manager block gives this model.
uint8_t modbus_slave_address(const MODBUS_MODEL_ST *model, const uint8_t *manager);

// The three per-step hooks of a Modbus plug-in (see ups_plugin.h): the read request of
// step idx (8, or 0 outside the cycle, for a NULL manager or a buffer under 8 bytes), the
// full reply length (0 outside the cycle), and the decoder (0 taken, 3 rejected).
int modbus_poll_cmd(const MODBUS_MODEL_ST *model, int idx, uint8_t *buf, int size, const uint8_t *manager);
int modbus_expect_recv_len(const MODBUS_MODEL_ST *model, int idx);
int modbus_parse_recv(const MODBUS_MODEL_ST *model, int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec);

// Applies a step's tables to a checked reply. Every entry is validated first (registers
// inside the reply, targets inside the record, known kinds): an invalid table writes
// nothing and gives 3. Else 0.
int modbus_apply_step(const MODBUS_MODEL_ST *model, const MODBUS_STEP_ST *step, const MODBUS_REPLY_ST *reply,
                      UPS_DATA_ST *rec);

// Reading a checked reply: register r (unsigned), bit N of a bit reply, bit b of register r.
// Registers or bits outside the reply read as 0.
uint16_t modbus_reg(const MODBUS_REPLY_ST *reply, uint16_t reg);
int modbus_bit(const MODBUS_REPLY_ST *reply, uint16_t n);
int modbus_reg_bit(const MODBUS_REPLY_ST *reply, uint16_t reg, unsigned bit);

// Record words by offset (the decoder's targets and sources).
int32_t modbus_rec_word(const UPS_DATA_ST *rec, uint16_t off);
void modbus_set_rec_word(UPS_DATA_ST *rec, uint16_t off, int32_t v);

// Hooks for ups_plugin.h that serve the model file's g_stModbusModel.
extern "C" const MODBUS_MODEL_ST g_stModbusModel;
int modbus_model_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *manager);
int modbus_model_expect_recv_len(int idx);
int modbus_model_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec);

#endif
