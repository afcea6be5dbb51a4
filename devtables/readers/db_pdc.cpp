// Data points of the power-distribution cabinets: the entry list of one cabinet module,
// built from the points that the loading process holds, and the lookups in such a list
// by type name and occurrence, type name and address, or type name and point name.
// Every lookup reports a problem through its fixed failure value.
#include <stdio.h>
#include <string.h>

#include "cabinetcfg.h"
#include "dbconv.h"
#include "devtables.h"
#include "mdbif.h"
#include "pdc_lookup.h"
#include "qx_log.h"
#include "row_reader.h"

namespace {

#define PDC_MODULE "db_pdc"
// sizeof works as the name length because PDC_MODULE is a literal; with a pointer it would give
// the pointer's size instead.
#define PDC_LOG(level, ...) QX_LOG_CAT_MOD(zlog_cat, PDC_MODULE, sizeof(PDC_MODULE) - 1, (level), __VA_ARGS__)

// 65535 is also a number that a point can hold, so lookups that return it on failure cannot tell
// such a point from a missing one.
const int PDC_FAIL_INT = 65535;
const int PDC_FAIL_BIT = 15;
const int PDC_VALUE_NA = DBCONV_VALUE_NA;

// A bounded copy of a text field of `width` bytes (which may lack its NUL).
void copy_text(char *dest, size_t dest_size, const char *src, size_t width) {
    size_t n = strnlen(src, width);
    // One byte stays reserved for the NUL: a 33-byte buffer takes at most 32 characters and longer
    // text is cut. dest_size must be at least 1, because 0 - 1 would wrap and lift the limit.
    if (n > dest_size - 1) n = dest_size - 1;
    memcpy(dest, src, n);
    dest[n] = '\0';
}

bool same_type(const PdcEntry *e, const char *type) {
    // The length test comes first so that strcmp cannot run past a field without a NUL. Such a
    // field matches no type at all.
    return strnlen(e->ValType, sizeof e->ValType) < sizeof e->ValType && strcmp(e->ValType, type) == 0;
}

bool same_name(const PdcEntry *e, const char *name) {
    // A null name matches nothing, which lets callers pass on the null that get_pdc_entry_name
    // returns when it finds no entry.
    return name && strnlen(e->name, sizeof e->name) < sizeof e->name && strcmp(e->name, name) == 0;
}

int value_of(const PdcEntry *e) {
    char buf[33];
    return common_atoi(pdc_text(e, PDC_VAL, buf));
}

// The value of a matched entry for the int lookups; false when it is a failure value.
bool int_value(const PdcMatch &m, bool fail_on_65535, int *v) {
    if (m.eKind != PDC_FOUND) return false;
    *v = value_of(m.pstEntry);
    // *v has already been written when this returns false, so callers must use it only after true.
    return *v != PDC_VALUE_NA && !(fail_on_65535 && *v == PDC_FAIL_INT);
}

void copy_name(char *name_out, const PdcEntry *e) {
    if (name_out) copy_text(name_out, sizeof e->name, e->name, sizeof e->name);
}

// The host's cabinet number (from 0) of a cabinet numbered from 1, and the cabinet's
// debug-key number. Wrapping arithmetic: any int a caller passes gives a defined number
// (an unknown cabinet to the host), never a signed overflow.
int host_cabinet(int cabinet) { return (int)((unsigned)cabinet - 1u); }
int debug_cabinet(int cabinet) { return (int)((unsigned)cabinet + 1200u); }

}  // namespace

// Both type and value must be empty. An entry with a type but no value does not end a list; the
// lookups handle it themselves. Each walk depends on such an end entry being there, as none of
// them knows the list's length.
int is_emptyEntry(const PdcEntry *e) { return !e || (e->ValType[0] == '\0' && e->val[0] == '\0'); }

