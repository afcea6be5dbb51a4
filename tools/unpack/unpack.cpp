// Splits a firmware update package into its images in the working directory.
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "unpack_api.h"

// Copies the "--inputfile" argument into path. Returns -1 when it does not fit, so a
// longer path is never cut down to the name of some other file.
static int argv_parse(int argc, char **argv, char *path, size_t size, const char **too_long) {
    static const struct option s_staOptions[] = {
        {"inputfile", required_argument, nullptr, 'i'},
        {nullptr, 0, nullptr, 0},
    };
    int ret = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, "", s_staOptions, nullptr)) != -1) {
        if (opt != 'i') continue;
        if (strlen(optarg) >= size) {
            *too_long = optarg;
            ret = -1;
            continue;
        }
        *too_long = nullptr;
        ret = 0;
        snprintf(path, size, "%s", optarg);
    }
    return ret;
}

static int para_valid(const char *path) {
    if (access(path, F_OK) != 0) {
        printf("%s %s\n", path, strerror(errno));
        return -1;
    }
    return 0;
}

int main(int argc, char **argv) {
    char caPath[UNPACK_PATH_SIZE] = "";
    const char *too_long = nullptr;
    if (argc < 2) {
        printf("Usage:\n");
        printf("    example: %s --inputfile  filename \n", argv[0]);
    }
    if (argv_parse(argc, argv, caPath, sizeof(caPath), &too_long) != 0) {
        printf("%s %s\n", too_long, strerror(ENAMETOOLONG));
        return 1;
    }
    if (para_valid(caPath) != 0) return 1;
    // An update script must be able to tell a refused package from a split one.
    return file_prase(caPath) == UNPACK_OK ? 0 : 1;
}
