// A GIF written by hand: Qt reads GIF but cannot write it. The LZW stream sends a clear code every
// two pixels, so the code table never grows past three-bit codes and no dictionary is needed.
#include "http/DefaultImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace orvane::demo {

namespace {

class BitWriter {
public:
    void put(unsigned code, int bits)
    {
        for (int i = 0; i < bits; ++i) {
            if (fUsed == 0) fBytes.push_back(0);
            if (code & (1u << i)) fBytes.back() |= uint8_t(1u << fUsed);
            fUsed = (fUsed + 1) % 8;
        }
    }
    const std::vector<uint8_t>& bytes() const { return fBytes; }

private:
    std::vector<uint8_t> fBytes;
    int fUsed = 0;
};

int pixel(int x, int y)
{
    const double c = (DefaultImage::kSize - 1) / 2.0;
    const double r = std::hypot(x - c, y - c);
    if (r < 2.5) return 0;  // the hole: background grey
    if (r < 6) return 2;    // the label
    if (r < 14) return 1;   // the disc
    return 0;
}

std::string encode()
{
    const int n = DefaultImage::kSize;
    std::string gif = "GIF89a";
    auto word = [&](int v) { gif += char(v & 0xff); gif += char((v >> 8) & 0xff); };
    word(n);
    word(n);
    gif += char(0x81);        // a global colour table of 4 entries, 8-bit colour resolution
    gif += char(0);           // background colour index
    gif += char(0);           // no aspect ratio
    const uint8_t palette[] = {0xb4, 0xb4, 0xb4, 0x28, 0x28, 0x2c, 0xd8, 0x5a, 0x3c, 0xff, 0xff, 0xff};
    gif.append(reinterpret_cast<const char*>(palette), sizeof palette);
    gif += char(0x2c);        // image descriptor
    word(0);
    word(0);
    word(n);
    word(n);
    gif += char(0);           // no local table, not interlaced
    gif += char(2);           // LZW minimum code size: four colours

    constexpr unsigned kClear = 4, kEnd = 5;
    BitWriter bits;
    for (int i = 0; i < n * n; ++i) {
        if (i % 2 == 0) bits.put(kClear, 3);
        bits.put(unsigned(pixel(i % n, i / n)), 3);
    }
    bits.put(kEnd, 3);
    const auto& data = bits.bytes();
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t len = std::min<size_t>(255, data.size() - at);
        gif += char(len);
        gif.append(reinterpret_cast<const char*>(data.data() + at), len);
    }
    gif += char(0);           // end of the image data
    gif += char(0x3b);        // trailer
    return gif;
}

} // namespace

const std::string& DefaultImage::gif()
{
    static const std::string data = encode();
    return data;
}

} // namespace orvane::demo
