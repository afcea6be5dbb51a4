/*
 * Translates the store's command and parameter types into the ids and the name needed to build a
 * colour command, keeping no state between calls.
 */
#include "iomm_cmddef.h"

#include <string.h>

#include "devstore.h"

enum { IOMM_CMD_TYPE_COLOUR = 17, IOMM_PARAM_RED = 17, IOMM_PARAM_GREEN = 18, IOMM_PARAM_BLUE = 19 };

static int param_id_of_type(int devType, int devIndex, int paramType) {
    TAV_DEV_CMD_PARAM_ST param;
    // The lookup's result is not checked; a lookup that fills in nothing leaves the zeroed
    // ParamId, so 0 is returned.
    memset(&param, 0, sizeof param);
    mdb_dev_get_cmd_param_by_type(devType, devIndex, paramType, &param);
    return (int)param.ParamId;
}

void iomm_lookup_colour_command(int devType, int devIndex, int *cmdId, int *paramR, int *paramG, int *paramB) {
    int id = 0;
    mdb_dev_get_cmdId_by_type(devType, devIndex, IOMM_CMD_TYPE_COLOUR, &id);
    *cmdId = id;
    *paramR = param_id_of_type(devType, devIndex, IOMM_PARAM_RED);
    *paramG = param_id_of_type(devType, devIndex, IOMM_PARAM_GREEN);
    *paramB = param_id_of_type(devType, devIndex, IOMM_PARAM_BLUE);
}

void iomm_command_name(int devType, int devIndex, int cmdId, char *buf, size_t size) {
    if (!buf || size == 0)
        return;
    buf[0] = '\0';
    TAV_DEV_CMD_ST cmd;
    memset(&cmd, 0, sizeof cmd);
    if (mdb_dev_get_cmd_info(devType, devIndex, (uint32_t)cmdId, &cmd) != MDB_DEV_OK)
        return;
    size_t n = strnlen(cmd.Name, sizeof cmd.Name);
    // One byte stays reserved for the terminator: size 1 gives an empty text, size 4 at most three
    // characters.
    if (n > size - 1)
        n = size - 1;
    memcpy(buf, cmd.Name, n);
    buf[n] = '\0';
}
