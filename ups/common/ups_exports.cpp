// The eleven exports, the same code in every plug-in: each one reads the model
// description of the plug-in it is compiled into.
#include <stdio.h>
#include <string.h>

#include "ups_plugin.h"

namespace {

int write_text(char *buf, int size, int lang, const char *cn, const char *en) {
    const char *text = nullptr;
    if (lang == UPS_LANG_CN)
        text = cn;
    else if (lang == UPS_LANG_EN)
        text = en;
    // An unknown language leaves text null, so it gives 0 like a bad buffer, and nothing is
    // written.
    if (!text || !buf || size <= 0) return 0;
    // The return value is the full text length even when the text was cut, so a result of size or
    // more means truncation.
    return snprintf(buf, static_cast<size_t>(size), "%s", text);
}

}  // namespace

extern "C" {

int ups_get_protocol_version(void) { return UPS_PROTOCOL_VERSION; }

int ups_get_protocol_category(void) { return g_stUpsModel.iCategory; }

int ups_get_category_des(char *buf, int size, int lang) {
    return write_text(buf, size, lang, g_stUpsModel.pcVendorCn, g_stUpsModel.pcVendorEn);
}

int ups_get_protocol_identity(void) { return g_stUpsModel.iIdentity; }

int ups_get_protocol_identity_des(char *buf, int size, int lang) {
    return write_text(buf, size, lang, g_stUpsModel.pcModelCn, g_stUpsModel.pcModelEn);
}

int ups_get_next_poll_index(int cur) {
    // With last and wrap index both 1, 0 leads to 1 and 1 repeats. A wrap index above the first
    // one leaves the earlier commands out of later rounds.
    return cur < g_stUpsModel.iLastIndex ? cur + 1 : g_stUpsModel.iWrapIndex;
}

int ups_get_span_to_next_cmd_ms(int idx) {
    // The hook is optional; without it there is no wait.
    return g_stUpsModel.span_ms ? g_stUpsModel.span_ms(idx) : 0;
}

int ups_get_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *manager) {
    if (!buf || size <= 0) return 0;
    // Cleared before the hook runs, so an index without a command leaves zeros, not an old
    // request.
    memset(buf, 0, static_cast<size_t>(size));
    return g_stUpsModel.poll_cmd(idx, buf, size, manager);
}

int ups_get_expect_recv_len(int idx) { return g_stUpsModel.expect_recv_len(idx); }

int ups_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    if (!rx || !rec || len <= 0) return UPS_PARSE_REJECTED;
    return g_stUpsModel.parse_recv(idx, rx, len, rec);
}

int ups_get_ctrl_cmd(int type, int p1, int p2, char *buf, int size, int slot) {
    // Tested before the buffer, so a model without control commands answers 0 even for a bad
    // buffer; -1 is left to models that have them.
    if (!g_stUpsModel.ctrl_cmd) return 0;
    if (!buf || size <= 0) return -1;
    return g_stUpsModel.ctrl_cmd(type, p1, p2, buf, size, slot);
}

}  // extern "C"
