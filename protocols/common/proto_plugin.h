// The five functions every protocol plug-in exports with unmangled names, and their
// pointer types for the device layer that resolves them with dlsym.
//
// Results: the builders return the request length written into send_buf (0 = nothing to
// send); the query parser 0 for an accepted reply and a negative value for a rejected one;
// the control parser 0 or -1; get_special_data 0.
#ifndef QX_PROTO_PLUGIN_H
#define QX_PROTO_PLUGIN_H

#include "proto_records.h"

#define PROTO_API extern "C" __attribute__((visibility("default")))

// Builds the request of query q into info->send_buf.
PROTO_API int get_send_query_cmd(_DYNAMIC_DATA_INFO *info, _THIRDLIB_QUERY_CONF *q);
// Decodes a reply to the request built for q into out[i] for the i-th node of q. Record 0
// carries the answering module and the reply length (set by the caller). a3 and a4 are
// the device layer's and are not read.
PROTO_API int get_parser_query_respond(_TAV_COMM_DATA *out, unsigned char *reply, long a3, long a4,
                                       _THIRDLIB_QUERY_CONF *q);
// Builds the control request for the control value into info->send_buf.
PROTO_API int get_send_control_cmd(_DYNAMIC_DATA_INFO *info, const unsigned char *value);
// Judges a control answer of iLen bytes.
PROTO_API int get_parser_control_respond(void *ctx, int iLen);
// Adds the device named by meta to the caller's JSON device list of *count entries.
PROTO_API int get_special_data(const nlohmann::json *meta, nlohmann::json *list, int *count);

typedef int (*get_send_query_cmd_fn)(_DYNAMIC_DATA_INFO *, _THIRDLIB_QUERY_CONF *);
typedef int (*get_parser_query_respond_fn)(_TAV_COMM_DATA *, unsigned char *, long, long,
                                           _THIRDLIB_QUERY_CONF *);
typedef int (*get_send_control_cmd_fn)(_DYNAMIC_DATA_INFO *, const unsigned char *);
typedef int (*get_parser_control_respond_fn)(void *, int);
typedef int (*get_special_data_fn)(const nlohmann::json *, nlohmann::json *, int *);

#endif
