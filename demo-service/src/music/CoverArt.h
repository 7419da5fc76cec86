// Covers of a music folder's songs for the player: the picture embedded in the file or lying beside
// it, decoded within bounds and scaled down to at most 500 × 500, so no real cover is too large for
// the player to show.
#pragma once

#include <optional>
#include <string>

namespace orvane::demo {

struct CoverPicture {
    std::string bytes;
    std::string contentType; // "image/jpeg" or "image/png"
};

struct CoverLimits {
    static constexpr int kMaxServedSide = 500;
    // Pictures with a longer side are not decoded at all: their pixels alone would take hundreds
    // of megabytes.
    static constexpr int kMaxSourceSide = 8192;
    // A cover file beside the songs larger than this is not read.
    static constexpr long long kMaxFileBytes = 32LL * 1024 * 1024;
};

// PNG or JPEG bytes scaled to fit kMaxServedSide (smaller ones keep their size); PNG when the
// picture has transparency, JPEG otherwise. None when the bytes are no PNG or JPEG within bounds.
std::optional<CoverPicture> scaledCover(const std::string& bytes);

// The bytes of a cover file, or empty when it cannot be read or is over kMaxFileBytes.
std::string readCoverFile(const std::string& path);

} // namespace orvane::demo
