/* Telecom ASCII-hex frames for UPS units (device type "2A"): frame builder, reply check
 * with its check sum, the saved address reply, hexadecimal field decoders and one
 * table-driven reply decoder. A model describes its poll steps in a table; everything
 * else is shared.
 *
 * Frame: "~" VER ADR "2A" CID2/RTN LENGTH INFO CHKSUM CR, all hex digits upper-case. */
#ifndef BASE_EMERSON_H
#define BASE_EMERSON_H

#include <stddef.h>
#include <stdint.h>

#include "ups_data.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TELECOM_ADDR_REPLY_LEN 18 /* bytes of the address reply that are kept */
#define TELECOM_HEADER_LEN 13     /* SOI .. LENGTH */
#define TELECOM_TRAILER_LEN 5     /* CHKSUM and EOI */
#define TELECOM_MAX_POS 4         /* reply positions one table entry may test */

/* Failure codes of telecom_check_reply. */
#define TELECOM_OK 0
#define TELECOM_ERR_SOI 1
#define TELECOM_ERR_LENGTH 2 /* shorter than the step's reply, or INFO over CHKSUM */
#define TELECOM_ERR_CHKSUM 3
#define TELECOM_ERR_RTN 4

/* What one table entry writes into a 32-bit word of the record. F(p) is the float of the
 * eight hex digits at p; B(p) the byte of the two hex digits at p. */
typedef enum TELECOM_OP_E {
    TELECOM_OP_CONST = 1,   /* iTrue */
    TELECOM_OP_F_X10,       /* F x 10, negative readings give 0 */
    TELECOM_OP_F_WHOLE,     /* F truncated, negative readings give 0 */
    TELECOM_OP_F_WHOLE_X10, /* F truncated first, then x 10 */
    TELECOM_OP_F_X1000,     /* F x 1000 (kW to W) */
    TELECOM_OP_F_ABS_X10,   /* |F| x 10: the sign is dropped */
    TELECOM_OP_ANY_EQ,      /* iTrue when B of any listed position equals ucByte, else iFalse */
    TELECOM_OP_ANY_NE       /* iTrue when B of any listed position differs from ucByte */
} TELECOM_OP_E;

typedef struct TELECOM_FIELD_ST {
    uint16_t usOffset;                 /* word in UPS_DATA_ST */
    uint8_t ucOp;                      /* TELECOM_OP_E */
    uint8_t ucByte;                    /* compared value of the two tests */
    uint8_t aucPos[TELECOM_MAX_POS];   /* reply positions; 0 ends the list */
    uint8_t ucOrNext;                  /* 1: this test is or-ed into the next entry's */
    uint8_t aucPad[3];
    int32_t iTrue;
    int32_t iFalse;
} TELECOM_FIELD_ST;

typedef enum TELECOM_REQ_E {
    TELECOM_REQ_BROADCAST = 1, /* VER and ADR "00": the address request */
    TELECOM_REQ_ADDRESSED      /* VER and ADR of the saved address reply */
} TELECOM_REQ_E;

typedef enum TELECOM_REPLY_E {
    TELECOM_REPLY_ADDRESS = 1, /* kept as the saved address reply */
    TELECOM_REPLY_MAKER,       /* manufacturer information: model, version, maker */
    TELECOM_REPLY_DATA         /* decoded through the step's field table */
} TELECOM_REPLY_E;

typedef void (*TELECOM_SPECIAL_FN)(const uint8_t *rx, UPS_DATA_ST *rec);

typedef struct TELECOM_STEP_ST {
    uint8_t ucRequest;   /* TELECOM_REQ_E */
    uint8_t ucReply;     /* TELECOM_REPLY_E */
    char acCid2[3];      /* command code, two hex digits */
    const char *pcInfo;  /* INFO characters of the request; NULL for none */
    int iReplyLen;       /* length of a good reply */
    const TELECOM_FIELD_ST *pstFields;
    int iFieldCount;
    TELECOM_SPECIAL_FN pfnSpecial; /* runs after the table; NULL for none */
} TELECOM_STEP_ST;

/* Step n of the cycle is pstSteps[n - 1]. */
typedef struct TELECOM_MODEL_ST {
    const TELECOM_STEP_ST *pstSteps;
    int iStepCount;
} TELECOM_MODEL_ST;

/* ---- hexadecimal fields (upper-case digits; any other character decodes without
 * fault into a wrong value that the check sum then refuses) -------------------------- */
