// The per-step hooks of ups_plugin.h for a plug-in whose model file defines
// g_stTelecomModel.
#include "base_emerson.h"

int telecom_model_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *) {
    return telecom_poll_cmd(&g_stTelecomModel, idx, buf, size);
}

int telecom_model_expect_recv_len(int idx) { return telecom_expect_recv_len(&g_stTelecomModel, idx); }

int telecom_model_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    return telecom_parse_recv(&g_stTelecomModel, idx, rx, len, rec);
}
