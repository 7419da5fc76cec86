// The MP3 frame scanner reading a file that is still being written: the input is appended in
// pieces, packets are read whenever the data reaches them, and what was read must be the
// packets of the complete file, each a whole frame of the first frame's stream.
#include "AudioFile.h"
#include "FuzzSupport.h"

#include <QDir>
#include <QFile>

#include <vector>

using platform::AudioFile;
using platform::AudioStreamPacketDescription;

namespace {

QString gPath;

// Piece lengths come from the input's last bytes (an MP3's first bytes are its header, which a
// mutation there would break), so libFuzzer explores how the data arrives as well as what it
// is. At most about 256 pieces: each opens or scans the file again.
class Pieces {
public:
    Pieces(const uint8_t* data, size_t size) : size_(size)
    {
        for (size_t i = 0; i < 4 && i < size; ++i) state_ = state_ * 256 + data[size - 1 - i];
        const quint32 largest[4] = {64, 1500, 16384, 200000};
        largest_ = largest[size > 0 ? data[size - 1] % 4 : 0];
    }
    size_t next()
    {
        state_ = state_ * 1103515245u + 12345u;
        const size_t wanted = 1 + (state_ >> 8) % largest_;
        return std::max(wanted, size_ / 256);
    }

private:
    size_t size_;
    quint32 state_ = 1;
    quint32 largest_;
};

class GrowingFile {
public:
    GrowingFile(const uint8_t* data, size_t size) : data_(data), size_(size), pieces_(data, size)
    {
        file_.setFileName(gPath);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            fuzzsupport::fail("cannot write the scratch file");
    }
    bool complete() const { return written_ == size_; }
    void grow()
    {
        const size_t n = std::min(pieces_.next(), size_ - written_);
        if (file_.write(reinterpret_cast<const char*>(data_ + written_), qint64(n)) != qint64(n))
            fuzzsupport::fail("short write to the scratch file");
        written_ += n;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t written_ = 0;
    Pieces pieces_;
    QFile file_;
};

struct Packets {
    std::vector<QByteArray> bytes;
};

// Reads packets from `at` on; checks each read against the rules the player relies on.
quint32 readSome(AudioFile& f, qint64 at, Packets* out)
{
    const quint32 upper = f.packetSizeUpperBound();
    const quint32 capacity = std::max<quint32>(16384, upper);
    const quint32 maxPackets = std::max<quint32>(1, capacity / upper);
    std::vector<char> buffer(capacity);
    std::vector<AudioStreamPacketDescription> descriptions(maxPackets);
    quint32 bytes = 0;
    const quint32 n = f.readPackets(at, maxPackets, buffer.data(), capacity, descriptions.data(), &bytes);
    if (n > maxPackets || bytes > capacity) fuzzsupport::fail("read beyond what was asked");
    qint64 offset = 0;
    for (quint32 i = 0; i < n; ++i) {
        const AudioStreamPacketDescription& d = descriptions[i];
        if (d.mStartOffset != offset || d.mDataByteSize == 0 || d.mDataByteSize > upper)
            fuzzsupport::fail("packet description out of order or over the upper bound");
        const auto* frame = reinterpret_cast<const uchar*>(buffer.data() + offset);
        const auto h = d.mDataByteSize >= 4 ? platform::parseMp3FrameHeader(frame, f.freeFormatFrameLength()) : std::nullopt;
        if (!h || h->frameLength != d.mDataByteSize) fuzzsupport::fail("packet is not one whole frame");
        out->bytes.emplace_back(buffer.data() + offset, qsizetype(d.mDataByteSize));
        offset += d.mDataByteSize;
    }
    if (offset != qint64(bytes)) fuzzsupport::fail("bytes read differ from the descriptions");
    return n;
}

Packets readWhileGrowing(const uint8_t* data, size_t size, bool* opened)
{
    Packets got;
    GrowingFile growing(data, size);
    growing.grow();
    std::unique_ptr<AudioFile> f;
    while (!(f = AudioFile::open(gPath))) {
        if (growing.complete()) return got;
        growing.grow();
    }
    *opened = true;
    qint64 at = 0;
    for (;;) {
        const quint32 n = readSome(*f, at, &got);
        at += n;
        if (n > 0) continue;
        if (growing.complete()) break;
        growing.grow();
    }
    if (f->packetCount() != at) fuzzsupport::fail("packet count differs from the packets read");
    return got;
}

Packets readComplete()
{
    Packets got;
    std::unique_ptr<AudioFile> f = AudioFile::open(gPath);
    if (!f) return got;
    for (qint64 at = 0;;) {
        const quint32 n = readSome(*f, at, &got);
        if (n == 0) break;
        at += n;
    }
    return got;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    const QString dir = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    gPath = QStringLiteral("%1/zephrola-fuzz-mp3-%2.mp3").arg(dir).arg(QCoreApplication::applicationPid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    bool opened = false;
    const Packets growing = readWhileGrowing(data, size, &opened);
    const Packets complete = readComplete();
    if (opened && growing.bytes != complete.bytes) fuzzsupport::fail("a growing file gave other packets than the complete one");
    QFile::remove(gPath);
    return 0;
}
