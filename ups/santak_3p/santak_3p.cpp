// Santak three-phase units: Q2 (status and measurements) and WA (output power and
// currents). Each reply comes long, opening with "(", or short, without it; the short form
// is loaded one position later so that both forms share the positions below.
#include <string.h>

#include "santak.h"
#include "ups_plugin.h"

namespace {

// Lengths count the whole reply, including the closing CR. Position 0 is the "(" of the long form.
const int kQ2LongLen = 119;
const int kWaLongLen = 81;
// Loaded from position 1, a short reply fills positions 1 to 79 and has nothing to offer from 80
// on.
const int kShortLen = 79;
// Counted in the raw reply, before the shift; after loading, this character sits at position 46.
const int kShortMarkPos = 45; /* blank in a short Q2 reply, "." in a short WA reply */

// Status characters ("1" = true).
const int kUtilityFail = 71;
const int kBatteryLow = 72;
const int kBypassActive = 73;
const int kUpsFailed = 74;
const int kUpsType = 75;
const int kTestInProgress = 76;
const int kShutdownActive = 77;

enum SANTAK_FORM { SANTAK_REJECTED, SANTAK_LONG, SANTAK_SHORT };

// The exact length is tested before any byte is read, so neither rx[0] nor rx[45] can lie outside
// the reply. The mark also separates the two short replies, which have the same length.
SANTAK_FORM santak_form(const uint8_t *rx, int len, int long_len, char short_mark) {
    if (len == long_len && rx[0] == '(') return SANTAK_LONG;
    if (len == kShortLen && rx[kShortMarkPos] == short_mark) return SANTAK_SHORT;
    return SANTAK_REJECTED;
}

bool santak_load(SANTAK_WORK_ST *w, const uint8_t *rx, int len, SANTAK_FORM form) {
    return santak_work_load(w, rx, len, form == SANTAK_SHORT ? 1 : 0) != 0;
}

// Rejection comes before the first write to rec, so a refused reply leaves the caller's record as
// it was.
int santak_q2(const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    const SANTAK_FORM form = santak_form(rx, len, kQ2LongLen, ' ');
    SANTAK_WORK_ST w;
    if (form == SANTAK_REJECTED || !santak_load(&w, rx, len, form)) return UPS_PARSE_REJECTED;

    const int32_t utility_fail = santak_flag(&w, kUtilityFail);
    const int32_t bypass = santak_flag(&w, kBypassActive);
    const int32_t testing = santak_flag(&w, kTestInProgress);
    // A running test counts as battery operation even while the utility is present.
    const int32_t on_battery = utility_fail || testing ? 1 : 0;

    UPS_INPUT_ST *in = &rec->stInput;
    // Position, width and factor: "220.1" at 1 becomes 2201.
    in->vol_a = santak_scaled(&w, 1, 5, 10);
    in->vol_b = santak_scaled(&w, 7, 5, 10);
    in->vol_c = santak_scaled(&w, 13, 5, 10);
    // The reply carries one frequency, which stands for the three phases.
    in->freq_a = in->freq_b = in->freq_c = santak_scaled(&w, 55, 4, 10);
    in->cur_a = in->cur_b = in->cur_c = UPS_VALUE_NA;
    in->truepower_a = in->truepower_b = in->truepower_c = UPS_VALUE_NA;

    UPS_OUTPUT_ST *out = &rec->stOutput;
    out->vol_a = santak_scaled(&w, 25, 5, 10);
    out->vol_b = santak_scaled(&w, 31, 5, 10);
    out->vol_c = santak_scaled(&w, 37, 5, 10);
    out->freq_f = UPS_VALUE_NA;
    out->load_a = santak_i(&w, 43, 3);
    out->load_b = santak_i(&w, 47, 3);
    out->load_c = santak_i(&w, 51, 3);

    UPS_BYPASS_ST *bp = &rec->stBypass;
    // Utility failure wins over bypass, and bypass wins over a test. The bypass voltages are
    // copied from the output, so this must stay below the out->vol assignments. With bypass and a
    // test together the source is 4 while on_batt below is still 1.
    if (bypass && !utility_fail) {
        out->output_source = 4;
        bp->vol_a = out->vol_a;
        bp->vol_b = out->vol_b;
        bp->vol_c = out->vol_c;
    } else {
        out->output_source = on_battery ? 5 : 3;
        bp->vol_a = bp->vol_b = bp->vol_c = UPS_VALUE_NA;
    }
    bp->freq_f = in->freq_a;

    UPS_BATTERY_ST *b = &rec->stBattery;
    // Both fields start at position 80 or later, beyond the end of a short reply.
    if (form == SANTAK_LONG) {
        b->vol_remain = santak_i(&w, 87, 3);
        b->min_remain = santak_i(&w, 80, 3);
    } else {
        b->vol_remain = b->min_remain = UPS_VALUE_NA;
    }
    // Battery voltage and temperature use the signed conversion so that a value below zero
    // survives: "-5.5" becomes -55.
    b->vol_f = santak_scaled_signed(&w, 60, 5, 10);
    b->cur_f = UPS_VALUE_NA;
    b->status_f = santak_flag(&w, kBatteryLow) ? 3 : 2;
    b->temp_f = santak_scaled_signed(&w, 66, 4, 10);

    UPS_ALARM_ST *a = &rec->stAlarm;
    a->on_batt = on_battery;
    rec->stSelf.batt_charge = on_battery;
    a->input_bad = utility_fail;
    a->low_batt = santak_flag(&w, kBatteryLow);
    a->on_bypass = bypass;
    a->general_fault = santak_flag(&w, kUpsFailed);
    rec->stSelf.ups_type = santak_flag(&w, kUpsType);
    a->test_in_prog = testing;
    a->shut_pending = santak_flag(&w, kShutdownActive);
    // The failure code is the pair "03" at 91 and 92, which a short reply does not reach.
    a->diag_test_fail = w.acText[91] == '0' && w.acText[92] == '3' ? 1 : 0;

    // Identity and other constant fields are filled on Q2 alone; santak_wa makes no such call.
    santak_fill_fixed(rec, "3C3 EX UPS", 3);
    return UPS_PARSE_OK;
}

// Writes the powers and currents that Q2 does not carry, and refreshes the status flags from the
// same positions. Voltages, loads and battery readings stay as the last Q2 left them.
int santak_wa(const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    const SANTAK_FORM form = santak_form(rx, len, kWaLongLen, '.');
    SANTAK_WORK_ST w;
    if (form == SANTAK_REJECTED || !santak_load(&w, rx, len, form)) return UPS_PARSE_REJECTED;

    const int32_t utility_fail = santak_flag(&w, kUtilityFail);
    const int32_t bypass = santak_flag(&w, kBypassActive);
    const int32_t testing = santak_flag(&w, kTestInProgress);

    UPS_OUTPUT_ST *out = &rec->stOutput;
    // Power has three decimals, hence the factor: "2.500" becomes 2500.
    out->truepower_a = santak_scaled(&w, 1, 5, 1000);
    out->truepower_b = santak_scaled(&w, 7, 5, 1000);
    out->truepower_c = santak_scaled(&w, 13, 5, 1000);
    out->cur_a = santak_scaled(&w, 49, 5, 10);
    out->cur_b = santak_scaled(&w, 55, 5, 10);
    out->cur_c = santak_scaled(&w, 61, 5, 10);
    // Same ranking as in santak_q2, so the two replies agree on the source for equal status
    // characters.
    out->output_source = utility_fail ? 5 : bypass ? 4 : testing ? 5 : 3;

    UPS_BYPASS_ST *bp = &rec->stBypass;
    // The output figures must already be stored, since they are what is copied.
    if (bypass && !utility_fail) {
        bp->cur_a = out->cur_a;
        bp->cur_b = out->cur_b;
        bp->cur_c = out->cur_c;
        bp->truepower_a = out->truepower_a;
        bp->truepower_b = out->truepower_b;
        bp->truepower_c = out->truepower_c;
    } else {
        bp->cur_a = bp->cur_b = bp->cur_c = UPS_VALUE_NA;
        bp->truepower_a = bp->truepower_b = bp->truepower_c = UPS_VALUE_NA;
    }

    UPS_ALARM_ST *a = &rec->stAlarm;
    a->input_bad = utility_fail;
    a->on_batt = rec->stSelf.batt_charge = utility_fail || testing ? 1 : 0;
    a->on_bypass = bypass;
    a->test_in_prog = testing;
    a->low_batt = santak_flag(&w, kBatteryLow);
    a->general_fault = santak_flag(&w, kUpsFailed);
    a->shut_pending = santak_flag(&w, kShutdownActive);
    rec->stSelf.ups_type = santak_flag(&w, kUpsType);
    return UPS_PARSE_OK;
}

int santak_3p_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *) {
    if (idx == 1) return santak_write_request("Q2\r", buf, size);
    if (idx == 2) return santak_write_request("WA\r", buf, size);
    return 0;
}

// Gives no fixed length for either request, as each reply has two valid ones; santak_form checks
// the length afterwards.
int santak_3p_expect_recv_len(int) { return 0; }

// The indices must match those of santak_3p_poll_cmd, or a reply would be read with the other
// layout.
int santak_3p_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    if (idx == 1) return santak_q2(rx, len, rec);
    if (idx == 2) return santak_wa(rx, len, rec);
    return UPS_PARSE_REJECTED;
}

// The short form needs one byte more because of its shift. The WA long form, 81 bytes, is covered
// by the 119 of Q2.
static_assert(kQ2LongLen < SANTAK_WORK_SIZE && kShortLen + 1 < SANTAK_WORK_SIZE, "replies fit the work buffer");

}  // namespace

// Stands outside the unnamed namespace, and extern "C" gives the constant external linkage under a
// plain name, so other object files can refer to it.
extern "C" const UPS_MODEL_ST g_stUpsModel = {
    4,
    "山特",
    "Santak",
    21,
    "3C3",
    "3C3",
    2,
    1,
    santak_3p_poll_cmd,
    santak_3p_expect_recv_len,
    santak_3p_parse_recv,
    nullptr,
    nullptr,
};
