// Tags that are broken, cut short or lie, read as the index reads them (and, in the sanitizer
// build, under AddressSanitizer and UndefinedBehaviorSanitizer): a field is left out or the file
// is skipped, never a crash, never memory beyond the bounds.
#include "music/CoverArt.h"
#include "catalogue/Mp3Encoder.h"
#include "MusicFolderMaker.h"
#include "music/MusicTags.h"
#include "music/MusicTranscoder.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using orvane::demo::MusicFormat;
using orvane::demo::MusicTagLimits;

namespace {

std::string be32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string syncsafe(uint32_t v)
{
    return {char((v >> 21) & 0x7f), char((v >> 14) & 0x7f), char((v >> 7) & 0x7f), char(v & 0x7f)};
}

// An ID3v2.3 frame, whose size field may lie about its body.
std::string frame(const std::string& id, const std::string& body, std::optional<uint32_t> claimedSize = {})
{
    return id + be32(claimedSize.value_or(uint32_t(body.size()))) + std::string(2, '\0') + body;
}

std::string id3v23(const std::string& frames, std::optional<uint32_t> claimedSize = {})
{
    return std::string("ID3\x03\x00\x00", 6) + syncsafe(claimedSize.value_or(uint32_t(frames.size()))) + frames;
}

// UTF-16 with a byte order mark, little-endian units.
std::string utf16(const std::u16string& units)
{
    std::string body("\x01\xff\xfe", 3);
    for (char16_t u : units) body += {char(u & 0xff), char(u >> 8)};
    return body;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void expectWithinBounds(const orvane::demo::TagReading& reading)
{
    if (!reading.tags) return;
    const auto& t = *reading.tags;
    EXPECT_LE(t.title.size(), MusicTagLimits::kMaxTextBytes);
    EXPECT_LE(t.artist.size(), MusicTagLimits::kMaxTextBytes);
    EXPECT_LE(t.album.size(), MusicTagLimits::kMaxTextBytes);
    EXPECT_LE(t.buyUrl.size(), MusicTagLimits::kMaxUrlBytes);
    EXPECT_TRUE(t.year >= 0 && t.year <= 9999);
    EXPECT_TRUE(t.track >= 0 && t.track <= 9999);
    EXPECT_TRUE(t.seconds >= 1 && t.seconds <= MusicTagLimits::kMaxSeconds);
    for (const std::string* text : {&t.title, &t.artist, &t.album})
        for (unsigned char c : *text) EXPECT_GE(c, 0x20) << "no control characters reach a document";
}

TEST(MusicBadInput, TagTextIsCleanedOrLeftOut)
{
    struct Case {
        std::u16string in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {u"Plain", "Plain"},
        {u"  trimmed  ", "trimmed"},
        {u"tab\there\nnewline", "tab here newline"},
        {u"caf\u00e9 \u266b", "caf\xc3\xa9 \xe2\x99\xab"},
        {u"emoji \U0001F3B5", "emoji \xf0\x9f\x8e\xb5"},
        {std::u16string(u"lone high ") + char16_t(0xd800) + u"x", std::nullopt},
        {std::u16string(u"lone low ") + char16_t(0xdc00), std::nullopt},
        {std::u16string(u"cut at ") + char16_t(0) + u"padding", "cut at"},
        {std::u16string(u"no") + char16_t(0xfffe) + u"nchar", "nonchar"},
    };
    for (const Case& c : cases) EXPECT_EQ(orvane::demo::cleanTagText(c.in, 512), c.out);
    // Cut on a character boundary: the two-byte "é" does not fit in the fifth and sixth byte.
    EXPECT_EQ(orvane::demo::cleanTagText(u"abcd\u00e9", 5), std::optional<std::string>("abcd"));
}

TEST(MusicBadInput, LyingTagsLeaveTheirFieldsOut)
{
    musictest::MusicFolder folder;
    const std::string audio = musictest::toneMp3(1.0);
    std::string longTitle(100000, 'x');
    struct Case {
        const char* name;
        std::string tag;
        bool indexed;
        const char* title; // what the title reads as
        int year;
    };
    const std::u16string badTitle = std::u16string(u"Bad ") + char16_t(0xd83c) + u" title";
    const Case cases[] = {
        {"year of 99999", id3v23(frame("TIT2", std::string("\0Song", 5)) + frame("TYER", std::string("\0" "99999", 6))), true, "Song", 0},
        {"a full date", id3v23(frame("TIT2", std::string("\0Song", 5)) + frame("TDRC", std::string("\0" "1987-06-05", 11))), true, "Song", 1987},
        {"invalid UTF-16 title", id3v23(frame("TIT2", utf16(badTitle)) + frame("TYER", std::string("\0" "2001", 5))), true, "", 2001},
        {"a 2 GB picture frame", id3v23(frame("TIT2", std::string("\0Pic", 4)) + frame("APIC", std::string("\0image/jpeg\0\x03\0", 14), 0x7fffffffu)), true, "Pic", 0},
        {"tag larger than the file", id3v23(frame("TIT2", std::string("\0Big", 4)), 0x0fffffffu), false, "", 0},
        {"a title of 100 kB", id3v23(frame("TIT2", std::string(1, '\0') + longTitle)), true, nullptr, 0},
        {"frames of nonsense", id3v23(std::string(300, '\xff')), true, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".mp3";
        folder.addFile(file, c.tag + audio);
        const auto reading = orvane::demo::readTrackTags(folder.pathOf(file), MusicFormat::Mp3);
        expectWithinBounds(reading);
        // A tag whose size runs past the end of the file hides the audio: TagLib finds no frames.
        EXPECT_EQ(reading.tags.has_value(), c.indexed) << reading.whyNot;
        if (!reading.tags) continue;
        EXPECT_FALSE(reading.tags->embeddedCover);
        if (c.title) {
            EXPECT_EQ(reading.tags->title, c.title);
        } else {
            EXPECT_EQ(reading.tags->title.size(), MusicTagLimits::kMaxTextBytes);
        }
        EXPECT_EQ(reading.tags->year, c.year);
        EXPECT_TRUE(orvane::demo::readEmbeddedCover(folder.pathOf(file), MusicFormat::Mp3).empty());
    }
}

TEST(MusicBadInput, ATagBeyondTheReadingBudgetIsNotRead)
{
    musictest::MusicFolder folder;
    // A picture frame as large as the budget: TagLib would read all of it at once.
    const std::string picture = std::string("\0image/jpeg\0\x03\0", 14) + std::string(MusicTagLimits::kMaxTagReading, 'p');
    folder.addFile("huge.mp3", id3v23(frame("TIT2", std::string("\0Huge", 5)) + frame("APIC", picture)) + musictest::toneMp3(1.0));
    const auto reading = orvane::demo::readTrackTags(folder.pathOf("huge.mp3"), MusicFormat::Mp3);
    expectWithinBounds(reading);
    if (reading.tags) {
        EXPECT_FALSE(reading.tags->embeddedCover);
    }
    EXPECT_TRUE(orvane::demo::readEmbeddedCover(folder.pathOf("huge.mp3"), MusicFormat::Mp3).empty());
}

// Every format, with tags and a cover, then cut short at many places and with bytes changed at
// random (a fixed seed, so a failure comes back): tags, cover, decoder and a whole decoding.
TEST(MusicBadInput, CorruptedFilesOfEveryFormat)
{
    musictest::MusicFolder folder;
    struct Kind {
        musictest::Kind kind;
        MusicFormat format;
        const char* file;
    };
    const Kind kinds[] = {{musictest::Kind::Mp3, MusicFormat::Mp3, "s.mp3"},
                          {musictest::Kind::Flac, MusicFormat::Flac, "s.flac"},
                          {musictest::Kind::Ogg, MusicFormat::OggVorbis, "s.ogg"},
                          {musictest::Kind::Opus, MusicFormat::Opus, "s.opus"},
                          {musictest::Kind::Wav, MusicFormat::Wav, "s.wav"},
                          {musictest::Kind::Aac, MusicFormat::Mp4, "s.m4a"},
                          {musictest::Kind::Alac, MusicFormat::Mp4, "alac.m4a"},
                          {musictest::Kind::Aiff, MusicFormat::Aiff, "s.aiff"},
                          {musictest::Kind::WavPack, MusicFormat::WavPack, "s.wv"},
                          {musictest::Kind::Musepack, MusicFormat::Musepack, "s.mpc"},
                          {musictest::Kind::Wma, MusicFormat::Wma, "s.wma"}};
    std::mt19937 rng(1708);
    int variants = 0, indexed = 0;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.file);
        musictest::Song song = musictest::song(std::string("orig/") + k.file, k.kind, "Title", "Artist", "Album", 2003, 4);
        song.cover = QColor(Qt::magenta);
        song.coverSize = QSize(64, 64);
        song.seconds = 0.5;
        folder.add(song);
        const std::string original = readAll(folder.pathOf(song.file));
        ASSERT_TRUE(orvane::demo::readTrackTags(folder.pathOf(song.file), k.format).tags);

        std::vector<std::string> spoilt;
        for (int i = 1; i < 16; ++i) spoilt.push_back(original.substr(0, original.size() * size_t(i) / 16));
        for (int i = 0; i < 60; ++i) {
            std::string bytes = original;
            // Most damage near the start, where the headers and tags are.
            const size_t reach = i % 2 ? std::min<size_t>(bytes.size(), 4096) : bytes.size();
            for (int n = 0; n < 1 + i % 8; ++n) bytes[rng() % reach] = char(rng());
            spoilt.push_back(std::move(bytes));
        }
        for (size_t i = 0; i < spoilt.size(); ++i) {
            const std::string file = "spoilt/" + std::to_string(i) + k.file;
            folder.addFile(file, spoilt[i]);
            const std::string path = folder.pathOf(file);
            const auto reading = orvane::demo::readTrackTags(path, k.format);
            expectWithinBounds(reading);
            indexed += reading.tags.has_value();
            const std::string cover = orvane::demo::readEmbeddedCover(path, k.format);
            if (const auto picture = orvane::demo::scaledCover(cover)) {
                QSize size;
                musictest::middleColour(picture->bytes, &size);
                EXPECT_TRUE(size.width() <= 500 && size.height() <= 500);
            }
            if (k.format != MusicFormat::Mp3) {
                std::string why;
                if (const auto length = orvane::demo::probeDecodable(path, why); length && i % 5 == 0) {
                    orvane::demo::SongInMaking making(orvane::demo::Mp3Encoder::fileSize(size_t(length->outputFrames())));
                    std::atomic<bool> stop{false};
                    orvane::demo::transcodeToMp3(path, *length, making, stop);
                }
            }
            ++variants;
        }
    }
    EXPECT_EQ(variants, int(std::size(kinds)) * 75);
    EXPECT_GT(indexed, 0) << "some damage leaves a file readable";
}

// PNG of every colour type and depth, decoded a row at a time and averaged down to the served size.
TEST(MusicBadInput, PngCoversOfEveryKindAreScaledDown)
{
    struct Case {
        const char* what;
        QImage::Format format;
        QSize size;
        QColor colour;
        const char* served; // content type
        QSize servedSize;
    };
    const Case cases[] = {
        {"grey", QImage::Format_Grayscale8, QSize(1000, 800), QColor(128, 128, 128), "image/jpeg", QSize(500, 400)},
        {"grey of 16 bits", QImage::Format_Grayscale16, QSize(640, 1280), QColor(60, 60, 60), "image/jpeg", QSize(250, 500)},
        {"a palette", QImage::Format_Indexed8, QSize(999, 333), QColor(10, 120, 230), "image/jpeg", QSize(500, 166)},
        {"16 bits with alpha", QImage::Format_RGBA64, QSize(700, 700), QColor(200, 100, 50, 128), "image/png", QSize(500, 500)},
        {"small already", QImage::Format_ARGB32, QSize(64, 48), QColor(0, 200, 0), "image/jpeg", QSize(64, 48)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage image(c.size, QImage::Format_ARGB32);
        image.fill(c.colour);
        if (c.format == QImage::Format_Indexed8) {
            image = QImage(c.size, c.format);
            image.setColorTable({c.colour.rgb()});
            image.fill(0);
        } else {
            image = image.convertToFormat(c.format);
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
        const auto picture = orvane::demo::scaledCover(bytes.toStdString());
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->contentType, c.served);
        QImage served;
        ASSERT_TRUE(served.loadFromData(QByteArray::fromStdString(picture->bytes)));
        EXPECT_EQ(served.size(), c.servedSize);
        const QColor middle = served.pixelColor(served.width() / 2, served.height() / 2);
        const QColor expected = image.pixelColor(0, 0); // as the format keeps the colour
        EXPECT_NEAR(middle.red(), expected.red(), 6);
        EXPECT_NEAR(middle.green(), expected.green(), 6);
        EXPECT_NEAR(middle.blue(), expected.blue(), 6);
        EXPECT_NEAR(middle.alpha(), expected.alpha(), 2);
    }
}

TEST(MusicBadInput, CoversOutsideTheBoundsAreRefused)
{
    EXPECT_FALSE(orvane::demo::scaledCover(""));
    EXPECT_FALSE(orvane::demo::scaledCover("GIF89a not a cover we take"));
    EXPECT_FALSE(orvane::demo::scaledCover(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0')));
    // A PNG header claiming 100000 × 100000 pixels is not decoded.
    std::string png = musictest::pictureBytes(Qt::red, QSize(4, 4), "PNG");
    png.replace(16, 8, be32(100000) + be32(100000));
    EXPECT_FALSE(orvane::demo::scaledCover(png));
    const auto small = orvane::demo::scaledCover(musictest::pictureBytes(Qt::red, QSize(40, 30)));
    ASSERT_TRUE(small);
    QSize size;
    musictest::middleColour(small->bytes, &size);
    EXPECT_EQ(size, QSize(40, 30));
}

} // namespace
