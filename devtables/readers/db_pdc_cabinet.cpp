// The measurement and status records of a power-distribution cabinet, filled from the
// entry lists of its first two modules, field by field through the data-point lookups.
#include <stdint.h>
#include <string.h>

#include "acl_glue.h"
#include "cabinetcfg.h"
#include "dbconv.h"
#include "devtables.h"
#include "mdbif.h"
#include "pdc_lookup.h"
#include "qx_log.h"

namespace {

#define PDC_MODULE "db_pdc"
#define PDC_LOG_FN(func, level, ...) \
    QX_LOG_AT(zlog_cat, PDC_MODULE, sizeof(PDC_MODULE) - 1, (func), strlen(func), (level), __VA_ARGS__)

const unsigned PDC_CABINET_MAX = 31;

// How a field of a record is looked up.
enum PDC_KIND_E : uint8_t {
    PK_INT,  // get_pdc_entry_int(type, nth 1, addr 0, arg = divisor)
    PK_BIT,  // get_pdc_entry_int_bit(type, nth = arg, addr 0)
    PK_MUL   // get_pdc_entry_int_mul(type, nth 1, addr 0, arg = multiplier)
};

struct PdcField {
    uint16_t usOffset;  // byte offset within its record
    PDC_KIND_E eKind;
    int16_t sArg;
    const char *pcType;
};

// Module record, in the order the words are written (offset 24 takes occurrence 7, then 8).
const PdcField s_astModuleFields[] = {
    {0, PK_BIT, 1, "TYPE_SWITCH"},
    {4, PK_BIT, 2, "TYPE_SWITCH"},
    {8, PK_BIT, 3, "TYPE_SWITCH"},
    {12, PK_BIT, 4, "TYPE_SWITCH"},
    {16, PK_BIT, 5, "TYPE_SWITCH"},
    {20, PK_BIT, 6, "TYPE_SWITCH"},
    {24, PK_BIT, 7, "TYPE_SWITCH"},
    {24, PK_BIT, 8, "TYPE_SWITCH"},
    {28, PK_INT, 1, "TYPE_PHASE_VOLT_A"},
    {32, PK_INT, 10, "TYPE_LINE_VOLT_A"},
    {36, PK_INT, 1, "TYPE_PHASE_CUR_A"},
    {40, PK_INT, 1, "TYPE_ACT_POWER_A"},
    {44, PK_INT, 1, "TYPE_POWER_FA_A"},
    {48, PK_INT, 1, "TYPE_RE_POWER_A"},
    {52, PK_INT, 1, "TYPE_APP_POWER_A"},
    {56, PK_INT, 10, "TYPE_FRQUENCY_A"},
    {60, PK_INT, 1, "TYPE_PHASE_VOLT_B"},
    {64, PK_INT, 10, "TYPE_LINE_VOLT_B"},
    {68, PK_INT, 1, "TYPE_PHASE_CUR_B"},
    {72, PK_INT, 1, "TYPE_ACT_POWER_B"},
    {76, PK_INT, 1, "TYPE_POWER_FA_B"},
    {80, PK_INT, 1, "TYPE_RE_POWER_B"},
    {84, PK_INT, 1, "TYPE_APP_POWER_B"},
    {88, PK_INT, 10, "TYPE_FRQUENCY_B"},
    {92, PK_INT, 1, "TYPE_PHASE_VOLT_C"},
    {96, PK_INT, 10, "TYPE_LINE_VOLT_C"},
    {100, PK_INT, 1, "TYPE_PHASE_CUR_C"},
    {104, PK_INT, 1, "TYPE_ACT_POWER_C"},
    {108, PK_INT, 1, "TYPE_POWER_FA_C"},
    {112, PK_INT, 1, "TYPE_RE_POWER_C"},
    {116, PK_INT, 1, "TYPE_APP_POWER_C"},
    {120, PK_INT, 10, "TYPE_FRQUENCY_C"},
    {124, PK_INT, 10, "TYPE_FRQUENCY_A"},
    {128, PK_INT, 1, "TYPE_AVE_PHASE_VOLT"},
    {132, PK_INT, 1, "TYPE_AVE_LINE_VOLT"},
    {136, PK_INT, 1, "TYPE_AVE_PHASE_CUR"},
    {140, PK_INT, 1, "TYPE_PHASE_ACT_POWER"},
    {144, PK_MUL, 10, "TYPE_PHASE_POWER_FA"},
    {148, PK_INT, 1, "TYPE_PHASE_RE_POWER"},
    {152, PK_INT, 1, "TYPE_PHASE_APP_POWER"},
    {156, PK_INT, 1, "TYPE_ACT_ENERGY"},
    {168, PK_INT, 10, "TYPE_THD_CUR_A"},
    {172, PK_INT, 10, "TYPE_THD_CUR_B"},
    {176, PK_INT, 10, "TYPE_THD_CUR_C"},
    {180, PK_INT, 10, "TYPE_THD_VOLT_A"},
    {184, PK_INT, 10, "TYPE_THD_VOLT_B"},
    {188, PK_INT, 10, "TYPE_THD_VOLT_C"},
    {192, PK_INT, 10, "TYPE_THD_VOLT_AVE"},
    {196, PK_INT, 10, "TYPE_THD_CUR_AVE"},
};

// Cabinet words (offsets in PdcCabinetData).
const PdcField s_astBusbarFields[] = {
    {16, PK_INT, 1, "TYPE_BUSBAR_TEMP_A"},
    {20, PK_INT, 1, "TYPE_BUSBAR_TEMP_B"},
    {24, PK_INT, 1, "TYPE_BUSBAR_TEMP_C"},
};

// Measured words of a sub-switch, looked up by the sub-switch's name (arg = divisor).
const PdcField s_astSubSwitchFields[] = {
    {4, PK_INT, 1, "TYPE_ENERGY_A"}, {8, PK_INT, 1, "TYPE_ENERGY_B"}, {12, PK_INT, 1, "TYPE_ENERGY_C"},
    {16, PK_INT, 1, "TYPE_VOL_A"},   {20, PK_INT, 1, "TYPE_VOL_B"},   {24, PK_INT, 1, "TYPE_VOL_C"},
    {28, PK_INT, 10, "TYPE_CUR_A"},  {32, PK_INT, 10, "TYPE_CUR_B"},  {36, PK_INT, 10, "TYPE_CUR_C"},
    {40, PK_INT, 10, "TYPE_POWER_A"}, {44, PK_INT, 10, "TYPE_POWER_B"}, {48, PK_INT, 10, "TYPE_POWER_C"},
    {52, PK_INT, 1, "TYPE_TEMP_A"},  {56, PK_INT, 1, "TYPE_TEMP_B"},  {60, PK_INT, 1, "TYPE_TEMP_C"},
};

// Alarm block of a module (offsets within the block).
const PdcField s_astAlarmFields[] = {
    {0, PK_INT, 0, "TYPE_SWITCH_SPD"},        {1, PK_INT, 0, "TYPE_OVER_VOLT"},
    {2, PK_INT, 0, "TYPE_UNDER_VOLT"},        {3, PK_INT, 0, "TYPE_PHASE_LACK"},
    {4, PK_INT, 0, "TYPE_OVER_CUR"},          {5, PK_INT, 0, "TYPE_BRANCH_OVER_LIMIT"},
    {6, PK_INT, 0, "TYPE_SWITCH_ABNORMAL"},   {7, PK_INT, 0, "TYPE_OVER_LIMIT"},
    {9, PK_INT, 0, "TYPE_LOSS_VOLT"},
};

void put_le32(uint8_t *at, int32_t value) {
    uint32_t v = (uint32_t)value;
    for (int i = 0; i < 4; ++i) at[i] = (uint8_t)(v >> (8 * i));
}

int32_t field_value(const PdcEntry *list, const PdcField &f) {
    switch (f.eKind) {
    case PK_BIT:
        return get_pdc_entry_int_bit(list, f.pcType, f.sArg, 0);
    case PK_MUL:
        return get_pdc_entry_int_mul(list, f.pcType, 1, 0, f.sArg);
    case PK_INT:
        break;
    }
    return get_pdc_entry_int(list, f.pcType, 1, 0, f.sArg);
}

void fill_words(uint8_t *record, const PdcEntry *list, const PdcField *fields, size_t count) {
    for (size_t i = 0; i < count; ++i) put_le32(record + fields[i].usOffset, field_value(list, fields[i]));
}

void fill_sub_switch(uint8_t *rec, const PdcEntry *list, int k) {
    put_le32(rec + offsetof(PdcSubSwitch, state), get_pdc_entry_int_bit(list, "TYPE_SUB_SWITCH", k + 1, 0));
    const char *name = get_pdc_entry_name(list, "TYPE_SUB_SWITCH", k + 1, 0);
    for (const PdcField &f : s_astSubSwitchFields)
        put_le32(rec + f.usOffset, get_pdc_entry_int_by_name(list, f.pcType, name, f.sArg));
    put_le32(rec + offsetof(PdcSubSwitch, status), get_pdc_entry_int_bit_swStatus(list, "TYPE_SUB_SWITCH", k + 1, 0));
}

// The working list of a cabinet: its point count plus the zeroed entry that ends it.
struct PdcList {
    PdcEntry *pstEntries = nullptr;
    int iCount = 0;  // entries including the end entry
};

// Steps shared by both records: argument checks, point count and the list. Returns 1
// when the caller goes on with `list`, else the function's result in *rc.
bool open_cabinet(const char *func, const void *out, unsigned cabinet, PdcList *list, int *rc) {
    if (!out) {
        PDC_LOG_FN(func, QX_LOG_ERROR, "failed! ret = 0x%x", (unsigned)-1);
        *rc = -1;
        return false;
    }
    if (cabinet > PDC_CABINET_MAX) {
        PDC_LOG_FN(func, QX_LOG_ERROR, "failed! ret = 0x%x", 0u);
        *rc = 0;
        return false;
    }
    int n = count_pdc_row((int)cabinet + 1);
    if (n <= 0) {
        if (mdbif_get_int("debug:modbus") == 1) PDC_LOG_FN(func, QX_LOG_DEBUG, "iPdcLen is 0,error, %d", (int)cabinet);
        *rc = -1;
        return false;
    }
    // The size must not wrap on a 32-bit target whatever count the host reports.
    if ((size_t)n >= SIZE_MAX / sizeof(PdcEntry) - 1) {
        list->pstEntries = nullptr;
    } else {
        list->iCount = n + 1;
        list->pstEntries = (PdcEntry *)acl_malloc_glue(PDC_MODULE, __LINE__, (size_t)list->iCount * sizeof(PdcEntry));
    }
    if (!list->pstEntries) {
        PDC_LOG_FN(func, QX_LOG_ERROR, "malloc failed\n");
        *rc = -1;
        return false;
    }
    return true;
}

// Modules read of the cabinet (at most the first two), and their sub-switch counts.
unsigned modules_of(unsigned cabinet, unsigned sub_switches[PDC_MODULES_READ]) {
    const PdcConfig *cfg = get_pdc_config((int)cabinet);
    if (!cfg) return 0;
    unsigned modules = pdc_config_u16(cfg->module_count);
    if (modules > PDC_MODULES_READ) modules = PDC_MODULES_READ;
    for (unsigned m = 0; m < modules; ++m) sub_switches[m] = pdc_config_u16(cfg->sub_switch_count[m]);
    return modules;
}

int build_module_list(PdcList *list, unsigned cabinet, int module) {
    memset(list->pstEntries, 0, (size_t)list->iCount * sizeof(PdcEntry));
    return db_pdc_get_data(list->pstEntries, list->iCount, (int)cabinet + 1, module);
}

}  // namespace

