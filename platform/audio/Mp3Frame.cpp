// Layer III header arithmetic: frame length = samples / 8 × bitrate / rate + padding.
#include "Mp3Frame.h"

#include <cstring>

namespace platform {
namespace {

constexpr int kBitrateMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1};
constexpr int kBitrateMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1};
constexpr int kRateMpeg1[3] = {44100, 48000, 32000};

// Free-format frames looked for this far apart. libmpg123 decodes frames up to 3,456 bytes; longer
// ones are still found, so that the decoder, not the scanner, says why they do not play.
constexpr qint64 kLongestFreeFormatFrame = 8192;
// A frame holds at least its header and side information.
constexpr qint64 kShortestFreeFormatFrame = 4 + 32;

quint32 frameLength(int version, int bitrateKbps, int sampleRate, bool padding)
{
    const quint32 slotsPerKbit = version == 10 ? 144000 : 72000;
    return slotsPerKbit * quint32(bitrateKbps) / quint32(sampleRate) + (padding ? 1 : 0);
}

} // namespace

std::optional<Mp3FrameHeader> parseMp3FrameHeader(const uchar* h, quint32 freeFormatLength)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
    const int versionBits = (h[1] >> 3) & 3;
    const int layerBits = (h[1] >> 1) & 3;
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    if (versionBits == 1 || layerBits != 1 || bitrateIndex == 15 || rateIndex == 3 || (h[3] & 3) == 2
        || (bitrateIndex == 0 && freeFormatLength == 0))
        return std::nullopt;

    Mp3FrameHeader f;
    f.version = versionBits == 3 ? 10 : versionBits == 2 ? 20 : 25;
    const int divisor = f.version == 10 ? 1 : f.version == 20 ? 2 : 4;
    f.sampleRate = kRateMpeg1[rateIndex] / divisor;
    f.bitrateKbps = f.version == 10 ? kBitrateMpeg1[bitrateIndex] : kBitrateMpeg2[bitrateIndex];
    f.channels = (h[3] >> 6) == 3 ? 1 : 2;
    f.padding = (h[2] >> 1) & 1;
    f.crc = (h[1] & 1) == 0;
    f.samplesPerFrame = f.version == 10 ? 1152 : 576;
    f.freeFormat = bitrateIndex == 0;
    f.frameLength = f.freeFormat ? freeFormatLength + (f.padding ? 1 : 0)
                                 : frameLength(f.version, f.bitrateKbps, f.sampleRate, f.padding);
    return f;
}

qint64 measureFreeFormatLength(const uchar* data, qint64 size, qint64 at)
{
    // Any length will do for reading the header's fixed fields.
    constexpr quint32 kProbe = 1;
    if (at < 0 || at + 4 > size) return -1;
    const auto first = parseMp3FrameHeader(data + at, kProbe);
    if (!first || !first->freeFormat) return 0;
    const qint64 padding = first->padding ? 1 : 0;
    for (qint64 d = kShortestFreeFormatFrame + padding; d <= kLongestFreeFormatFrame + padding; ++d) {
        if (at + d + 4 > size) return -1; // not confirmable yet
        const auto second = parseMp3FrameHeader(data + at + d, kProbe);
        if (!second || !second->sameStreamAs(*first)) continue;
        const qint64 length = d - padding;
        const qint64 third = at + d + length + (second->padding ? 1 : 0);
        if (third + 4 > size) return -1;
        const auto h3 = parseMp3FrameHeader(data + third, kProbe);
        if (h3 && h3->sameStreamAs(*first)) return length;
    }
    return 0;
}

quint32 largestMp3FrameLength(const Mp3FrameHeader& h)
{
    if (h.freeFormat) return h.frameLength - (h.padding ? 1 : 0) + 1;
    return frameLength(h.version, h.version == 10 ? 320 : 160, h.sampleRate, true);
}

qint64 id3v2TagLength(const uchar* p, qint64 available)
{
    if (available < 10 || std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xFF || p[4] == 0xFF) return 0;
    if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return 0; // sizes are sync-safe: a set top bit is no tag
    const qint64 size = (qint64(p[6]) << 21) | (qint64(p[7]) << 14) | (qint64(p[8]) << 7) | qint64(p[9]);
    const bool footer = p[5] & 0x10;
    return 10 + size + (footer ? 10 : 0);
}

bool isMp3InfoFrame(const uchar* frame, const Mp3FrameHeader& h)
{
    // The tag sits right after the side information, whose size depends on version and channels.
    const int sideInfo = h.version == 10 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    const quint32 at = 4 + (h.crc ? 2 : 0) + sideInfo;
    if (at + 4 <= h.frameLength
        && (std::memcmp(frame + at, "Xing", 4) == 0 || std::memcmp(frame + at, "Info", 4) == 0))
        return true;
    return 4 + 32 + 4 <= h.frameLength && std::memcmp(frame + 4 + 32, "VBRI", 4) == 0;
}

} // namespace platform
