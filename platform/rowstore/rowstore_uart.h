// The SQL access library's serial-port rows of the default database.
//
// c_uart: one row per port, com_num = 1-based port number. Columns read by name (any
// subset may exist): com_num, com_type, is_en, bandrate_index, stopbits, databits,
// evenbits, type_support, interval_ms, is_pass, dev_name.
// c_uart_15: one row per port with its bridge settings, com_num = port number. Columns
// read by name: pass_mode, pass_option, tcp_port, pass_timeout, remote_ip.
//
// Rows are read and written through the db_* facade, so they reach the back end that
// db_init chose. Only integers are formatted into the statements; a device path enters
// an INSERT only when it is made of plain path characters (the facade has no bound form).
#ifndef QX_ROWSTORE_UART_H
#define QX_ROWSTORE_UART_H

#include <stddef.h>
#include <stdint.h>

#include "appsvc_types.h"
#include "rowstore.h"

// Bridge settings of one port (c_uart_15).
typedef struct COM_PASS_PARAM {
    uint16_t usMode;          // bridge mode (0 ser2net raw, 1 socat, 3 ser2net telnet)
    uint16_t usOption;        // a change counts as a change of the port
    uint16_t usTcpPort;       // ser2net: listening port; socat: remote server's port
    uint16_t usTimeout;       // ser2net: seconds, as configured; socat: milliseconds
    uint8_t ucReserved0[4];
    char caRemoteIp[16];      // socat: remote server's IPv4 address, NUL-terminated
    uint8_t ucReserved1[128];
} COM_PASS_PARAM;
static_assert(sizeof(COM_PASS_PARAM) == 156, "COM_PASS_PARAM size");
static_assert(offsetof(COM_PASS_PARAM, usOption) == 2, "COM_PASS_PARAM.usOption");
static_assert(offsetof(COM_PASS_PARAM, usTcpPort) == 4, "COM_PASS_PARAM.usTcpPort");
static_assert(offsetof(COM_PASS_PARAM, usTimeout) == 6, "COM_PASS_PARAM.usTimeout");
static_assert(offsetof(COM_PASS_PARAM, caRemoteIp) == 12, "COM_PASS_PARAM.caRemoteIp");

extern "C" {
// Fills `param` from the c_uart row of port `com` (uiCom from com_num). Fields whose
// column is missing, empty or out of its range keep their value; texts are cut to their
// field. Without a row the record is unchanged. 0 = a row was read, -1 = no row or the
// query failed.
RS_EXPORT int db_main_get_uart_param(COM_PARAM_ST *param, int com);

// Makes sure port param->uiCom has a c_uart row: a missing row is created from the
// record (only the columns the table has); an existing row (the operator's settings) is
// left as it is. 0 = the row exists.
RS_EXPORT int db_main_set_uart_param(const COM_PARAM_ST *param);

// Fills `param` from the c_uart_15 row of port `com`, with the same rules.
RS_EXPORT int db_main_get_uart_extern_param(COM_PASS_PARAM *param, int com);
}

#endif
