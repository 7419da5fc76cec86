// The audio file's frame scanning against libmpg123's own reading of the same fixtures: formats,
// packet counts and sizes, tags and the Xing frame skipped, and a file that is still growing.
#include "AudioFile.h"
#include "Mp3Fixtures.h"
#include "Mp3Reference.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using namespace platform;
using mp3fixtures::Tone;

namespace {

struct FileCase {
    const char* name;
    Tone tone;
    quint32 framesPerPacket;
    quint32 upperBound;
};

class AudioFileFormats : public ::testing::TestWithParam<FileCase> {};

std::vector<int> scannedSizes(AudioFile& f)
{
    std::vector<int> sizes;
    std::vector<char> buf(64 * 1024);
    std::vector<AudioStreamPacketDescription> descs(64);
    qint64 at = 0;
    for (;;) {
        quint32 bytes = 0;
        const quint32 n = f.readPackets(at, 64, buf.data(), quint32(buf.size()), descs.data(), &bytes);
        if (n == 0) break;
        qint64 expectOffset = 0;
        for (quint32 i = 0; i < n; ++i) {
            EXPECT_EQ(descs[i].mStartOffset, expectOffset);
            expectOffset += descs[i].mDataByteSize;
            sizes.push_back(int(descs[i].mDataByteSize));
        }
        EXPECT_EQ(quint32(expectOffset), bytes);
        at += n;
    }
    return sizes;
}

} // namespace

TEST_P(AudioFileFormats, PacketsMatchTheReferenceDecoder)
{
    const FileCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.mp3");
    ASSERT_TRUE(mp3fixtures::writeFile(path, mp3fixtures::encodeTone(c.tone)));

    auto file = AudioFile::open(path);
    ASSERT_TRUE(file);
    const AudioStreamFormat& fmt = file->dataFormat();
    EXPECT_EQ(fmt.mSampleRate, c.tone.sampleRate);
    EXPECT_EQ(fmt.mFramesPerPacket, c.framesPerPacket);
    EXPECT_EQ(fmt.mBytesPerPacket, 0u);
    EXPECT_EQ(fmt.mChannelsPerFrame, quint32(c.tone.channels));
    EXPECT_EQ(fmt.mFormatID, kAudioFormatMPEGLayer3);
    EXPECT_EQ(file->packetSizeUpperBound(), c.upperBound);
    quint32 cookie = 99;
    EXPECT_FALSE(file->magicCookieSize(&cookie));

    const std::vector<int> reference = mp3reference::frameSizes(path);
    ASSERT_GT(reference.size(), 10u);
    const std::vector<int> scanned = scannedSizes(*file);
    EXPECT_EQ(scanned, reference);
    for (int s : scanned) EXPECT_LE(quint32(s), file->packetSizeUpperBound());
    EXPECT_EQ(file->packetCount(), qint64(reference.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, AudioFileFormats,
    ::testing::Values(
        FileCase{"Mpeg1Stereo", {44100, 2, 440, 2.0, 128}, 1152, 1045},
        FileCase{"Mpeg1Mono", {44100, 1, 1000, 1.5, 64}, 1152, 1045},
        FileCase{"Mpeg2Stereo", {22050, 2, 440, 2.0, 64}, 576, 523},
        FileCase{"VbrWithXingFrame", {44100, 2, 440, 2.0, 128, true}, 1152, 1045},
        FileCase{"LargeId3Tag", {44100, 2, 440, 1.0, 128, false, 300000}, 1152, 1045},
        // Free format: every frame's length is the distance to the next header, plus padding.
        FileCase{"FreeFormat", {44100, 2, 440, 2.0, 128, false, 0, 0.5, true}, 1152, 418},
        FileCase{"FreeFormatAboveTheTableBitrates", {48000, 2, 440, 2.0, 448, false, 0, 0.5, true}, 1152, 1345},
        FileCase{"FreeFormatMpeg2", {22050, 1, 440, 2.0, 24, false, 0, 0.5, true}, 576, 79},
        FileCase{"FreeFormatAfterAnId3Tag", {44100, 2, 440, 1.0, 160, false, 20000, 0.5, true}, 1152, 523}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioFile, XingFrameAndTagAreNotPackets)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("vbr.mp3");
    const QByteArray bytes = mp3fixtures::encodeTone({44100, 2, 440, 1.0, 128, true, 5000});
    ASSERT_TRUE(mp3fixtures::writeFile(path, bytes));
    auto file = AudioFile::open(path);
    ASSERT_TRUE(file);
    // The first packet is the first audio frame: not the tag, not the Xing frame before it.
    std::vector<char> buf(2000);
    AudioStreamPacketDescription d;
    quint32 got = 0;
    ASSERT_EQ(file->readPackets(0, 1, buf.data(), quint32(buf.size()), &d, &got), 1u);
    const qint64 at = bytes.indexOf(QByteArray(buf.data(), qsizetype(got)));
    const qsizetype xing = bytes.indexOf("Xing");
    ASSERT_GT(xing, 5000);
    EXPECT_GT(at, xing);
    EXPECT_EQ(QByteArray(buf.data(), 4).contains("Xing"), false);
}

TEST(AudioFile, GrowingFileYieldsOnlyWholeFrames)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("growing.mp3");
    const QByteArray whole = mp3fixtures::encodeTone({44100, 2, 440, 3.0, 128});
    const std::vector<int> sizes = [&] {
        mp3fixtures::writeFile(dir.filePath("whole.mp3"), whole);
        return mp3reference::frameSizes(dir.filePath("whole.mp3"));
    }();
    ASSERT_GT(sizes.size(), 50u);
    // Cut the file in the middle of frame 20: 20 frames are packets, the partial one is not yet.
    qint64 cut = 0;
    for (int i = 0; i < 20; ++i) cut += sizes[size_t(i)];
    cut += sizes[20] / 2;
    ASSERT_TRUE(mp3fixtures::writeFile(path, whole.left(cut)));

    auto file = AudioFile::open(path);
    ASSERT_TRUE(file);
    std::vector<char> buf(64 * 1024);
    std::vector<AudioStreamPacketDescription> descs(100);
    quint32 bytes = 0;
    EXPECT_EQ(file->readPackets(0, 100, buf.data(), quint32(buf.size()), descs.data(), &bytes), 20u);
    EXPECT_EQ(file->readPackets(20, 100, buf.data(), quint32(buf.size()), descs.data(), &bytes), 0u);

    // The rest arrives: the reader goes on from packet 20, the completed frame first.
    ASSERT_TRUE(mp3fixtures::appendFile(path, whole.mid(cut)));
    EXPECT_EQ(file->readPackets(20, 1, buf.data(), quint32(buf.size()), descs.data(), &bytes), 1u);
    EXPECT_EQ(int(bytes), sizes[20]);
    EXPECT_EQ(file->packetCount(), qint64(sizes.size()));
}

TEST(AudioFile, ReadStopsAtBufferCapacity)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.mp3");
    ASSERT_TRUE(mp3fixtures::writeFile(path, mp3fixtures::encodeTone({44100, 2, 440, 1.0, 128})));
    auto file = AudioFile::open(path);
    ASSERT_TRUE(file);
    std::vector<char> buf(1000); // 128 kbit/s frames are 417 or 418 bytes: two fit
    AudioStreamPacketDescription d[10];
    quint32 bytes = 0;
    EXPECT_EQ(file->readPackets(0, 10, buf.data(), quint32(buf.size()), d, &bytes), 2u);
    EXPECT_LE(bytes, 1000u);
}