// Returns the caller's buffer, not the entry's field, so the text is always terminated and lives
// only as long as that buffer.
const char *pdc_text(const PdcEntry *e, PDC_FIELD_E field, char buf[33]) {
    if (field == PDC_VAL)
        copy_text(buf, 33, e->val, sizeof e->val);
    else
        copy_text(buf, 33, e->swStatus, sizeof e->swStatus);
    return buf;
}

// Walks the entries of one type in list order. Entries with an address match by addr alone,
// entries with address 0 by their position among themselves, and whichever condition is met first
// wins. With addresses 0, 5, 0, nth 2 and addr 0 give the third entry, while nth 2 and addr 5 give
// the second.
PdcMatch pdc_find(const PdcEntry *list, const char *type, int nth, int addr, PDC_FIELD_E field) {
    if (!list || !type) return {PDC_END, nullptr};
    int seen = 0;
    for (const PdcEntry *e = list; !is_emptyEntry(e); ++e) {
        if (!same_type(e, type)) continue;
        const char *text = field == PDC_VAL ? e->val : e->swStatus;
        // Empty text in the requested field stops the whole search, even if this entry has a
        // different address or position from the one asked for. The two kinds exist because
        // bit_failure maps them to different values.
        if (text[0] == '\0') return {e->addr != 0 ? PDC_EMPTY_ADDRESSED : PDC_EMPTY_PLAIN, nullptr};
        if (e->addr != 0) {
            // Addressed entries do not advance the count, and addr 0 can never match one.
            if (e->addr == addr) return {PDC_FOUND, e};
        } else if (++seen == nth) {
            return {PDC_FOUND, e};
        }
    }
    return {PDC_END, nullptr};
}

// ---- lookups ---------------------------------------------------------------------------

DT_API int16_t get_pdc_entry_short(const PdcEntry *list, const char *type, int nth, int addr, int div) {
    int v = 0;
    if (div == 0 || !int_value(pdc_find(list, type, nth, addr, PDC_VAL), false, &v)) return -1;
    // Narrows to 16 bits before dividing, and the division truncates toward zero instead of using
    // int32_round_div: 259 with div 10 gives 25.
    return (int16_t)((int16_t)v / div);
}

DT_API int get_pdc_entry_int(const PdcEntry *list, const char *type, int nth, int addr, int div) {
    int v = 0;
    if (div == 0 || !int_value(pdc_find(list, type, nth, addr, PDC_VAL), true, &v)) return PDC_FAIL_INT;
    return int32_round_div(v, div);
}

DT_API int32_t get_pdc_entry_int32(const PdcEntry *list, const char *type, int nth, int addr, int div) {
    int v = 0;
    // Unlike get_pdc_entry_int, this accepts a stored 65535 as a value, since its failure value is
    // a different number.
    if (div == 0 || !int_value(pdc_find(list, type, nth, addr, PDC_VAL), false, &v)) return 0x7fffffff;
    return int32_round_div(v, div);
}

DT_API uint32_t get_pdc_entry_uint32(const PdcEntry *list, const char *type, int nth, int addr, int div) {
    int v = 0;
    if (div == 0 || !int_value(pdc_find(list, type, nth, addr, PDC_VAL), false, &v)) return 0xffffffffu;
    return (uint32_t)int32_round_div(v, div);
}

DT_API int get_pdc_entry_int_with_name(const PdcEntry *list, const char *type, int nth, int addr, int div,
                                       char *name_out) {
    if (name_out) name_out[0] = '\0';
    PdcMatch m = pdc_find(list, type, nth, addr, PDC_VAL);
    // The name is copied before the value is judged, so a matched point with an unusable value or
    // a div of 0 still delivers its name along with PDC_FAIL_INT. Without a match the name stays
    // empty.
    if (m.eKind == PDC_FOUND) copy_name(name_out, m.pstEntry);
    int v = 0;
    if (div == 0 || !int_value(m, true, &v)) return PDC_FAIL_INT;
    return int32_round_div(v, div);
}

