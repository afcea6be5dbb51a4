/* The records are also used from C: the header must compile there with the same layout. */
#include "devmsg.h"

int devmsg_c_read_limit(const DEVICE_MSG_SEND_ST *req, int default_len);
int devmsg_c_read_limit(const DEVICE_MSG_SEND_ST *req, int default_len) {
    return devmsg_read_limit(req, default_len);
}
