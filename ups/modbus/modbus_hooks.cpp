// The per-step hooks of ups_plugin.h for a plug-in whose model file defines
// g_stModbusModel.
#include "modbus_map.h"

int modbus_model_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *manager) {
    return modbus_poll_cmd(&g_stModbusModel, idx, buf, size, manager);
}

int modbus_model_expect_recv_len(int idx) { return modbus_expect_recv_len(&g_stModbusModel, idx); }

int modbus_model_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    return modbus_parse_recv(&g_stModbusModel, idx, rx, len, rec);
}
