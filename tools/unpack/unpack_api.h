// Update package handling: the scrambled 2048-byte header and the six images that
// follow it.
#ifndef QX_UNPACK_API_H
#define QX_UNPACK_API_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define UNPACK_HEADER_SIZE 2048
#define UNPACK_MARKER_OFFSET 1900
#define UNPACK_MARKER_LEN 26
#define UNPACK_IMAGE_COUNT 6
#define UNPACK_FIELD_COUNT 6
#define UNPACK_BLOCK_SIZE 1024
#define UNPACK_PATH_SIZE 256
#define UNPACK_MASK_LEN 4

// The package tool and the splitter share these two values. The mask bytes have the
// high bit set, so scrambled ASCII text never contains a zero byte (which would end the
// scrambled range early).
extern const unsigned char g_ucaUnpackMask[UNPACK_MASK_LEN];
extern const char g_caUnpackMarker[UNPACK_MARKER_LEN + 1];

// The header as it lies in the package, after de-scrambling.
typedef struct {
    char caText[UNPACK_MARKER_OFFSET];  // header text, lines ended by '\n', then a zero byte
    char caMarker[UNPACK_MARKER_LEN + 1];  // package marker and its zero byte
    char caReserved[UNPACK_HEADER_SIZE - UNPACK_MARKER_OFFSET - UNPACK_MARKER_LEN - 1];
} UPDATE_HEADER_ST;

static_assert(sizeof(UPDATE_HEADER_ST) == UNPACK_HEADER_SIZE, "header is 2048 bytes");
static_assert(offsetof(UPDATE_HEADER_ST, caMarker) == 1900, "marker at 1900");
static_assert(offsetof(UPDATE_HEADER_ST, caReserved) == 1927, "marker ends with a zero at 1926");

// One image line of the header.
typedef struct {
    int iIgnore;          // field 3 is "ignore": the image is not in the package
    uint32_t uiOffset;    // field 5, below 2^31
    uint32_t uiLength;    // field 6
} IMAGE_ENTRY_ST;

enum {
    UNPACK_OK = 0,
    UNPACK_ERR_READ = -1,     // the package could not be read (errno set)
    UNPACK_ERR_INVALID = -2,  // short header or wrong marker
    UNPACK_ERR_LINES = -3,    // fewer than six image lines
    UNPACK_ERR_FIELDS = -4,   // an image line with fewer than six fields
    UNPACK_ERR_NUMBER = -5,   // offset or length not a decimal number in range
    UNPACK_ERR_CREATE = -6,   // an output file could not be created (errno set)
    UNPACK_ERR_WRITE = -7,    // an output file could not be written (errno set)
    UNPACK_ERR_NOTREG = -8,   // an output name exists and is not a regular file
    UNPACK_ERR_EXTENT = -9,   // an image lies (partly) beyond the end of the package
    UNPACK_ERR_SHORT = -10,   // the package ended during a copy (it shrank after the check)
    UNPACK_ERR_SELF = -11     // an output name is (another name of) the package itself
};

// Output file of each image line, in header order.
extern const char *const g_pcaUnpackOutput[UNPACK_IMAGE_COUNT];
#define UNPACK_HEADINFO_FILE "./HeadInfo"

// XORs the bytes before the first zero byte of buf (at most size bytes) with the mask;
// scrambling and de-scrambling are the same operation. Returns the bytes changed.
size_t StrXOR(unsigned char *buf, size_t size);

// Reads and de-scrambles the header and checks the marker.
int read_hdinfo(FILE *pkg, UPDATE_HEADER_ST *hdr);

// Splits the header text (at most len bytes, ends at the first zero byte) into the six
// image entries. *bad_line gets the 1-based line at fault on failure.
int unpack_parse_lines(const char *text, size_t len, IMAGE_ENTRY_ST *entries, int *bad_line);

// Checks that every image in the package lies within its pkg_size bytes; prints one
// line for each that does not and returns UNPACK_ERR_EXTENT then.
int unpack_check_extents(const IMAGE_ENTRY_ST *entries, uint64_t pkg_size);

// Copies one image to `out_name`, created or truncated; never writes through a link or
// into anything but a regular file (UNPACK_ERR_NOTREG), and never into the package
// itself, under whatever name (UNPACK_ERR_SELF, the package left as it was).
int read_and_write(FILE *pkg, const IMAGE_ENTRY_ST *entry, const char *out_name);

// Splits the package at `path` into the working directory, reporting on stdout.
int file_prase(const char *path);

#endif
