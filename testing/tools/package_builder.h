// Builds update packages for the splitter: a header text scrambled with a 4-byte mask,
// the package marker at 1900, and image bytes laid at chosen offsets. The tests use every
// part of it; qx_mkpackage makes well-formed packages by hand.
#ifndef QX_PACKAGE_BUILDER_H
#define QX_PACKAGE_BUILDER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace qxtool {

class PackageBuilder {
public:
    PackageBuilder(const unsigned char mask[4], const std::string &marker);

    // One well-formed image line: "name:version:<kind>:flash:<offset>:<length>".
    static std::string image_line(int index, bool ignore, uint64_t offset, uint64_t length);

    // The header text as it should read after de-scrambling (lines with their '\n').
    void set_text(const std::string &text) { text_ = text; }
    // Puts bytes at an offset of the package (the file grows to hold them).
    void put(uint64_t offset, const std::string &bytes);
    // Overrides the 27 bytes at 1900 (a wrong marker, or one without its zero byte).
    void set_marker_bytes(const std::string &bytes27) { marker_ = bytes27; }
    // Stops the package after this many bytes (a truncated download).
    void truncate_to(size_t size) { truncate_ = size; }

    // The scrambled 2048-byte header alone.
    std::string header() const;
    // The whole package.
    std::string build() const;

    // Lays the images one after the other from the end of the header, in header order,
    // with one well-formed line each; a null image is left out and its line says
    // "ignore" (its offset where the next image would go, length 0). Sets the header text
    // and returns it.
    std::string pack_images(const std::vector<const std::string *> &images);

    // The scrambling: XOR with mask[i % 4] over the bytes before the first zero byte.
    static void scramble(std::string &bytes, const unsigned char mask[4]);

private:
    unsigned char mask_[4];
    std::string marker_;
    std::string text_;
    std::vector<std::pair<uint64_t, std::string>> blobs_;
    size_t truncate_ = static_cast<size_t>(-1);
};

// Deterministic image content, different for every seed.
std::string image_bytes(size_t length, unsigned seed);

}  // namespace qxtool

#endif
