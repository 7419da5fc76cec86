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
    bool freeFormat = false; // bitrate index 0: the frame length is the stream's, not the header's
    quint32 samplesPerFrame = 0;
    quint32 frameLength = 0; // header included

    // Frames of one stream keep version, rate, channel count and whether they are free-format; a
    // header that changes them is a false sync (or another stream) and is not taken.
    bool sameStreamAs(const Mp3FrameHeader& o) const
    {
        return version == o.version && sampleRate == o.sampleRate && channels == o.channels
            && freeFormat == o.freeFormat;
    }
};

// Parses four bytes as a layer III header; reserved values are refused. A free-format header
// (bitrate index 0) carries no length: it is taken only with the stream's unpadded frame length
// `freeFormatLength` (see measureFreeFormatLength), and refused while that is 0.
std::optional<Mp3FrameHeader> parseMp3FrameHeader(const uchar* h, quint32 freeFormatLength = 0);

// The unpadded frame length of the free-format stream whose header is at `at` in `data` (`size`
// bytes): the distance to the next free-format header of the same stream, less the first frame's
// padding, confirmed by a third header one frame further. 0 when there is no such stream there;
// -1 when the data does not reach far enough to tell yet.
qint64 measureFreeFormatLength(const uchar* data, qint64 size, qint64 at);

// The largest frame the stream's version and rate allow (top bitrate with padding); of a
// free-format stream, its own length with padding.
quint32 largestMp3FrameLength(const Mp3FrameHeader& h);

// Length of the ID3v2 tag at `p` (header, footer included) or 0 when there is none; needs 10 bytes.
qint64 id3v2TagLength(const uchar* p, qint64 available);

// True when the frame at `frame` (its whole length available) carries a Xing, Info or VBRI tag
// rather than audio.
bool isMp3InfoFrame(const uchar* frame, const Mp3FrameHeader& h);

} // namespace platform
