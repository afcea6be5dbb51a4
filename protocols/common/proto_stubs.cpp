// The exports of a plug-in that has no control requests and keeps no device list: each
// returns 0 without reading its arguments.
#include "proto_plugin.h"

int get_send_control_cmd(_DYNAMIC_DATA_INFO *, const unsigned char *) { return 0; }

int get_parser_control_respond(void *, int) { return 0; }

int get_special_data(const nlohmann::json *, nlohmann::json *, int *) { return 0; }
