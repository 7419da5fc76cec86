// An MP3 file read packet by packet (one packet is one MPEG frame), also while it is still being
// written: frames are indexed as far as whole frames have arrived.
#pragma once

#include "AudioFormat.h"
#include "Mp3Frame.h"

#include <QFile>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class AudioFile {
public:
    // Opens the file read-only. Fails (null) when it cannot be read or holds no whole frame yet;
    // then `whyNot`, if given, says which, in words for a log line.
    static std::unique_ptr<AudioFile> open(const QString& path, QString* whyNot = nullptr);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Sample rate, frames per packet and channels of the first frame; bytes per packet 0.
    const AudioStreamFormat& dataFormat() const { return format_; }
    // No frame of this stream can be larger (top bitrate with padding), even of data not yet written.
    quint32 packetSizeUpperBound() const { return upperBound_; }
    // MP3 carries no magic cookie: there is never one to hand to the queue.
    bool magicCookieSize(quint32* size) const;
    // The unpadded length of every frame of a free-format stream; 0 for a stream whose headers
    // give their bitrate.
    quint32 freeFormatFrameLength() const { return freeLength_; }
    // The encoder's Xing/Info (or VBRI) frame as it stands in the file, or empty when the stream
    // has none. It is no audio, but it names the encoder delay and padding: a decoder fed it
    // before the first packet cuts both, so the song sounds exactly as long as its source.
    const QByteArray& streamHeader() const { return streamHeader_; }

    // Reads whole packets from `startingPacket` into `out` while they fit in `capacity` bytes, at
    // most `maxPackets`; fills `descriptions` (if given) and returns the packets read. Zero at
    // the current end of the data, whether the file is complete or not.
    quint32 readPackets(qint64 startingPacket, quint32 maxPackets, char* out, quint32 capacity,
                        AudioStreamPacketDescription* descriptions, quint32* bytesRead);

    // Packets indexed so far (grows as the file does).
    qint64 packetCount();

private:
    struct Packet {
        qint64 offset;
        quint32 size;
    };

    AudioFile() = default;
    bool scanFirstFrame(QString* whyNot);
    std::optional<Mp3FrameHeader> header(const uchar* p) const { return parseMp3FrameHeader(p, freeLength_); }
    void scanMore(qint64 wantedPackets);
    // Scans whole frames from *pos (advanced past them), at most `limit`; returns how many.
    qint64 scanFrom(qint64* pos, qint64 limit, const std::function<void(const Packet&)>& found);
    qint64 findFrame(qint64 from, const QByteArray& data, qint64 dataStart);

    QFile file_;
    AudioStreamFormat format_;
    Mp3FrameHeader first_;
    quint32 upperBound_ = 0;
    quint32 freeLength_ = 0; // found with the first frame of a free-format stream
    // Packets scanned but not yet read, from index windowStart_; scanPos_ is where the next frame
    // (or the search for it) begins.
    std::deque<Packet> window_;
    qint64 windowStart_ = 0;
    qint64 scanPos_ = 0;
    qint64 firstPacketOffset_ = 0;
    QByteArray streamHeader_;
};

} // namespace platform
