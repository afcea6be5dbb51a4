// Compiled for the unit's 32-bit ARM target only (syntax check): the records' own
// assertions then check their full layouts, pointers included.
#include "devmsg.h"
#include "devrecords.h"
#include "proto_plugin.h"
#include "proto_records.h"

static_assert(sizeof(void *) == 4, "this check is meant for the 32-bit target");
static_assert(QX_DEVREC_PTR32, "the full layouts were asserted");
static_assert(sizeof(_TAV_COMM_DATA) == 112, "_TAV_COMM_DATA size");
static_assert(sizeof(_DYNAMIC_DATA_INFO) == 4116, "_DYNAMIC_DATA_INFO size");
static_assert(alignof(nlohmann::json) == 8, "JSON value alignment on the target");
