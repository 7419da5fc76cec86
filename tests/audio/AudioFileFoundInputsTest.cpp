// Inputs the MP3 scanner's fuzzer found, kept as cases: a growing file must give the packets
// that the complete file gives, however its first bytes arrive.
#include "AudioFile.h"
#include "Mp3Fixtures.h"
#include "Mp3Reference.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace platform;

namespace {

std::vector<int> packetSizes(AudioFile& f)
{
    std::vector<int> sizes;
    std::vector<char> buf(64 * 1024);
    std::vector<AudioStreamPacketDescription> descs(64);
    for (qint64 at = 0;;) {
        quint32 bytes = 0;
        const quint32 n = f.readPackets(at, 64, buf.data(), quint32(buf.size()), descs.data(), &bytes);
        if (n == 0) return sizes;
        for (quint32 i = 0; i < n; ++i) sizes.push_back(int(descs[i].mDataByteSize));
        at += n;
    }
}

} // namespace

// Opened while its Xing frame was still arriving, a file took that frame for audio: one packet
// too many, the encoder's tag played as sound. The first frame now has to be whole first.
TEST(AudioFileFoundInputs, XingFrameStillArrivingIsNoPacket)
{
    QTemporaryDir dir;
    const QByteArray whole = mp3fixtures::encodeTone({44100, 2, 440, 0.5, 128, true});
    const QString complete = dir.filePath("complete.mp3");
    ASSERT_TRUE(mp3fixtures::writeFile(complete, whole));
    const std::vector<int> reference = mp3reference::frameSizes(complete);
    const qsizetype xingFrame = whole.indexOf("Xing") + 200; // well inside the first frame
    ASSERT_LT(xingFrame, whole.size());

    for (const qsizetype firstPiece : {qsizetype(4), qsizetype(40), xingFrame}) {
        SCOPED_TRACE(firstPiece);
        const QString path = dir.filePath(QStringLiteral("growing-%1.mp3").arg(firstPiece));
        ASSERT_TRUE(mp3fixtures::writeFile(path, whole.left(firstPiece)));
        qsizetype written = firstPiece;
        std::unique_ptr<AudioFile> file = AudioFile::open(path);
        EXPECT_FALSE(file) << "no whole frame has arrived yet";
        if (!file) {
            ASSERT_TRUE(mp3fixtures::appendFile(path, whole.mid(written, 2000)));
            written += 2000;
            file = AudioFile::open(path);
            ASSERT_TRUE(file);
        }
        // The rest arrives while the file is open, as during a download.
        ASSERT_TRUE(mp3fixtures::appendFile(path, whole.mid(written)));
        EXPECT_EQ(packetSizes(*file), reference);
    }
}