unsigned telecom_hex_digit(uint8_t c);
uint8_t telecom_hex_byte(const uint8_t *rx, int pos);                 /* B(pos) */
uint16_t telecom_hex_u16(const uint8_t *rx, int pos, int digits);     /* 3 or 4 digits */
float telecom_hex_float(const uint8_t *rx, int pos);                  /* F(pos), low byte first */

/* CHKSUM of a frame whose summed part ends before `end`: the negated 16-bit sum of the
 * character codes of positions 1 .. end - 1. */
uint16_t telecom_chksum(const uint8_t *frame, int end);

/* Builds "~" + ver_adr[4] + "2A" + cid2 + LENGTH + info + CHKSUM + CR into buf; its length,
 * or 0 when buf cannot hold it (nothing written then). */
int telecom_build_frame(const uint8_t *ver_adr, const char *cid2, const char *info, uint8_t *buf, int size);

/* TELECOM_OK, or the failure code of the first fault. Checks the length (at least
 * min_len and room for the INFO that LENID announces) before it reads any byte. */
int telecom_check_reply(const uint8_t *rx, int len, int min_len);

/* The model's step idx: request length (0 for none or a too small buffer), expected
 * reply length (0 outside the cycle), decode (0 taken, 3 rejected; nothing written then). */
int telecom_poll_cmd(const TELECOM_MODEL_ST *model, int idx, uint8_t *buf, int size);
int telecom_expect_recv_len(const TELECOM_MODEL_ST *model, int idx);
int telecom_parse_recv(const TELECOM_MODEL_ST *model, int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec);

/* Hooks for ups_plugin.h that serve the model file's g_stTelecomModel. */
extern const TELECOM_MODEL_ST g_stTelecomModel;
int telecom_model_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *manager);
int telecom_model_expect_recv_len(int idx);
int telecom_model_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec);

/* Output source, on-battery and on-bypass from the switch-state bytes s (rectifier or
 * supply state) and m (battery state) as the Emerson units report them. */
void telecom_set_source_emerson(uint8_t s, uint8_t m, UPS_DATA_ST *rec);

/* The saved address reply: the first 18 bytes of the last good address reply. */
extern uint8_t resp_addr[TELECOM_ADDR_REPLY_LEN];

#ifdef __cplusplus
}

/* Table entries. The word is named as a member path of UPS_DATA_ST. */
#define TELECOM_WORD(member) static_cast<uint16_t>(offsetof(UPS_DATA_ST, member))
#define TELECOM_CONST(member, value) \
    {TELECOM_WORD(member), TELECOM_OP_CONST, 0, {0, 0, 0, 0}, 0, {0, 0, 0}, (value), 0}
#define TELECOM_FLOAT(member, op, pos) {TELECOM_WORD(member), (op), 0, {(pos), 0, 0, 0}, 0, {0, 0, 0}, 0, 0}
#define TELECOM_IS(member, byte, ...) \
    {TELECOM_WORD(member), TELECOM_OP_ANY_EQ, (byte), {__VA_ARGS__}, 0, {0, 0, 0}, 1, 0}
#define TELECOM_NOT(member, byte, ...) \
    {TELECOM_WORD(member), TELECOM_OP_ANY_NE, (byte), {__VA_ARGS__}, 0, {0, 0, 0}, 1, 0}
/* A test or-ed into the next entry (which names the same word). */
#define TELECOM_IS_OR(member, byte, ...) \
    {TELECOM_WORD(member), TELECOM_OP_ANY_EQ, (byte), {__VA_ARGS__}, 1, {0, 0, 0}, 1, 0}
#define TELECOM_NOT_OR(member, byte, ...) \
    {TELECOM_WORD(member), TELECOM_OP_ANY_NE, (byte), {__VA_ARGS__}, 1, {0, 0, 0}, 1, 0}
/* A test that selects between two values. */
#define TELECOM_NOT_ELSE(member, byte, pos, when, otherwise) \
    {TELECOM_WORD(member), TELECOM_OP_ANY_NE, (byte), {(pos), 0, 0, 0}, 0, {0, 0, 0}, (when), (otherwise)}
#define TELECOM_NA(member) TELECOM_CONST(member, UPS_VALUE_NA)
#define TELECOM_TABLE(t) (t), static_cast<int>(sizeof(t) / sizeof((t)[0]))
#endif

#endif
