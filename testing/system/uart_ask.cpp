// qx_uart_ask: one serial request to uart over the bus, as a device module's connector
// sends it, and the reply printed.
//   qx_uart_ask PORT REQUEST [EXPECT_LEN [WAIT_S]]
// PORT is the port number as uart serves it (1..19); REQUEST the bytes to send, with \r,
// \n, \\ and \xHH escapes; EXPECT_LEN the expected reply length (0 = none given; default
// 0); WAIT_S how long to wait for the reply (default 15). The bus is the one of
// QX730_BUS_DIR.
// Exit status: 0 = a reply with data came, 1 = an empty reply, 2 = no reply or bad use.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "appsvc.h"
#include "arg_number.h"
#include "devmsg.h"
#include "uart.h"

namespace {

// The requester id under which uart counts this program's requests.
constexpr int32_t kRequesterId = 730;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The request bytes of an escaped text; false for a broken escape.
bool unescape(const char *text, std::string *out) {
    for (const char *p = text; *p; ++p) {
        if (*p != '\\') {
            *out += *p;
            continue;
        }
        ++p;
        switch (*p) {
            case 'r': *out += '\r'; break;
            case 'n': *out += '\n'; break;
            case '\\': *out += '\\'; break;
            case 'x': {
                int hi = hex_digit(p[1]), lo = hi < 0 ? -1 : hex_digit(p[2]);
                if (lo < 0) return false;
                *out += (char)(hi * 16 + lo);
                p += 2;
                break;
            }
            default: return false;
        }
    }
    return true;
}

std::string printable(const uint8_t *data, size_t len) {
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        char tmp[8];
        if (data[i] == '\r')
            out += "\\r";
        else if (data[i] >= 0x20 && data[i] < 0x7f)
            out += (char)data[i];
        else
            snprintf(tmp, sizeof tmp, "\\x%02x", data[i]), out += tmp;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    long port = 0, expect = 0, wait_s = 15;
    std::string request;
    // uart serves only the ports its port file may configure: a request to another one
    // would wait its whole WAIT_S for a worker that does not exist.
    if (argc < 3 || argc > 5 || !parse_number(argv[1], 1, UART_FILE_MAX_ID, &port) || !unescape(argv[2], &request) ||
        request.size() > DEVICE_MSG_SEND_DATA_MAX ||
        (argc > 3 && !parse_number(argv[3], 0, DEVICE_MSG_RECV_DATA_MAX, &expect)) ||
        (argc > 4 && !parse_number(argv[4], 1, 600, &wait_s))) {
        fprintf(stderr, "usage: %s PORT REQUEST [EXPECT_LEN [WAIT_S]]  (PORT 1..%d, REQUEST with \\r \\n \\xHH)\n",
                argv[0], UART_FILE_MAX_ID);
        return 2;
    }
    void *sock = mq_create(MQ_KIND_REQ, MSG_SVC_UART, (int)port - 1, (int)wait_s * 1000, 2000);
    if (!sock) {
        fprintf(stderr, "no bus socket for uart port %ld (QX730_BUS_DIR=%s)\n", port,
                getenv(APPSVC_BUS_DIR_ENV) ? getenv(APPSVC_BUS_DIR_ENV) : "(not set)");
        return 2;
    }
    DEVICE_MSG_SEND_ST req;
    memset(&req, 0, sizeof req);
    req.lSrcId = kRequesterId;
    memcpy(req.ucSendData, request.data(), request.size());
    req.SendDataLen = (int32_t)request.size();
    req.sExpectLen = (int16_t)expect;
    DEVICE_MSG_RECV_ST reply;
    memset(&reply, 0, sizeof reply);
    int status = 2;
    if (mq_send(sock, &req, (int)sizeof req, 0) != (int)sizeof req) {
        fprintf(stderr, "request not sent to uart port %ld\n", port);
    } else {
        int n = mq_recv(sock, &reply, (int)sizeof reply, 0);
        if (n != (int)sizeof reply || reply.uiMsgType != SERIAL_REPLY_CODE) {
            fprintf(stderr, "no reply from uart port %ld within %ld s\n", port, wait_s);
        } else {
            size_t len =
                reply.uiRecvDataLen > DEVICE_MSG_RECV_DATA_MAX ? DEVICE_MSG_RECV_DATA_MAX : reply.uiRecvDataLen;
            printf("port %ld reply %zu bytes: %s\n", port, len, printable(reply.ucRecvData, len).c_str());
            status = len > 0 ? 0 : 1;
        }
    }
    mq_close(sock);
    msg_release();
    return status;
}
