// The SQL access library's serial-port reads that serial_bridge uses, kept beside the
// service until the platform stand-in of librowstore carries them.
//
// c_uart (default database): one row per port, com_num = 1-based port number. Columns
// read by name (any subset may exist): com_num, com_type, is_en, bandrate_index,
// stopbits, databits, evenbits, type_support, interval_ms, is_pass, dev_name.
// c_uart_15: one row per port with its bridge settings, com_num = port number. Columns
// read by name: pass_mode, pass_option, tcp_port, pass_timeout, remote_ip.
#ifndef QX_ROWSTORE_UART_H
#define QX_ROWSTORE_UART_H

#include "appsvc_types.h"

struct COM_PASS_PARAM;

// Fills `param` from the c_uart row of port `com`. Fields whose column is missing, empty
// or out of range keep their value; without a row the record is unchanged.
// 0 = a row was read, -1 = no row or the query failed.
int db_main_get_uart_param(COM_PARAM_ST *param, int com);

// Fills `param` from the c_uart_15 row of port `com`, with the same rules.
int db_main_get_uart_extern_param(COM_PASS_PARAM *param, int com);

#endif
