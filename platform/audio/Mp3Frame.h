// MPEG audio layer III frame headers, ID3v2 tags and the Xing/Info frame: just enough of the
// bit stream to find packets in a file; decoding stays with libmpg123.
#pragma once

#include <QtGlobal>
#include <optional>

namespace platform {

struct Mp3FrameHeader {
    int version = 0;        // 10 = MPEG-1, 20 = MPEG-2, 25 = MPEG-2.5
    int sampleRate = 0;
    int bitrateKbps = 0;
    int channels = 0;
    bool padding = false;
    bool crc = false;
    quint32 samplesPerFrame = 0;
    quint32 frameLength = 0; // header included

    // Frames of one stream keep version, rate and channel count; a header that changes them is
    // a false sync (or another stream) and is not taken.
    bool sameStreamAs(const Mp3FrameHeader& o) const
    {
        return version == o.version && sampleRate == o.sampleRate && channels == o.channels;
    }
};

// Parses four bytes as a layer III header; free-format and reserved values are refused.
std::optional<Mp3FrameHeader> parseMp3FrameHeader(const uchar* h);

// The largest frame the stream's version and rate allow (top bitrate with padding).
quint32 largestMp3FrameLength(const Mp3FrameHeader& h);

// Length of the ID3v2 tag at `p` (header, footer included) or 0 when there is none; needs 10 bytes.
qint64 id3v2TagLength(const uchar* p, qint64 available);

// True when the frame at `frame` (its whole length available) carries a Xing, Info or VBRI tag
// rather than audio.
bool isMp3InfoFrame(const uchar* frame, const Mp3FrameHeader& h);

} // namespace platform
