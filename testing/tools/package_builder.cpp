/*
 * Assembles a package in memory: a header whose text is XORed with a mask, then blobs laid at
 * absolute offsets. The setters and put() only store their input; header() and build() work the
 * bytes out afresh from it at each call. pack_images() goes through the same put() and set_text(),
 * so a package it laid can still be altered before build().
 */
#include "package_builder.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

namespace qxtool {

static const size_t kHeaderSize = 2048;
static const size_t kMarkerOffset = 1900;

PackageBuilder::PackageBuilder(const unsigned char mask[4], const std::string &marker) {
    memcpy(mask_, mask, 4);
    marker_ = marker;
    marker_.resize(27, '\0');
}

std::string PackageBuilder::image_line(int index, bool ignore, uint64_t offset, uint64_t length) {
    return "image" + std::to_string(index) + ":1.0." + std::to_string(index) + ":" +
           (ignore ? "ignore" : "update") + ":flash:" + std::to_string(offset) + ":" +
           std::to_string(length) + "\n";
}

void PackageBuilder::put(uint64_t offset, const std::string &bytes) { blobs_.emplace_back(offset, bytes); }

void PackageBuilder::scramble(std::string &bytes, const unsigned char mask[4]) {
    for (size_t i = 0; i < bytes.size() && bytes[i] != '\0'; i++)
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ mask[i % 4]);
}

std::string PackageBuilder::header() const {
    std::string plain(kHeaderSize, '\0');
    // A text that reaches the marker is laid as given (it is how an unterminated
    // header is made); otherwise the text is followed by zeros up to the marker.
    plain.replace(0, std::min(text_.size(), kHeaderSize), text_.substr(0, kHeaderSize));
    std::string scrambled = plain;
    scramble(scrambled, mask_);
    // The marker goes in after the scrambling and so stays in plain bytes. 27 bytes are swapped
    // for the whole of marker_, so any other length there would change the header's size.
    if (text_.size() < kMarkerOffset) scrambled.replace(kMarkerOffset, 27, marker_);
    return scrambled;
}

std::string PackageBuilder::build() const {
    std::string pkg = header();
    // Blobs are laid in the order they were put: where two overlap, or one reaches into the
    // header, the later bytes win. Gaps are zeros.
    for (const auto &blob : blobs_) {
        size_t end = static_cast<size_t>(blob.first) + blob.second.size();
        if (pkg.size() < end) pkg.resize(end, '\0');
        pkg.replace(static_cast<size_t>(blob.first), blob.second.size(), blob.second);
    }
    if (truncate_ < pkg.size()) pkg.resize(truncate_);
    return pkg;
}

// Images of 100 bytes, null and 50 bytes get offsets 2048, 2148 and 2148, as a null one does not
// move the offset. Blobs put earlier stay.
std::string PackageBuilder::pack_images(const std::vector<const std::string *> &images) {
    std::string text;
    uint64_t offset = kHeaderSize;
    for (size_t i = 0; i < images.size(); i++) {
        const std::string *img = images[i];
        text += image_line(static_cast<int>(i + 1), img == nullptr, offset, img ? img->size() : 0);
        if (!img) continue;
        put(offset, *img);
        offset += img->size();
    }
    set_text(text);
    return text;
}

std::string image_bytes(size_t length, unsigned seed) {
    std::string s(length, '\0');
    uint32_t x = 2463534242u ^ (seed * 2654435761u);
    for (size_t i = 0; i < length; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x & 0xff);
    }
    return s;
}

}  // namespace qxtool