DT_API float get_pdc_entry_float(const PdcEntry *list, const char *type, int nth, double *out, int div) {
    const float fail = (float)PDC_FAIL_INT;
    // A null list leaves *out untouched, whereas a search without a hit writes the failure value
    // there as well.
    if (!list) return fail;
    const PdcEntry *hit = nullptr;
    int seen = 0;
    for (const PdcEntry *e = list; type && !is_emptyEntry(e); ++e) {
        // Only entries with address 0 count here. Addressed ones are skipped before their value is
        // looked at, so an empty one does not stop the search as it would in pdc_find.
        if (!same_type(e, type) || e->addr != 0) continue;
        if (e->val[0] == '\0') break;
        if (++seen == nth) {
            hit = e;
            break;
        }
    }
    if (!hit || div == 0) {
        if (out) *out = fail;
        return fail;
    }
    char buf[33];
    float q = common_atof(pdc_text(hit, PDC_VAL, buf)) / (float)div;
    if (out) *out = q;
    if (mdbif_get_int("debug:db_pdc") == 1) PDC_LOG(QX_LOG_DEBUG, " double *SubIndex = %lf ", (double)q);
    // The test looks at the quotient, after *out has received it. When it equals PDC_VALUE_NA the
    // function returns 65535 but *out keeps the quotient.
    if (q == (float)PDC_FAIL_INT || q == (float)PDC_VALUE_NA) return fail;
    return q;
}

DT_API int get_pdc_entry_int_mul(const PdcEntry *list, const char *type, int nth, int addr, int mul) {
    PdcMatch m = pdc_find(list, type, nth, addr, PDC_VAL);
    if (m.eKind != PDC_FOUND) return PDC_FAIL_INT;
    char buf[33];
    const char *text = pdc_text(m.pstEntry, PDC_VAL, buf);
    long long v;
    if (m.pstEntry->addr != 0) {
        int a = common_atoi(text);
        if (a == PDC_VALUE_NA) return PDC_FAIL_INT;
        // Multiplied in 64 bits and then clamped to the int range: 300000000 times 10 gives
        // 2147483647 instead of overflowing.
        v = (long long)a * mul;
        if (v > INT32_MAX) v = INT32_MAX;
        if (v < INT32_MIN) v = INT32_MIN;
    } else {
        // Entries without an address hand the text and the multiplier to common_atoi_mul together,
        // instead of converting to an int first.
        v = common_atoi_mul(text, mul);
    }
    if (v == PDC_FAIL_INT || v == PDC_VALUE_NA) return PDC_FAIL_INT;
    return (int)v;
}

DT_API const char *get_pdc_entry_name(const PdcEntry *list, const char *type, int nth, int addr) {
    PdcMatch m = pdc_find(list, type, nth, addr, PDC_VAL);
    // The pointer leads into the list itself, so it is valid only until the list is refilled or
    // freed.
    return m.eKind == PDC_FOUND ? m.pstEntry->name : nullptr;
}

namespace {

// The first entry of the type with the given point name.
const PdcEntry *find_by_name(const PdcEntry *list, const char *type, const char *name) {
    if (!list || !type) return nullptr;
    for (const PdcEntry *e = list; !is_emptyEntry(e); ++e)
        if (same_type(e, type) && same_name(e, name)) return e;
    return nullptr;
}

bool by_name_value(const PdcEntry *list, const char *type, const char *name, int div, bool fail_on_65535, int *out) {
    const PdcEntry *e = find_by_name(list, type, name);
    // Only the first entry with this type and name is considered; if its value is empty, no later
    // one is tried. *out stays unwritten on failure.
    if (!e || e->val[0] == '\0' || div == 0) return false;
    int v = value_of(e);
    if (v == PDC_VALUE_NA || (fail_on_65535 && v == PDC_FAIL_INT)) return false;
    *out = int32_round_div(v, div);
    return true;
}

}  // namespace

