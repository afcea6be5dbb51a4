// The SQL access library's serial-port rows (table c_uart of the default database), kept
// here until the platform stand-in of librowstore carries them.
//
// c_uart: one row per port, com_num = 1-based port number. Columns read by name (any
// subset may exist): com_type, is_en, bandrate_index, stopbits, databits, evenbits,
// type_support, interval_ms, is_pass, dev_name.
#ifndef QX_UART_DB_H
#define QX_UART_DB_H

#include "appsvc_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills `param` from the c_uart row of port `com`. Fields whose column is missing, empty
// or out of its range keep their value; with no row the record is unchanged.
// 0 = a row was read, -1 = no row or the query failed.
int db_main_get_uart_param(COM_PARAM_ST *param, int com);

// Makes sure port param->uiCom has a c_uart row: a missing row is created from the
// record; an existing row (the operator's settings) is left as it is. 0 = the row exists.
int db_main_set_uart_param(const COM_PARAM_ST *param);

#ifdef __cplusplus
}
#endif

#endif
