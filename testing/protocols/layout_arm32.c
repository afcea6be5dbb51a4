/* Compiled for the unit's 32-bit ARM target only (syntax check), as C. */
#include "devmsg.h"
#include "devrecords.h"

_Static_assert(sizeof(void *) == 4, "this check is meant for the 32-bit target");
_Static_assert(QX_DEVREC_PTR32, "the full layouts were asserted");