DT_API int get_pdc_entry_int_by_name(const PdcEntry *list, const char *type, const char *name, int div) {
    int v = 0;
    return by_name_value(list, type, name, div, true, &v) ? v : PDC_FAIL_INT;
}

DT_API int get_pdc_entry_int_by_name_int32(const PdcEntry *list, const char *type, const char *name, int div) {
    int v = 0;
    // A stored 65535 fails here too, unlike in get_pdc_entry_int32; only the failure value differs
    // from the function above.
    return by_name_value(list, type, name, div, true, &v) ? v : 0x7fffffff;
}

DT_API int get_pdc_entry_int_bit(const PdcEntry *list, const char *type, int nth, int addr) {
    PdcMatch m = pdc_find(list, type, nth, addr, PDC_VAL);
    return m.eKind == PDC_FOUND ? value_of(m.pstEntry) : PDC_FAIL_BIT;
}

// Returns an addressed match or the first plain "1.0", whichever comes first, else the last plain
// entry. Plain values "0.0", "1.0", "0.0" give the second. An empty value met on the way ends the
// search with 15, even after plain entries were seen.
DT_API int get_pdc_entry_int_bit_ex(const PdcEntry *list, const char *type, int addr) {
    if (!list || !type) return PDC_FAIL_BIT;
    const PdcEntry *last_plain = nullptr;
    for (const PdcEntry *e = list; !is_emptyEntry(e); ++e) {
        if (!same_type(e, type)) continue;
        if (e->val[0] == '\0') return PDC_FAIL_BIT;
        if (e->addr != 0) {
            if (e->addr == addr) return value_of(e);
            continue;
        }
        char buf[33];
        if (strcmp(pdc_text(e, PDC_VAL, buf), "1.0") == 0) return value_of(e);
        last_plain = e;
    }
    return last_plain ? value_of(last_plain) : PDC_FAIL_BIT;
}

namespace {

// The failure values of the "with name" and status bit lookups.
int bit_failure(PDC_MATCH_E kind) { return kind == PDC_EMPTY_ADDRESSED ? PDC_FAIL_BIT : PDC_FAIL_INT; }

}  // namespace

DT_API int get_pdc_entry_int_bit_with_name(const PdcEntry *list, const char *type, int nth, int addr, char *name_out) {
    if (name_out) name_out[0] = '\0';
    if (!list) return -1;
    PdcMatch m = pdc_find(list, type, nth, addr, PDC_VAL);
    // An empty value in an addressed entry gives 15; an empty plain entry or the end of the list
    // gives 65535.
    if (m.eKind != PDC_FOUND) return bit_failure(m.eKind);
    copy_name(name_out, m.pstEntry);
    return value_of(m.pstEntry);
}

// Answers for all entries of the type, whatever their address: 1 at the first "1.0", 0 if there
// are entries but none is set, 65535 if there are none or an empty value comes first.
// db_get_pdc_status narrows the result to a byte, where 65535 becomes 255.
DT_API int get_pdc_entry_int_alarm(const PdcEntry *list, const char *type) {
    if (!list) return -1;
    bool occurred = false;
    for (const PdcEntry *e = list; type && !is_emptyEntry(e); ++e) {
        if (!same_type(e, type)) continue;
        if (e->val[0] == '\0') return PDC_FAIL_INT;
        char buf[33];
        if (strcmp(pdc_text(e, PDC_VAL, buf), "1.0") == 0) return 1;
        occurred = true;
    }
    return occurred ? 0 : PDC_FAIL_INT;
}

DT_API int get_pdc_entry_int_bit_swStatus(const PdcEntry *list, const char *type, int nth, int addr) {
    if (!list) return -1;
    // Searching with PDC_SW_STATUS also moves the emptiness test to that field, so a point with an
    // empty value can still be found.
    PdcMatch m = pdc_find(list, type, nth, addr, PDC_SW_STATUS);
    if (m.eKind != PDC_FOUND) return bit_failure(m.eKind);
    char buf[33];
    return common_atoi(pdc_text(m.pstEntry, PDC_SW_STATUS, buf));
}

