/* Compiled only: the layout assertions of the records must also hold in C. */
#include "devrecords.h"

int devrecords_c_check_size(void);
int devrecords_c_check_size(void) { return (int)sizeof(_TAV_COMM_DATA); }