TEST(AudioFile, RefusesWhatIsNoMp3AndSaysWhy)
{
    QTemporaryDir dir;
    QByteArray id3("ID3\x04\x00\x00", 6);
    id3.append("\x64\x00\x00\x00", 4); // sync-safe 200 MiB
    id3.append(QByteArray(30000, 'p'));
    const QByteArray tone = mp3fixtures::encodeTone({44100, 2, 440, 1.0, 128});
    struct Case {
        const char* what;
        std::optional<QByteArray> bytes; // none: no file at all
        const char* reason;
    };
    const Case cases[] = {
        {"no file", std::nullopt, "No such file or directory"},
        {"an empty file", QByteArray(), "the file is empty"},
        {"letters", QByteArray(20000, 'x'), "no MPEG audio frame in its first 20000 bytes"},
        {"an ID3 tag larger than the file", id3, "its 30010 bytes end inside an ID3v2 tag that claims 209715210"},
        {"a tag and then zeros", QByteArray("ID3\x03\x00\x00\x00\x00\x17\x38", 10) + QByteArray(3000, 'p') + QByteArray(5000, '\0'),
         "no MPEG audio frame in the 5000 bytes after its ID3v2 tag"},
        {"the first frame cut", tone.left(200), "it ends inside its first MPEG audio frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QString::fromUtf8(c.what) + ".mp3");
        if (c.bytes) {
            ASSERT_TRUE(mp3fixtures::writeFile(path, *c.bytes));
        }
        QString why;
        EXPECT_FALSE(AudioFile::open(path, &why));
        EXPECT_TRUE(why.startsWith(QString::fromUtf8(c.reason))) << why.toStdString();
    }
}
