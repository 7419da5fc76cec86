// Frame scanning of a (possibly growing) MP3 file: ID3v2 tags and the Xing/Info frame are
// skipped, a frame is a packet only once all its bytes are in the file.
#include "AudioFile.h"

#include <limits>

namespace platform {
namespace {

// A resync only trusts a header that the next header confirms; search this far ahead at most.
constexpr qint64 kResyncWindow = 64 * 1024;

} // namespace

AudioFile::~AudioFile() = default;

std::unique_ptr<AudioFile> AudioFile::open(const QString& path, QString* whyNot)
{
    std::unique_ptr<AudioFile> f(new AudioFile);
    f->file_.setFileName(path);
    if (!f->file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (whyNot) *whyNot = f->file_.errorString();
        return nullptr;
    }
    QString reason;
    if (!f->scanFirstFrame(&reason)) {
        if (whyNot) *whyNot = reason;
        return nullptr;
    }
    return f;
}

bool AudioFile::magicCookieSize(quint32* size) const
{
    if (size) *size = 0;
    return false;
}

bool AudioFile::scanFirstFrame(QString* whyNot)
{
    const qint64 size = file_.size();
    qint64 pos = 0;
    for (;;) { // tags may follow one another
        if (!file_.seek(pos)) break;
        const QByteArray head = file_.read(10);
        const qint64 tag = id3v2TagLength(reinterpret_cast<const uchar*>(head.constData()), head.size());
        if (tag == 0) break;
        pos += tag;
    }
    if (pos > size) {
        *whyNot = QStringLiteral("its %1 bytes end inside an ID3v2 tag that claims %2").arg(size).arg(pos);
        return false;
    }
    if (!file_.seek(pos)) {
        *whyNot = file_.errorString();
        return false;
    }
    const QByteArray data = file_.read(kResyncWindow);
    const qint64 at = findFrame(pos, data, pos);
    if (at < 0) {
        if (size == 0) *whyNot = QStringLiteral("the file is empty");
        else if (pos > 0) *whyNot = QStringLiteral("no MPEG audio frame in the %1 bytes after its ID3v2 tag").arg(data.size());
        else *whyNot = QStringLiteral("no MPEG audio frame in its first %1 bytes").arg(data.size());
        return false;
    }
    const auto h = header(reinterpret_cast<const uchar*>(data.constData() + (at - pos)));
    // Whether the first frame is the Xing/Info frame shows only once it is whole; a file opened
    // before that would play the encoder's tag as audio and count its packets one too many.
    if (at - pos + qint64(h->frameLength) > data.size()) {
        *whyNot = QStringLiteral("it ends inside its first MPEG audio frame");
        return false;
    }
    first_ = *h;
    format_.mSampleRate = h->sampleRate;
    format_.mFormatID = kAudioFormatMPEGLayer3;
    format_.mFramesPerPacket = h->samplesPerFrame;
    format_.mChannelsPerFrame = quint32(h->channels);
    upperBound_ = largestMp3FrameLength(*h);
    scanPos_ = at;
    firstPacketOffset_ = at;
    // The first frame may be the encoder's Xing/Info frame: it describes the stream, it is no audio.
    if (isMp3InfoFrame(reinterpret_cast<const uchar*>(data.constData() + (at - pos)), *h)) {
        scanPos_ = firstPacketOffset_ = at + h->frameLength;
        streamHeader_ = data.mid(at - pos, qsizetype(h->frameLength));
    }
    return true;
}

// Finds the first frame at or after `from` in `data` (which starts at file offset `dataStart`).
// A frame right at `from` is taken as it stands; one found by searching must be followed by
// another header of the same stream, so stray 0xFF bytes in tags or junk are passed over. Before
// the first frame, a free-format stream is recognised by three headers a frame length apart.
qint64 AudioFile::findFrame(qint64 from, const QByteArray& data, qint64 dataStart)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qint64 n = data.size();
    for (qint64 i = from - dataStart; i + 4 <= n; ++i) {
        const auto h = header(p + i);
        if (!h && first_.frameLength == 0) {
            const qint64 length = measureFreeFormatLength(p, n, i);
            // A free-format header that the data cannot confirm yet: wait for more, unless the
            // search window is full (then the file is no longer short of data there).
            if (length < 0 && n < kResyncWindow) return -1;
            if (length > 0) {
                freeLength_ = quint32(length);
                return dataStart + i;
            }
        }
        if (!h) continue;
        if (first_.frameLength && !h->sameStreamAs(first_)) continue;
        if (i == from - dataStart) return dataStart + i;
        const qint64 next = i + h->frameLength;
        if (next + 4 > n) return -1; // not confirmable yet: wait for more data
        const auto h2 = header(p + next);
        if (h2 && h2->sameStreamAs(*h)) return dataStart + i;
    }
    return -1;
}

