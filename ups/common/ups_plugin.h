/* The interface of every UPS plug-in: the eleven exports that the polling host calls, and
 * the model description through which one shared implementation of those exports serves
 * each plug-in. A model file defines `g_stUpsModel` and nothing else is exported. */
#ifndef UPS_PLUGIN_H
#define UPS_PLUGIN_H

#include <stdint.h>

#include "ups_data.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPS_API __attribute__((visibility("default")))

#define UPS_PROTOCOL_VERSION 1
#define UPS_LANG_CN 1
#define UPS_LANG_EN 2
/* ups_parse_recv results */
#define UPS_PARSE_OK 0
#define UPS_PARSE_REJECTED 3

UPS_API int ups_get_protocol_version(void);
UPS_API int ups_get_protocol_category(void);
UPS_API int ups_get_category_des(char *buf, int size, int lang);
UPS_API int ups_get_protocol_identity(void);
UPS_API int ups_get_protocol_identity_des(char *buf, int size, int lang);
UPS_API int ups_get_next_poll_index(int cur);
UPS_API int ups_get_span_to_next_cmd_ms(int idx);
UPS_API int ups_get_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *manager);
UPS_API int ups_get_expect_recv_len(int idx);
UPS_API int ups_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec);
UPS_API int ups_get_ctrl_cmd(int type, int p1, int p2, char *buf, int size, int slot);

/* What differs between plug-ins. Optional hooks may be NULL: no pause (span), no
 * control commands (ctrl, result 0). poll_cmd gets a buffer that is already cleared over
 * its size, a positive size and a non-NULL buffer. */
typedef struct UPS_MODEL_ST {
    int iCategory;
    const char *pcVendorCn;
    const char *pcVendorEn;
    int iIdentity;
    const char *pcModelCn; /* the same text for both languages where the model has one */
    const char *pcModelEn;
    int iLastIndex; /* N: the last index of the cycle */
    int iWrapIndex; /* W: the index after N */
    int (*poll_cmd)(int idx, uint8_t *buf, int size, const uint8_t *manager);
    int (*expect_recv_len)(int idx);
    int (*parse_recv)(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec);
    int (*span_ms)(int idx);
    int (*ctrl_cmd)(int type, int p1, int p2, char *buf, int size, int slot);
} UPS_MODEL_ST;

/* Defined by the model file of each plug-in. */
extern const UPS_MODEL_ST g_stUpsModel;

#ifdef __cplusplus
}
#endif

#endif