DT_API int db_get_pdc_data(PdcCabinetData *out, unsigned int cabinet) {
    static const char func[] = "db_get_pdc_data";
    PdcList list;
    int rc = 0;
    if (!open_cabinet(func, out, cabinet, &list, &rc)) return rc;

    unsigned subs[PDC_MODULES_READ] = {0, 0};
    const unsigned modules = modules_of(cabinet, subs);
    uint8_t *rec = (uint8_t *)out;
    for (unsigned m = 0; m < modules; ++m) {
        int built = build_module_list(&list, cabinet, (int)m + 1);
        if (mdbif_get_int("debug:vqmr") == 1) PDC_LOG_FN(func, QX_LOG_DEBUG, "db_pdc_get_data is ok =%d", built);
        const PdcEntry *l = list.pstEntries;
        fill_words(rec + offsetof(PdcCabinetData, module) + m * sizeof(PdcModuleData), l, s_astModuleFields,
                   sizeof s_astModuleFields / sizeof s_astModuleFields[0]);
        fill_words(rec, l, s_astBusbarFields, sizeof s_astBusbarFields / sizeof s_astBusbarFields[0]);
        const unsigned count = subs[m] < PDC_SUB_SWITCHES ? subs[m] : PDC_SUB_SWITCHES;
        for (unsigned k = 0; k < count; ++k)
            fill_sub_switch(rec + offsetof(PdcCabinetData, sub_switch) + k * sizeof(PdcSubSwitch), l, (int)k);
    }
    acl_free_glue(PDC_MODULE, __LINE__, list.pstEntries);
    return 0;
}

