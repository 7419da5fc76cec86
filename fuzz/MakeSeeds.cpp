// Writes the seed corpora from the tests' own material: the service documents and the hostile
// XML bodies, MP3 fixtures encoded as the audio tests encode them, and small pictures.
//   fuzz_make_seeds DIR   ->  DIR/documents, DIR/mp3, DIR/album_art
#include "Mp3Fixtures.h"
#include "ServiceAnswers.h"
#include "XmlDocuments.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QStringEncoder>

#include <cstdio>

namespace {

bool put(const QString& dir, const QString& name, const QByteArray& bytes)
{
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + name);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray picture(int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(20, 120, 160, 200));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return buffer.data();
}

// Qt writes no GIF; this is a 2x2 GIF89a with a global colour table, built by hand.
QByteArray smallGif()
{
    static const unsigned char gif[] = {
        'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0,          // screen 2x2, 2-colour table
        0, 0, 0, 0xFF, 0xFF, 0xFF,                                    // black, white
        0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0,                              // one 2x2 frame
        2, 2, 0x44, 0x01, 0,                                          // LZW min size 2, data
        0x3B};
    return QByteArray(reinterpret_cast<const char*>(gif), sizeof gif);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds DIR\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    bool ok = true;

    const QString documents = root + QStringLiteral("/documents");
    const std::pair<const char*, std::string> texts[] = {
        {"chart_list.xml", docs::kChartList},
        {"song_list.xml", docs::kSongList},
        {"play.xml", docs::kPlayDocument},
        {"play_without_url.xml", docs::kPlayDocumentWithoutSongUrl},
        {"play_without_song.xml", docs::kPlayDocumentWithoutSong},
        {"settings.xml", docs::kSettings},
        {"settings_empty.xml", docs::kEmptySettings},
        {"not_found.html", docs::kNotFoundPage},
        {"truncated_chart_list.xml", docs::kTruncatedChartList},
    };
    for (const auto& [name, text] : texts) ok &= put(documents, QString::fromLatin1(name), QByteArray::fromStdString(text));
    ok &= put(documents, QStringLiteral("billion_laughs.xml"), xmldocs::billionLaughs());
    ok &= put(documents, QStringLiteral("quadratic_blowup.xml"), xmldocs::quadraticBlowup());
    ok &= put(documents, QStringLiteral("chart_list_200.xml"), xmldocs::hugeChartList(200));
    // The reader decodes UTF-16 by its byte-order mark; entities must be counted in it too.
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    ok &= put(documents, QStringLiteral("utf16_entity.xml"),
              utf16(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE playlists "
                                   "[<!ENTITY y \"2008\">]><playlists><playlist><name>&y; Top Songs</name>"
                                   "</playlist></playlists>")));

    const QString mp3 = root + QStringLiteral("/mp3");
    const std::pair<const char*, mp3fixtures::Tone> tones[] = {
        {"mpeg1_stereo.mp3", {44100, 2, 440, 0.5, 128}},
        {"mpeg1_mono.mp3", {44100, 1, 1000, 0.5, 64}},
        {"mpeg2_stereo.mp3", {22050, 2, 440, 0.5, 64}},
        {"vbr_xing.mp3", {44100, 2, 440, 0.5, 128, true}},
        {"id3_tagged.mp3", {44100, 2, 440, 0.5, 128, false, 3000}},
        {"free_format.mp3", {44100, 2, 440, 0.5, 160, false, 0, 0.5, true}},
        {"free_format_mpeg2.mp3", {22050, 1, 440, 0.5, 24, false, 0, 0.5, true}},
    };
    for (const auto& [name, tone] : tones) ok &= put(mp3, QString::fromLatin1(name), mp3fixtures::encodeTone(tone));

    const QString art = root + QStringLiteral("/album_art");
    ok &= put(art, QStringLiteral("art.png"), picture(40, 30, "PNG"));
    ok &= put(art, QStringLiteral("art.jpg"), picture(16, 12, "JPEG"));
    ok &= put(art, QStringLiteral("art.gif"), smallGif());
    return ok ? 0 : 1;
}
