/*
 * Reads fixed-position fields of a text reply and converts them to record words. A caller loads
 * the reply into a work buffer with santak_work_load, goes on only if that returns 1, and then
 * picks out fields by position. santak_fill_fixed adds the values that do not come from the reply.
 * The buffer belongs to the caller, and no state is kept here between calls.
 */
#include "santak.h"

#include <stdio.h>
#include <string.h>

#include "ups_api.h"

extern "C" {

int santak_work_load(SANTAK_WORK_ST *w, const uint8_t *rx, int len, int at) {
    // Cleared before the checks, so a refused reply leaves an all-zero buffer and no text from an
    // earlier one.
    memset(w, 0, sizeof *w);
    // The >= reserves the last byte for the NUL: with at 0, 127 bytes fit and 128 are refused.
    if (len < 0 || at < 0 || at + len >= SANTAK_WORK_SIZE) return 0;
    memcpy(w->acText + at, rx, static_cast<size_t>(len));
    return 1;
}

int santak_write_request(const char *text, uint8_t *buf, int size) {
    // The terminating NUL is not part of the request: "Q1\r" takes three bytes.
    const int n = static_cast<int>(strlen(text));
    if (size < n) return 0;
    memcpy(buf, text, static_cast<size_t>(n));
    return n;
}

double santak_f(const SANTAK_WORK_ST *w, int pos, int width) {
    // A start outside the buffer reads as zero, so a caller cannot tell it from a field that holds
    // 0.
    if (pos < 0 || pos >= SANTAK_WORK_SIZE) return 0.0;
    return str_2_float(w->acText + pos, width);
}

int32_t santak_i(const SANTAK_WORK_ST *w, int pos, int width) {
    if (pos < 0 || pos >= SANTAK_WORK_SIZE) return 0;
    return str_2_int(w->acText + pos, width);
}

// With factor 10 a field "220.5" is stored as 2205.
int32_t santak_scaled(const SANTAK_WORK_ST *w, int pos, int width, double factor) {
    return ups_double_to_unsigned_word(santak_f(w, pos, width) * factor);
}

int32_t santak_scaled_signed(const SANTAK_WORK_ST *w, int pos, int width, double factor) {
    return ups_double_to_signed_word(santak_f(w, pos, width) * factor);
}

// Any other character gives 0, and so does the NUL filling behind a short reply.
int32_t santak_flag(const SANTAK_WORK_ST *w, int pos) {
    return pos >= 0 && pos < SANTAK_WORK_SIZE && w->acText[pos] == '1' ? 1 : 0;
}

void santak_fill_fixed(UPS_DATA_ST *rec, const char *model, int32_t num_line) {
    snprintf(rec->stIdent.manufacturer, sizeof rec->stIdent.manufacturer, "%s", "SANTAK");
    snprintf(rec->stIdent.model, sizeof rec->stIdent.model, "%s", model);

    UPS_CONFIG_ST *c = &rec->stConfig;
    c->input_vol = c->output_vol = 220;
    // Frequencies are in tenths, so 500 is 50.0 Hz, while the voltages above are whole volts.
    c->input_freq = c->output_freq = 500;
    c->output_va = c->output_power = c->low_batt_time = 0;
    c->audible_status = c->low_transfer_vol = c->high_transfer_vol = 0;

    rec->stInput.num_line = rec->stOutput.num_line = rec->stBypass.num_line = num_line;

    UPS_SELF_ST *s = &rec->stSelf;
    s->rectifier_run = s->inverter_run = s->batt_float = 0;
    s->batt_switch = s->input_switch = s->output_switch = s->bypass_switch = 0;

    UPS_ALARM_ST *a = &rec->stAlarm;
    // santak_q1 calls this function after setting its own alarm words. A word that a caller
    // decodes from the reply, such as low_batt, must stay off this list or it would be overwritten
    // with NA.
    int32_t *na[] = {&a->depleted_batt,  &a->temp_bad,      &a->output_bad,     &a->output_overload,
                     &a->bypass_bad,     &a->outoff_as_req, &a->upsoff_as_req,  &a->charger_fail,
                     &a->ups_output_off, &a->ups_sys_off,   &a->fan_fail,       &a->fuse_fail,
                     &a->await_power,    &a->shut_imminent, &a->batt_bad};
    for (int32_t *f : na) *f = UPS_VALUE_NA;
}

}  // extern "C"
