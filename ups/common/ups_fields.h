/* A name and position for every field of UPS_DATA_ST, for programs that show or copy
 * the record field by field (the polling host, tools, table readers). Not part of the
 * plug-ins. */
#ifndef UPS_FIELDS_H
#define UPS_FIELDS_H

#include <stddef.h>

#include "ups_data.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum UPS_FIELD_TYPE_E {
    UPS_FIELD_I32 = 0,
    UPS_FIELD_U8 = 1,
    UPS_FIELD_U16 = 2,
    UPS_FIELD_TEXT = 3
} UPS_FIELD_TYPE_E;

typedef struct UPS_FIELD_DESC_ST {
    const char *pcBlock; /* "ident", "battery", "input", ... */
    const char *pcName;  /* the field's name, as the table column */
    size_t uiOffset;     /* from the start of UPS_DATA_ST */
    size_t uiSize;
    UPS_FIELD_TYPE_E eType;
} UPS_FIELD_DESC_ST;

/* Every named field in record order; *count receives the number of entries. */
const UPS_FIELD_DESC_ST *ups_fields_table(size_t *count);
/* The field "block.name", or NULL. */
const UPS_FIELD_DESC_ST *ups_fields_find(const char *block, const char *name);
/* Reads a numeric field (I32, U8, U16) of rec; 0 for a text field. */
long ups_fields_get_number(const UPS_DATA_ST *rec, const UPS_FIELD_DESC_ST *field);

#ifdef __cplusplus
}
#endif

#endif