DT_API int get_pdc_every_data_name(const PdcEntry *list, const char *type, int nth, int addr, char *name_out) {
    char name[256];
    memset(name, 0, sizeof name);
    int rc = get_pdc_entry_int_bit_with_name(list, type, nth, addr, name);
    if (!name_out) return rc == PDC_FAIL_INT ? PDC_FAIL_INT : 0;
    if (rc == PDC_FAIL_INT) {
        strcpy(name_out, " ");
        return PDC_FAIL_INT;
    }
    const char *paren = strchr(name, '(');
    if (paren) {
        size_t n = (size_t)(paren - name);
        memcpy(name_out, name, n);
        // The text from the parenthesis on is replaced by one blank: "Pump(1)" becomes "Pump ".
        // The blank takes the parenthesis's place, so the result is never longer than the full
        // name.
        strcpy(name_out + n, " ");
        PDC_LOG(QX_LOG_INFO, " nameOut %s ", name_out);
    } else {
        strcpy(name_out, name);
    }
    return 0;
}

// ---- the list of one module and the cabinet queries ----------------------------------------

DT_API int is_emptyStr(const char *text) {
    if (!text) return -1;
    // A null pointer gives -1, which also counts as true in a plain condition.
    return text[0] == '\0' ? 1 : 0;
}

// This is the highest conf_id of the whole cabinet, so it bounds the points of any one module.
// open_cabinet adds one entry to it for the end of the list.
DT_API int count_pdc_row(int cabinet) { return get_pdc_extra("conf_id_max", host_cabinet(cabinet)); }

// Does not write an end entry. The caller must pass a zeroed list with room for one more entry
// than there are points, as build_module_list does.
DT_API int db_pdc_get_data(PdcEntry *list, int max, int cabinet, int module) {
    if (!list) {
        PDC_LOG(QX_LOG_ERROR, "failed! val is NULL");
        return DT_RC_NULL;
    }
    const int n = get_pdc_extra("conf_id_max", host_cabinet(cabinet));
    char key[64];
    // Cabinet 1 and module 2 give the key "debug:1201.2".
    snprintf(key, sizeof key, "debug:%d.%d", debug_cabinet(cabinet), module);
    const bool debug = n > 0 && mdbif_get_int(key) == 1;
    int filled = 0;
    for (int conf_id = 1; conf_id <= n && filled < max; ++conf_id) {
        const PdcDataPoint *p = nullptr;
        // Skipped points do not advance filled, so the list has no gaps; a zeroed entry in the
        // middle would end every later walk.
        if (get_pdc_datap(&p, host_cabinet(cabinet), conf_id) != 0 || !p || p->module_addr != module) continue;
        PdcEntry *e = &list[filled++];
        copy_text(e->ValType, sizeof e->ValType, p->type, sizeof p->type);
        copy_text(e->val, sizeof e->val, p->value, sizeof p->value);
        copy_text(e->name, sizeof e->name, p->name, sizeof p->name);
        e->addr = p->point_addr;
        snprintf(e->swStatus, sizeof e->swStatus, "%d", (int)p->status);
        if (debug)
            PDC_LOG(QX_LOG_DEBUG, "%d/%d, ValType %s, val %s, name %s, addr %d", conf_id, max, e->ValType, e->val,
                    e->name, (int)e->addr);
        // An entry without type and value would end the list early.
        if (is_emptyEntry(e)) strcpy(e->val, "1");
    }
    return 0;
}

DT_API int db_pdc_get_status(unsigned char *link, int cabinet) {
    if (!link) {
        PDC_LOG(QX_LOG_ERROR, "failed! val is NULL");
        return DT_RC_NULL;
    }
    // Without a configuration the link byte becomes 0 and the call still returns 0.
    const PdcConfig *cfg = get_pdc_config(host_cabinet(cabinet));
    *link = cfg ? cfg->link_status : 0;
    return 0;
}
