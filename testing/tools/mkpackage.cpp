// Makes an update package that unpack splits, from six image files, so that the splitter
// can be tried by hand on a development host:
//   qx_mkpackage <package> <u-boot.imx> <zImage> <imx6q-sabresd.dtb> <rootfs.tar.gz>
//                <app.tar.gz> <brioconfig.tar.gz>
// An image given as "-" is left out (its header line says "ignore"). Prints the header
// text. A development aid: not a tool of the unit, never installed.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "package_builder.h"
#include "unpack_api.h"

namespace {

void usage(FILE *to, const char *prog) {
    fprintf(to,
            "usage: %s <package> <u-boot.imx> <zImage> <imx6q-sabresd.dtb> <rootfs.tar.gz> <app.tar.gz> "
            "<brioconfig.tar.gz>\n"
            "  each image a file, or - for one the package leaves out\n",
            prog);
}

// The whole file; false with errno set when it cannot be read.
bool read_whole(const char *path, std::string *out) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    char block[64 * 1024];
    size_t got;
    while ((got = fread(block, 1, sizeof block, f)) > 0) out->append(block, got);
    const bool ok = !ferror(f);
    const int err = errno;
    fclose(f);
    errno = err;
    return ok;
}

bool write_whole(const char *path, const std::string &bytes) {
    FILE *f = fopen(path, "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int err = errno;
    if (fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // A cut package would only be refused later by unpack, with a less clear reason.
    if (!ok) unlink(path);
    errno = err;
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        usage(stdout, argv[0]);
        return 0;
    }
    if (argc != 2 + UNPACK_IMAGE_COUNT) {
        usage(stderr, argv[0]);
        return 2;
    }
    std::string images[UNPACK_IMAGE_COUNT];
    std::vector<const std::string *> laid;
    uint64_t offset = UNPACK_HEADER_SIZE;
    for (int i = 0; i < UNPACK_IMAGE_COUNT; i++) {
        const char *path = argv[2 + i];
        if (strcmp(path, "-") == 0) {
            laid.push_back(nullptr);
            continue;
        }
        if (!read_whole(path, &images[i])) {
            fprintf(stderr, "%s: %s: %s\n", argv[0], path, strerror(errno));
            return 1;
        }
        // The splitter takes offsets below 2^31 and lengths below 2^32.
        if (offset >= (1ULL << 31) || images[i].size() >= (1ULL << 32)) {
            fprintf(stderr, "%s: %s: the image lies beyond what a package can address\n", argv[0], path);
            return 1;
        }
        offset += images[i].size();
        laid.push_back(&images[i]);
    }
    qxtool::PackageBuilder builder(g_ucaUnpackMask, g_caUnpackMarker);
    const std::string text = builder.pack_images(laid);
    if (!write_whole(argv[1], builder.build())) {
        fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], strerror(errno));
        return 1;
    }
    fputs(text.c_str(), stdout);
    return 0;
}
