// Serial request and reply of the message bus: a device module's requester sends one
// DEVICE_MSG_SEND_ST to a line server (uart on service 29, the gateway module on service
// 30) and gets exactly one DEVICE_MSG_RECV_ST back. Both records are binary interface
// formats shared with processes built separately (little-endian, fixed offsets); every
// offset and the size are checked at compile time. They hold no pointers, so the layout
// is the same on the unit and on a development host.
#ifndef QX_DEVMSG_H
#define QX_DEVMSG_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
#define QX_DEVMSG_ASSERT static_assert
#define QX_DEVMSG_INLINE inline
#else
#define QX_DEVMSG_ASSERT _Static_assert
#define QX_DEVMSG_INLINE static inline
#endif

#define DEVICE_MSG_SEND_DATA_MAX 4096
#define DEVICE_MSG_RECV_DATA_MAX 1024
#define DEVICE_MSG_SEND_SIZE 4132
#define DEVICE_MSG_RECV_SIZE 1040

// Message type of every reply.
#define SERIAL_REPLY_CODE 258

// Reply read limits when the request names no expected length.
#define UART_DEFAULT_READ_LEN 256
#define GATEWAY_DEFAULT_READ_LEN 512

// The request. The device module fills ucSendData, SendDataLen and (for replies of fixed
// size) sExpectLen; the requester side fills the rest.
typedef struct DEVICE_MSG_SEND_ST {
    int32_t lSrcId;            // requester id (a long on the unit's 32-bit target)
    int32_t iReplyMode;        // < 0: the gateway sends no reply (uart always replies)
    uint32_t uiDevId;          // copied into the reply
    uint16_t usDevType;        // copied into the reply
    uint16_t usDevIndex;       // copied into the reply
    uint8_t ucSendData[DEVICE_MSG_SEND_DATA_MAX];
    int32_t SendDataLen;       // 0..4096; 0 = send nothing, only listen
    int16_t sExpectLen;        // > 0 read until that many bytes; 0 server default; < 0 no read
    uint8_t ucPad[2];
    int32_t uiRecvTimeoutUs;   // extra wait for the first reply bytes, microseconds
    uint32_t uiCharTimeoutUs;  // least wait for further bytes after each chunk
    int32_t iResetPort;        // 1: re-open the port before this transaction
} DEVICE_MSG_SEND_ST;

// The reply. Every byte the server does not set is zero.
typedef struct DEVICE_MSG_RECV_ST {
    uint32_t uiMsgType;        // SERIAL_REPLY_CODE
    uint32_t uiDevId;
    uint16_t usDevType;
    uint16_t usDevIndex;
    uint8_t ucRecvData[DEVICE_MSG_RECV_DATA_MAX];
    uint16_t uiRecvDataLen;    // valid bytes in ucRecvData (16 bits despite the name)
    uint8_t ucPad[2];          // zero
} DEVICE_MSG_RECV_ST;

QX_DEVMSG_ASSERT(sizeof(DEVICE_MSG_SEND_ST) == DEVICE_MSG_SEND_SIZE, "DEVICE_MSG_SEND_ST size");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_SEND_ST, lSrcId) == 0, "DEVICE_MSG_SEND_ST.lSrcId");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_SEND_ST, iReplyMode) == 4, "DEVICE_MSG_SEND_ST.iReplyMode");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_SEND_ST, uiDevId) == 8, "DEVICE_MSG_SEND_ST.uiDevId");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_SEND_ST, usDevType) == 12, "DEVICE_MSG_SEND_ST.usDevType");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_SEND_ST, usDevIndex) == 14, "DEVICE_MSG_SEND_ST.usDevIndex");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_SEND_ST, ucSendData) == 16, "DEVICE_MSG_SEND_ST.ucSendData");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_SEND_ST, SendDataLen) == 4112, "DEVICE_MSG_SEND_ST.SendDataLen");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_SEND_ST, sExpectLen) == 4116, "DEVICE_MSG_SEND_ST.sExpectLen");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_SEND_ST, uiRecvTimeoutUs) == 4120, "DEVICE_MSG_SEND_ST.uiRecvTimeoutUs");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_SEND_ST, uiCharTimeoutUs) == 4124, "DEVICE_MSG_SEND_ST.uiCharTimeoutUs");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_SEND_ST, iResetPort) == 4128, "DEVICE_MSG_SEND_ST.iResetPort");

QX_DEVMSG_ASSERT(sizeof(DEVICE_MSG_RECV_ST) == DEVICE_MSG_RECV_SIZE, "DEVICE_MSG_RECV_ST size");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_RECV_ST, uiMsgType) == 0, "DEVICE_MSG_RECV_ST.uiMsgType");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_RECV_ST, uiDevId) == 4, "DEVICE_MSG_RECV_ST.uiDevId");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_RECV_ST, usDevType) == 8, "DEVICE_MSG_RECV_ST.usDevType");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_RECV_ST, usDevIndex) == 10, "DEVICE_MSG_RECV_ST.usDevIndex");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_RECV_ST, ucRecvData) == 12, "DEVICE_MSG_RECV_ST.ucRecvData");
QX_DEVMSG_ASSERT(offsetof(DEVICE_MSG_RECV_ST, uiRecvDataLen) == 1036, "DEVICE_MSG_RECV_ST.uiRecvDataLen");

// Starts the reply to a request the moment it is received: the whole record zeroed, the
// reply code and the request's identity set, no data. A reply sent early (request refused,
// write failed, no reply expected) therefore still names the device it belongs to.
QX_DEVMSG_INLINE void devmsg_reply_init(DEVICE_MSG_RECV_ST *reply, const DEVICE_MSG_SEND_ST *req) {
    memset(reply, 0, sizeof(*reply));
    reply->uiMsgType = SERIAL_REPLY_CODE;
    reply->uiDevId = req->uiDevId;
    reply->usDevType = req->usDevType;
    reply->usDevIndex = req->usDevIndex;
}

// How many reply bytes a server reads for a request: none when no reply is expected
// (sExpectLen < 0), the server's default when no length is given (0), else the expected
// length; never more than the reply record holds.
QX_DEVMSG_INLINE int devmsg_read_limit(const DEVICE_MSG_SEND_ST *req, int default_len) {
    int len;
    if (req->sExpectLen < 0)
        return 0;
    len = req->sExpectLen > 0 ? req->sExpectLen : default_len;
    if (len < 0)
        len = 0;
    return len > DEVICE_MSG_RECV_DATA_MAX ? DEVICE_MSG_RECV_DATA_MAX : len;
}

// Number of request bytes to write: SendDataLen, none for 0 or below, never more than
// the request record carries.
QX_DEVMSG_INLINE int devmsg_send_len(const DEVICE_MSG_SEND_ST *req) {
    if (req->SendDataLen <= 0)
        return 0;
    return req->SendDataLen > DEVICE_MSG_SEND_DATA_MAX ? DEVICE_MSG_SEND_DATA_MAX : req->SendDataLen;
}

#undef QX_DEVMSG_INLINE
#undef QX_DEVMSG_ASSERT

#endif
