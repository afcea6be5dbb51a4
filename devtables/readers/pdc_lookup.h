// Internal: the match rule shared by the cabinet data-point lookups and records.
#ifndef QX_DEVTABLES_PDC_LOOKUP_H
#define QX_DEVTABLES_PDC_LOOKUP_H

#include "dt_records.h"

enum PDC_MATCH_E {
    PDC_FOUND,            // an entry matched
    PDC_EMPTY_ADDRESSED,  // an addressed entry of the type with an empty value ended the search
    PDC_EMPTY_PLAIN,      // an unaddressed entry of the type with an empty value ended it
    PDC_END               // no entry matched (or a null list or type)
};

enum PDC_FIELD_E { PDC_VAL, PDC_SW_STATUS };

struct PdcMatch {
    PDC_MATCH_E eKind;
    const PdcEntry *pstEntry;  // the matching entry when eKind is PDC_FOUND
};

// Walks the list: entries of another type are passed over; an entry of the type whose
// value field is empty ends the search; an addressed entry matches when its addr equals
// addr, an unaddressed one when it is the nth of the type.
PdcMatch pdc_find(const PdcEntry *list, const char *type, int nth, int addr, PDC_FIELD_E field);

// The entry's value field as a terminated text in buf (33 bytes).
const char *pdc_text(const PdcEntry *e, PDC_FIELD_E field, char buf[33]);

// 1 when the entry ends a list (or is null).
int is_emptyEntry(const PdcEntry *e);

#endif
