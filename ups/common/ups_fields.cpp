/*
 * Describes the members of the shared record as rows of block name, field name, byte offset, size
 * and type, so that a value can be reached by text instead of by its C name. A caller gets a row
 * from ups_fields_find, or walks the array from ups_fields_table, and passes it with a record to
 * ups_fields_get_number. Rows hold offsets, not addresses, so one row serves every UPS_DATA_ST.
 * The table is constant, and nothing here writes to a record or keeps state between calls.
 */
#include "ups_fields.h"

#include <string.h>

// Name, offset and size come from the same member, so they follow the struct when it changes:
// temp_f in stBattery gives "temp_f", 352 + 32 = 384 and 4. The block text and the type are
// written by hand and must fit the member; UPS_FIELD_I32 on a uint8_t would make the getter read
// three bytes too many. The null pointer stands inside sizeof, which does not evaluate it.
#define F(block, member, field, type) \
    { block, #field, offsetof(UPS_DATA_ST, member.field), sizeof(((UPS_DATA_ST *)0)->member.field), type }

namespace {

// Rows stand in the order of the struct members, so offsets rise from row to row; put a new row
// where its member lies. The reserved areas and mzt_word have no row and cannot be found by name.
// Some names occur in several blocks, such as vol_a in input, output and bypass, so a field is
// identified by block and name together.
const UPS_FIELD_DESC_ST s_stFields[] = {
    F("ident", stIdent, manufacturer, UPS_FIELD_TEXT),
    F("ident", stIdent, model, UPS_FIELD_TEXT),
    F("ident", stIdent, soft_ver, UPS_FIELD_TEXT),
    F("ident", stIdent, agent_soft_ver, UPS_FIELD_TEXT),
    F("ident", stIdent, ident_name, UPS_FIELD_TEXT),
    F("ident", stIdent, attached_dev, UPS_FIELD_TEXT),
    F("battery", stBattery, status_f, UPS_FIELD_I32),
    F("battery", stBattery, sec_on_batt, UPS_FIELD_I32),
    F("battery", stBattery, min_remain, UPS_FIELD_I32),
    F("battery", stBattery, vol_remain, UPS_FIELD_I32),
    F("battery", stBattery, vol_f, UPS_FIELD_I32),
    F("battery", stBattery, neg_vol_f, UPS_FIELD_I32),
    F("battery", stBattery, cur_f, UPS_FIELD_I32),
    F("battery", stBattery, neg_cur_f, UPS_FIELD_I32),
    F("battery", stBattery, temp_f, UPS_FIELD_I32),
    F("battery", stBattery, runstate, UPS_FIELD_I32),
    F("input", stInput, line_bads, UPS_FIELD_I32),
    F("input", stInput, num_line, UPS_FIELD_I32),
    F("input", stInput, vol_a, UPS_FIELD_I32),
    F("input", stInput, vol_b, UPS_FIELD_I32),
    F("input", stInput, vol_c, UPS_FIELD_I32),
    F("input", stInput, cur_a, UPS_FIELD_I32),
    F("input", stInput, cur_b, UPS_FIELD_I32),
    F("input", stInput, cur_c, UPS_FIELD_I32),
    F("input", stInput, freq_a, UPS_FIELD_I32),
    F("input", stInput, freq_b, UPS_FIELD_I32),
    F("input", stInput, freq_c, UPS_FIELD_I32),
    F("input", stInput, truepower_a, UPS_FIELD_I32),
    F("input", stInput, truepower_b, UPS_FIELD_I32),
    F("input", stInput, truepower_c, UPS_FIELD_I32),
    F("output", stOutput, output_source, UPS_FIELD_I32),
    F("output", stOutput, freq_f, UPS_FIELD_I32),
    F("output", stOutput, num_line, UPS_FIELD_I32),
    F("output", stOutput, vol_a, UPS_FIELD_I32),
    F("output", stOutput, vol_b, UPS_FIELD_I32),
    F("output", stOutput, vol_c, UPS_FIELD_I32),
    F("output", stOutput, cur_a, UPS_FIELD_I32),
    F("output", stOutput, cur_b, UPS_FIELD_I32),
    F("output", stOutput, cur_c, UPS_FIELD_I32),
    F("output", stOutput, truepower_a, UPS_FIELD_I32),
    F("output", stOutput, truepower_b, UPS_FIELD_I32),
    F("output", stOutput, truepower_c, UPS_FIELD_I32),
    F("output", stOutput, load_a, UPS_FIELD_I32),
    F("output", stOutput, load_b, UPS_FIELD_I32),
    F("output", stOutput, load_c, UPS_FIELD_I32),
    F("bypass", stBypass, freq_f, UPS_FIELD_I32),
    F("bypass", stBypass, num_line, UPS_FIELD_I32),
    F("bypass", stBypass, vol_a, UPS_FIELD_I32),
    F("bypass", stBypass, vol_b, UPS_FIELD_I32),
    F("bypass", stBypass, vol_c, UPS_FIELD_I32),
    F("bypass", stBypass, cur_a, UPS_FIELD_I32),
    F("bypass", stBypass, cur_b, UPS_FIELD_I32),
    F("bypass", stBypass, cur_c, UPS_FIELD_I32),
    F("bypass", stBypass, truepower_a, UPS_FIELD_I32),
    F("bypass", stBypass, truepower_b, UPS_FIELD_I32),
    F("bypass", stBypass, truepower_c, UPS_FIELD_I32),
    F("config", stConfig, input_vol, UPS_FIELD_I32),
    F("config", stConfig, input_freq, UPS_FIELD_I32),
    F("config", stConfig, output_vol, UPS_FIELD_I32),
    F("config", stConfig, output_freq, UPS_FIELD_I32),
    F("config", stConfig, output_va, UPS_FIELD_I32),
    F("config", stConfig, output_power, UPS_FIELD_I32),
    F("config", stConfig, low_batt_time, UPS_FIELD_I32),
    F("config", stConfig, audible_status, UPS_FIELD_I32),
    F("config", stConfig, low_transfer_vol, UPS_FIELD_I32),
    F("config", stConfig, high_transfer_vol, UPS_FIELD_I32),
    F("config", stConfig, rated_vol, UPS_FIELD_I32),
    F("config", stConfig, rated_cur, UPS_FIELD_I32),
    F("config", stConfig, batt_vol, UPS_FIELD_I32),
    F("config", stConfig, rated_freq, UPS_FIELD_I32),
    F("config", stConfig, output_power_A, UPS_FIELD_I32),
    F("config", stConfig, output_power_B, UPS_FIELD_I32),
    F("config", stConfig, output_power_C, UPS_FIELD_I32),
    F("alarm", stAlarm, batt_bad, UPS_FIELD_I32),
    F("alarm", stAlarm, on_batt, UPS_FIELD_I32),
    F("alarm", stAlarm, low_batt, UPS_FIELD_I32),
    F("alarm", stAlarm, depleted_batt, UPS_FIELD_I32),
    F("alarm", stAlarm, temp_bad, UPS_FIELD_I32),
    F("alarm", stAlarm, input_bad, UPS_FIELD_I32),
    F("alarm", stAlarm, output_bad, UPS_FIELD_I32),
    F("alarm", stAlarm, output_overload, UPS_FIELD_I32),
    F("alarm", stAlarm, on_bypass, UPS_FIELD_I32),
    F("alarm", stAlarm, bypass_bad, UPS_FIELD_I32),
    F("alarm", stAlarm, outoff_as_req, UPS_FIELD_I32),
    F("alarm", stAlarm, upsoff_as_req, UPS_FIELD_I32),
    F("alarm", stAlarm, charger_fail, UPS_FIELD_I32),
    F("alarm", stAlarm, ups_output_off, UPS_FIELD_I32),
    F("alarm", stAlarm, ups_sys_off, UPS_FIELD_I32),
    F("alarm", stAlarm, fan_fail, UPS_FIELD_I32),
    F("alarm", stAlarm, fuse_fail, UPS_FIELD_I32),
    F("alarm", stAlarm, general_fault, UPS_FIELD_I32),
    F("alarm", stAlarm, diag_test_fail, UPS_FIELD_I32),
    F("alarm", stAlarm, comm_lost, UPS_FIELD_I32),
    F("alarm", stAlarm, await_power, UPS_FIELD_I32),
    F("alarm", stAlarm, shut_pending, UPS_FIELD_I32),
    F("alarm", stAlarm, shut_imminent, UPS_FIELD_I32),
    F("alarm", stAlarm, test_in_prog, UPS_FIELD_I32),
    F("alarm", stAlarm, refc_fail, UPS_FIELD_I32),
    F("alarm", stAlarm, inve_fail, UPS_FIELD_I32),
    F("alarm", stAlarm, upsoff, UPS_FIELD_I32),
    F("self", stSelf, rectifier_run, UPS_FIELD_I32),
    F("self", stSelf, inverter_run, UPS_FIELD_I32),
    F("self", stSelf, batt_charge, UPS_FIELD_I32),
    F("self", stSelf, batt_float, UPS_FIELD_I32),
    F("self", stSelf, batt_switch, UPS_FIELD_I32),
    F("self", stSelf, input_switch, UPS_FIELD_I32),
    F("self", stSelf, output_switch, UPS_FIELD_I32),
    F("self", stSelf, bypass_switch, UPS_FIELD_I32),
    F("self", stSelf, ups_type, UPS_FIELD_I32),
    F("self", stSelf, upsOnTimestamp, UPS_FIELD_TEXT),
    F("self", stSelf, upsOffTimestamp, UPS_FIELD_TEXT),
    F("manager", stManager, batt_num, UPS_FIELD_U8),
    F("manager", stManager, batt_group_num, UPS_FIELD_U8),
    F("manager", stManager, batt_vol, UPS_FIELD_U8),
    F("manager", stManager, up_load, UPS_FIELD_U8),
    F("manager", stManager, parallel_addr, UPS_FIELD_U8),
    F("manager", stManager, is_nxl_bypass, UPS_FIELD_U8),
    F("manager", stManager, up_temp, UPS_FIELD_U16),
    F("manager", stManager, batt_start, UPS_FIELD_TEXT),
    F("manager", stManager, batt_expire, UPS_FIELD_TEXT),
    F("manager", stManager, dev_addr, UPS_FIELD_U16),
    F("manager", stManager, dev_name, UPS_FIELD_TEXT),
    F("manager", stManager, slot, UPS_FIELD_U16),
};

}  // namespace

extern "C" {

const UPS_FIELD_DESC_ST *ups_fields_table(size_t *count) {
    // The count is optional and follows from the array itself, so an added row needs no other
    // change.
    if (count) *count = sizeof s_stFields / sizeof s_stFields[0];
    // Points at static storage: callers must not free it, and may keep it while this code stays
    // loaded.
    return s_stFields;
}

const UPS_FIELD_DESC_ST *ups_fields_find(const char *block, const char *name) {
    if (!block || !name) return nullptr;
    // A linear scan with exact, case-sensitive comparison of both texts; the first match wins. A
    // caller that reads the same field often can keep the row instead of searching each time.
    for (const UPS_FIELD_DESC_ST &f : s_stFields)
        if (strcmp(f.pcBlock, block) == 0 && strcmp(f.pcName, name) == 0) return &f;
    // An unknown pair gives null, which ups_fields_get_number accepts and answers with 0.
    return nullptr;
}

long ups_fields_get_number(const UPS_DATA_ST *rec, const UPS_FIELD_DESC_ST *field) {
    // 0 is also a valid reading, so a caller that must tell a missing field from a zero has to
    // test the row first.
    if (!rec || !field) return 0;
    // The offset counts bytes, so the record is addressed through a byte pointer before it is
    // added.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(rec) + field->uiOffset;
    switch (field->eType) {
    case UPS_FIELD_I32: {
        int32_t v;
        // Copying the bytes into a local avoids reading the record through a cast pointer, with
        // its alignment and aliasing demands.
        memcpy(&v, p, sizeof v);
        // UPS_VALUE_NA comes through unchanged as -9999; callers have to recognise it.
        return v;
    }
    case UPS_FIELD_U8:
        // Unsigned, so a stored 0xFF gives 255 and not -1.
        return *p;
    case UPS_FIELD_U16: {
        uint16_t v;
        // Two bytes in the byte order of the machine, as the struct stores them. The result is
        // 0..65535 and never negative.
        memcpy(&v, p, sizeof v);
        return v;
    }
    case UPS_FIELD_TEXT:
        // Text is not converted, even if it holds digits; it shares the 0 below with a type that
        // no case matches.
        break;
    }
    return 0;
}

}  // extern "C"