qint64 AudioFile::scanFrom(qint64* pos, qint64 limit, const std::function<void(const Packet&)>& found)
{
    constexpr qint64 kChunk = 64 * 1024;
    qint64 count = 0;
    while (count < limit) {
        if (!file_.seek(*pos)) break;
        const QByteArray data = file_.read(kChunk);
        const auto* p = reinterpret_cast<const uchar*>(data.constData());
        qint64 i = 0;
        bool progressed = false;
        while (count < limit && i + 4 <= data.size()) {
            auto h = header(p + i);
            if (!h || !h->sameStreamAs(first_)) {
                const qint64 at = findFrame(*pos + i + 1, data, *pos);
                if (at < 0) break;
                i = at - *pos;
                h = header(p + i);
            }
            if (i + qint64(h->frameLength) > data.size()) break; // partial frame: not a packet yet
            found({*pos + i, h->frameLength});
            i += h->frameLength;
            ++count;
            progressed = true;
        }
        if (!progressed) break;
        *pos += i;
    }
    return count;
}

void AudioFile::scanMore(qint64 wantedPackets)
{
    const qint64 have = windowStart_ + qint64(window_.size());
    if (have >= wantedPackets) return;
    scanFrom(&scanPos_, wantedPackets - have, [this](const Packet& pk) { window_.push_back(pk); });
}

qint64 AudioFile::packetCount()
{
    qint64 pos = scanPos_; // counted, not kept: the index stays as small as the reads need
    const qint64 more = scanFrom(&pos, std::numeric_limits<qint64>::max(), [](const Packet&) {});
    return windowStart_ + qint64(window_.size()) + more;
}

quint32 AudioFile::readPackets(qint64 startingPacket, quint32 maxPackets, char* out, quint32 capacity,
                               AudioStreamPacketDescription* descriptions, quint32* bytesRead)
{
    if (bytesRead) *bytesRead = 0;
    if (startingPacket < 0 || maxPackets == 0) return 0;
    if (startingPacket < windowStart_) { // reading back: scan again from the first frame
        window_.clear();
        windowStart_ = 0;
        scanPos_ = firstPacketOffset_;
    }
    // Packets before the read are done with: the player reads forward, so the window stays small.
    auto dropRead = [&] {
        while (!window_.empty() && windowStart_ < startingPacket) {
            window_.pop_front();
            ++windowStart_;
        }
    };
    dropRead();
    scanMore(startingPacket + maxPackets);
    dropRead();
    if (windowStart_ != startingPacket) return 0; // the data does not reach that packet yet
    quint32 count = 0;
    quint32 bytes = 0;
    while (count < maxPackets && count < window_.size()) {
        const Packet& pk = window_[count];
        if (bytes + pk.size > capacity) break;
        if (!file_.seek(pk.offset) || file_.read(out + bytes, pk.size) != qint64(pk.size)) break;
        if (descriptions) descriptions[count] = {qint64(bytes), 0, pk.size};
        bytes += pk.size;
        ++count;
    }
    if (bytesRead) *bytesRead = bytes;
    return count;
}

} // namespace platform