DT_API int db_get_pdc_status(PdcCabinetStatus *out, unsigned int cabinet) {
    static const char func[] = "db_get_pdc_status";
    PdcList list;
    int rc = 0;
    if (!open_cabinet(func, out, cabinet, &list, &rc)) return rc;

    uint8_t *b = out->aucByte;
    db_pdc_get_status(&b[0], (int)cabinet + 1);
    unsigned subs[PDC_MODULES_READ] = {0, 0};
    const unsigned modules = modules_of(cabinet, subs);
    for (unsigned m = 0; m < modules; ++m) {
        build_module_list(&list, cabinet, (int)m + 1);
        const PdcEntry *l = list.pstEntries;
        uint8_t *block = &b[PDC_ALARM_BLOCK + PDC_ALARM_STRIDE * m];
        for (const PdcField &f : s_astAlarmFields) block[f.usOffset] = (uint8_t)get_pdc_entry_int_alarm(l, f.pcType);
        b[7] = (uint8_t)get_pdc_entry_int_alarm(l, "TYPE_TOTAL_ALARM");
        b[8] = (uint8_t)get_pdc_entry_int_alarm(l, "TYPE_OVER_TEMP");
        b[4] = b[5] = b[6] = 255;
        // Only the addresses that have a point: the rest keep the caller's bytes (and the
        // alarm blocks that share them).
        for (int a = 1; a <= PDC_MODULE_ADDRS; ++a) {
            PdcMatch hit = pdc_find(l, "TYPE_MODULE_ADDR", 1, a, PDC_VAL);
            if (hit.eKind != PDC_FOUND) continue;
            char buf[33];
            b[8 + a] = (uint8_t)common_atoi(pdc_text(hit.pstEntry, PDC_VAL, buf));
        }
    }
    acl_free_glue(PDC_MODULE, __LINE__, list.pstEntries);
    return 0;
}
