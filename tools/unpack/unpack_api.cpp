#include "unpack_api.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

const unsigned char g_ucaUnpackMask[UNPACK_MASK_LEN] = {0xA7, 0xC3, 0x9E, 0xB5};
const char g_caUnpackMarker[UNPACK_MARKER_LEN + 1] = "QX730-FIRMWARE-PACKAGE-V01";
static_assert(sizeof(g_caUnpackMarker) == UNPACK_MARKER_LEN + 1, "marker is 26 characters");

const char *const g_pcaUnpackOutput[UNPACK_IMAGE_COUNT] = {
    "./u-boot.imx", "./zImage", "./imx6q-sabresd.dtb",
    "./rootfs.tar.gz", "./app.tar.gz", "./brioconfig.tar.gz",
};

size_t StrXOR(unsigned char *buf, size_t size) {
    size_t i = 0;
    for (; i < size && buf[i] != 0; i++) buf[i] ^= g_ucaUnpackMask[i % UNPACK_MASK_LEN];
    return i;
}

// Reads exactly `size` bytes unless the file ends first; returns the count read.
static size_t read_full(FILE *fp, void *buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        size_t n = fread(static_cast<char *>(buf) + done, 1, size - done, fp);
        if (n == 0) break;
        done += n;
    }
    return done;
}

int read_hdinfo(FILE *pkg, UPDATE_HEADER_ST *hdr) {
    memset(hdr, 0, sizeof(*hdr));
    size_t got = read_full(pkg, hdr, sizeof(*hdr));
    if (ferror(pkg)) return UNPACK_ERR_READ;
    if (got != sizeof(*hdr)) return UNPACK_ERR_INVALID;
    StrXOR(reinterpret_cast<unsigned char *>(hdr), sizeof(*hdr));
    // The marker must be the whole text at 1900, its zero byte included.
    if (memcmp(hdr->caMarker, g_caUnpackMarker, sizeof(hdr->caMarker)) != 0) return UNPACK_ERR_INVALID;
    return UNPACK_OK;
}

