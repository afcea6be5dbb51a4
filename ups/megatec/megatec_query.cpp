/*
 * Writes requests and checks replies from table entries, then hands a checked reply to the entry's
 * decoder. megatec_query_parse is the gate: megatec_decode_ident indexes rx without looking at its
 * length, so it relies on the table entry giving a length that covers its positions. The record is
 * touched only from the decoder on.
 */
#include "megatec_query.h"

#include <string.h>

#include "megatec_field.h"
#include "ups_api.h"

extern "C" {

const int g_aiMegatecQ1Blanks[7] = {6, 12, 18, 22, 27, 32, 37};

int megatec_query_request(const MEGATEC_QUERY_ST *q, uint8_t *buf, int size) {
    if (!q || !buf) return 0;
    size_t n = strlen(q->pcRequest);
    // size is tested for a negative value before the cast, which would turn it into a huge one.
    if (size < 0 || n > static_cast<size_t>(size)) return 0;
    memcpy(buf, q->pcRequest, n);
    return static_cast<int>(n);
}

int megatec_query_parse(const MEGATEC_QUERY_ST *q, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    if (!q || !rx || !rec) return MEGATEC_REJECTED;
    // Length goes first: the || stops there, so rx[0] and rx[len - 1] are read only when the
    // length matches.
    if (len != q->iReplyLen || rx[0] != static_cast<uint8_t>(q->cLead) || rx[len - 1] != '\r')
        return MEGATEC_REJECTED;
    if (!megatec_blanks_at(rx, q->piBlank, q->uiBlanks)) return MEGATEC_REJECTED;
    return q->decode(rx, len, rec);
}

int megatec_decode_ident(const uint8_t *rx, int, UPS_DATA_ST *rec) {
    megatec_copy_text(rec->stIdent.manufacturer, sizeof rec->stIdent.manufacturer, rx, 1, 15);
    megatec_copy_text(rec->stIdent.model, sizeof rec->stIdent.model, rx, 17, 26);
    megatec_copy_text(rec->stIdent.soft_ver, sizeof rec->stIdent.soft_ver, rx, 28, 37);
    return 0;
}

int megatec_decode_f_ratings(const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    UPS_CONFIG_ST *cfg = &rec->stConfig;
    // The rated voltage goes in as a signed number, the frequency as an unsigned one, so "-1.0" Hz
    // becomes 0.
    int32_t volts = ups_double_to_signed_word(megatec_field_f(rx, len, 1, 5));
    int32_t freq = megatec_x10_unsigned(rx, len, 17, 4);
    cfg->input_vol = volts;
    cfg->output_vol = volts;
    cfg->input_freq = freq;
    cfg->output_freq = freq;
    cfg->output_va = UPS_VALUE_NA;
    cfg->output_power = UPS_VALUE_NA;
    cfg->low_batt_time = UPS_VALUE_NA;
    cfg->audible_status = UPS_VALUE_NA;
    cfg->low_transfer_vol = UPS_VALUE_NA;
    cfg->high_transfer_vol = UPS_VALUE_NA;
    return 0;
}

}  // extern "C"