// A decimal number below `limit`, optionally followed by blanks (a CR of a CR-LF line).
static bool parse_decimal(const char *field, size_t len, uint64_t limit, uint32_t *value) {
    size_t end = len;
    while (end > 0 && (field[end - 1] == ' ' || field[end - 1] == '\t' || field[end - 1] == '\r')) end--;
    if (end == 0) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < end; i++) {
        if (field[i] < '0' || field[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(field[i] - '0');
        if (v >= limit) return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

// One image line: six fields separated by runs of ':'.
static int parse_image_line(const char *line, size_t len, IMAGE_ENTRY_ST *entry) {
    const char *field[UNPACK_FIELD_COUNT];
    size_t field_len[UNPACK_FIELD_COUNT];
    int count = 0;
    size_t i = 0;
    while (i < len && count < UNPACK_FIELD_COUNT) {
        while (i < len && line[i] == ':') i++;
        if (i == len) break;
        size_t start = i;
        while (i < len && line[i] != ':') i++;
        field[count] = line + start;
        field_len[count] = i - start;
        count++;
    }
    if (count < UNPACK_FIELD_COUNT) return UNPACK_ERR_FIELDS;

    entry->iIgnore = field_len[2] == 6 && memcmp(field[2], "ignore", 6) == 0;
    entry->uiOffset = 0;
    entry->uiLength = 0;
    // An image that is not in the package has no offset or length worth reading.
    if (entry->iIgnore) return UNPACK_OK;
    if (!parse_decimal(field[4], field_len[4], 1ULL << 31, &entry->uiOffset)) return UNPACK_ERR_NUMBER;
    if (!parse_decimal(field[5], field_len[5], 1ULL << 32, &entry->uiLength)) return UNPACK_ERR_NUMBER;
    return UNPACK_OK;
}

int unpack_parse_lines(const char *text, size_t len, IMAGE_ENTRY_ST *entries, int *bad_line) {
    size_t end = strnlen(text, len);
    size_t pos = 0;
    int line_no = 0;
    while (line_no < UNPACK_IMAGE_COUNT && pos < end) {
        const char *nl = static_cast<const char *>(memchr(text + pos, '\n', end - pos));
        size_t line_len = nl ? static_cast<size_t>(nl - (text + pos)) : end - pos;
        if (line_len > 0) {
            int ret = parse_image_line(text + pos, line_len, &entries[line_no]);
            if (ret != UNPACK_OK) {
                *bad_line = line_no + 1;
                return ret;
            }
            line_no++;
        }
        pos += line_len + 1;
    }
    if (line_no < UNPACK_IMAGE_COUNT) {
        *bad_line = line_no + 1;
        return UNPACK_ERR_LINES;
    }
    return UNPACK_OK;
}

// Same device and inode: another name of the same file counts as the file.
static bool same_file(const struct stat *a, const struct stat *b) {
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// Opens an output file for writing from its start. An existing name that is not a
// regular file (a link, even a dangling one, a directory, a pipe, a device) is refused
// without being opened, and the open itself never follows a link, so nothing is ever
// written through a name that someone else placed in the working directory. The package
// itself (`pkg`) is refused as well, after the open and before the truncation, so no
// change of the name in between can have it cut.
static int open_output(const char *name, const struct stat *pkg, FILE **out) {
    struct stat st;
    if (lstat(name, &st) == 0 && !S_ISREG(st.st_mode)) return UNPACK_ERR_NOTREG;
    // Not truncated yet, and without waiting: a pipe slipped in after the look must
    // neither lose anything nor hold the split up.
    int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return errno == ELOOP ? UNPACK_ERR_NOTREG : UNPACK_ERR_CREATE;
    // The name may have changed between the look and the open.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return UNPACK_ERR_NOTREG;
    }
    if (same_file(&st, pkg)) {
        close(fd);
        return UNPACK_ERR_SELF;
    }
    if (ftruncate(fd, 0) != 0 || !(*out = fdopen(fd, "wb"))) {
        int err = errno;
        close(fd);
        errno = err;
        return UNPACK_ERR_CREATE;
    }
    return UNPACK_OK;
}

// Closes an output after a failure, keeping the failure's errno.
static int fail_output(FILE *out, int ret) {
    int err = errno;
    fclose(out);
    errno = err;
    return ret;
}

int read_and_write(FILE *pkg, const IMAGE_ENTRY_ST *entry, const char *out_name) {
    struct stat pkg_st;
    if (fstat(fileno(pkg), &pkg_st) != 0) return UNPACK_ERR_READ;
    FILE *out = nullptr;
    int ret = open_output(out_name, &pkg_st, &out);
    if (ret != UNPACK_OK) return ret;
    if (fseeko(pkg, static_cast<off_t>(entry->uiOffset), SEEK_SET) != 0) return fail_output(out, UNPACK_ERR_READ);
    char block[UNPACK_BLOCK_SIZE];
    uint64_t left = entry->uiLength;
    while (left > 0) {
        size_t want = left >= sizeof(block) ? sizeof(block) : static_cast<size_t>(left);
        size_t got = read_full(pkg, block, want);
        if (ferror(pkg)) return fail_output(out, UNPACK_ERR_READ);
        // Only when the package shrank after it was checked.
        if (got != want) return fail_output(out, UNPACK_ERR_SHORT);
        if (fwrite(block, 1, want, out) != want) return fail_output(out, UNPACK_ERR_WRITE);
        left -= want;
    }
    if (fclose(out) != 0) return UNPACK_ERR_WRITE;
    return UNPACK_OK;
}

int unpack_check_extents(const IMAGE_ENTRY_ST *entries, uint64_t pkg_size) {
    int ret = UNPACK_OK;
    for (int i = 0; i < UNPACK_IMAGE_COUNT; i++) {
        const IMAGE_ENTRY_ST *e = &entries[i];
        if (e->iIgnore || static_cast<uint64_t>(e->uiOffset) + e->uiLength <= pkg_size) continue;
        printf("%s runs past the end of the package (offset %u, length %u, package %llu bytes), upgrade failed\n",
               g_pcaUnpackOutput[i], e->uiOffset, e->uiLength, static_cast<unsigned long long>(pkg_size));
        ret = UNPACK_ERR_EXTENT;
    }
    return ret;
}

static int write_headinfo(const UPDATE_HEADER_ST *hdr, const struct stat *pkg) {
    FILE *out = nullptr;
    int ret = open_output(UNPACK_HEADINFO_FILE, pkg, &out);
    if (ret != UNPACK_OK) return ret;
    const char *raw = reinterpret_cast<const char *>(hdr);
    size_t len = strnlen(raw, sizeof(*hdr));
    if (fwrite(raw, 1, len, out) != len) return fail_output(out, UNPACK_ERR_WRITE);
    return fclose(out) == 0 ? UNPACK_OK : UNPACK_ERR_WRITE;
}

static void report_header_fault(int ret, int line) {
    if (ret == UNPACK_ERR_LINES)
        printf("header line %d missing, upgrade failed\n", line);
    else if (ret == UNPACK_ERR_FIELDS)
        printf("header line %d has fewer than %d fields, upgrade failed\n", line, UNPACK_FIELD_COUNT);
    else
        printf("header line %d has a bad offset or length, upgrade failed\n", line);
}

static void report_invalid(void) { printf("文件无效，升级失败！\n"); }

// The message for a failure to write `name` from the package at `path`.
static void report_output_fault(int ret, const char *name, const char *path) {
    if (ret == UNPACK_ERR_NOTREG)
        printf("%s is not a regular file, upgrade failed\n", name);
    else if (ret == UNPACK_ERR_SELF)
        printf("%s is the package itself, upgrade failed\n", name);
    else if (ret == UNPACK_ERR_SHORT)
        printf("%s: the package ended before the image did, upgrade failed\n", name);
    else
        printf("%s %s\n", ret == UNPACK_ERR_READ ? path : name, strerror(errno));
}

// Writes each image that is in the package, in header order, stopping at the first fault.
static int write_images(FILE *pkg, const IMAGE_ENTRY_ST *entries, const char *path) {
    for (int i = 0; i < UNPACK_IMAGE_COUNT; i++) {
        if (entries[i].iIgnore) continue;
        int ret = read_and_write(pkg, &entries[i], g_pcaUnpackOutput[i]);
        if (ret != UNPACK_OK) {
            report_output_fault(ret, g_pcaUnpackOutput[i], path);
            return ret;
        }
    }
    return UNPACK_OK;
}

// A name that does not exist yet, or cannot be looked at, is left to the open.
static bool names_the_package(const char *name, const struct stat *pkg) {
    struct stat st;
    return stat(name, &st) == 0 && same_file(&st, pkg);
}

// Names each output about to be written that already is the package, under this or any
// other name or through a link, before the first output is opened: the package is often
// downloaded into the directory it is split in, and truncating such an output would
// destroy it. `entries` is null when no image is to be written, only the header text.
static int refuse_outputs_that_are_the_package(const IMAGE_ENTRY_ST *entries, const struct stat *pkg,
                                               const char *path) {
    int ret = UNPACK_OK;
    if (names_the_package(UNPACK_HEADINFO_FILE, pkg)) {
        report_output_fault(UNPACK_ERR_SELF, UNPACK_HEADINFO_FILE, path);
        ret = UNPACK_ERR_SELF;
    }
    for (int i = 0; entries && i < UNPACK_IMAGE_COUNT; i++) {
        if (entries[i].iIgnore || !names_the_package(g_pcaUnpackOutput[i], pkg)) continue;
        report_output_fault(UNPACK_ERR_SELF, g_pcaUnpackOutput[i], path);
        ret = UNPACK_ERR_SELF;
    }
    return ret;
}

// Checks the header text and where each image lies, saves the text and writes the
// images. Every line, and every extent, is checked before the first image is written,
// so a bad header or a cut package leaves no half-split package behind.
static int split_package(FILE *pkg, const UPDATE_HEADER_ST *hdr, const char *path) {
    struct stat pkg_st;
    if (fstat(fileno(pkg), &pkg_st) != 0) {
        printf("%s %s\n", path, strerror(errno));
        return UNPACK_ERR_READ;
    }
    IMAGE_ENTRY_ST entries[UNPACK_IMAGE_COUNT];
    int bad_line = 0;
    const int lines = unpack_parse_lines(reinterpret_cast<const char *>(hdr), sizeof(*hdr), entries, &bad_line);
    int ret = refuse_outputs_that_are_the_package(lines == UNPACK_OK ? entries : nullptr, &pkg_st, path);
    if (ret != UNPACK_OK) return ret;
    if ((ret = write_headinfo(hdr, &pkg_st)) != UNPACK_OK) {
        report_output_fault(ret, UNPACK_HEADINFO_FILE, path);
        return ret;
    }
    if (lines != UNPACK_OK) {
        report_header_fault(lines, bad_line);
        return lines;
    }
    if ((ret = unpack_check_extents(entries, static_cast<uint64_t>(pkg_st.st_size))) != UNPACK_OK) return ret;
    return write_images(pkg, entries, path);
}

int file_prase(const char *path) {
    FILE *pkg = fopen(path, "rb");
    if (!pkg) {
        printf("%s %s\n", path, strerror(errno));
        return UNPACK_ERR_READ;
    }
    UPDATE_HEADER_ST *hdr = new UPDATE_HEADER_ST;
    int ret = read_hdinfo(pkg, hdr);
    if (ret == UNPACK_ERR_READ) {
        printf("%s %s\n", path, strerror(errno));
    } else if (ret == UNPACK_ERR_INVALID) {
        report_invalid();
    } else {
        ret = split_package(pkg, hdr, path);
    }
    delete hdr;
    fclose(pkg);
    return ret;
}
