// Covers through the player's built-in service, in the player's own process: the player's image
// allocation limit (one value for the whole process) is in force while the service scales the
// covers of a music folder, and the player decodes what it receives under that limit.
#include "AlbumArtDecoding.h"
#include "DemoTestSupport.h"
#include "EmbeddedService.h"
#include "MusicFolderMaker.h"
#include "OrvaneEndpoints.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <gtest/gtest.h>

#include <map>

namespace {

// A picture of one colour as PNG bytes, at 16 bits a channel when `deep`.
std::string png(const QColor& colour, QSize size, bool deep)
{
    QImage image(size, deep ? QImage::Format_RGBX64 : QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(0); // the strongest compression: one colour takes a few hundred kilobytes
    EXPECT_TRUE(writer.write(image));
    return bytes.toStdString();
}

TEST(EmbeddedCovers, CoversOfAnySizeArriveScaledUnderThePlayersOwnLimit)
{
    // The player's limit: the first decode of a picture has set it for the process.
    AlbumArtDecoding::decode(QByteArray());
    ASSERT_EQ(QImageReader::allocationLimit(), AlbumArtDecoding::kAllocationLimitMegabytes);

    musictest::MusicFolder folder;
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(folder.scratch() + "/data"));
    struct Case {
        const char* title;
        std::string cover; // embedded in the song
        QColor colour;
        QSize served;
    };
    const Case cases[] = {
        {"Deep", png(QColor(200, 40, 40), QSize(3000, 3000), true), QColor(200, 40, 40), QSize(500, 500)},
        {"Wide", png(QColor(40, 200, 40), QSize(4500, 4500), false), QColor(40, 200, 40), QSize(500, 500)},
        {"Edge", png(QColor(40, 40, 200), QSize(8192, 1024), false), QColor(40, 40, 200), QSize(500, 62)},
        {"Photo", musictest::pictureBytes(QColor(200, 200, 40), QSize(6000, 4000)), QColor(200, 200, 40), QSize(500, 333)},
    };
    int track = 0;
    for (const Case& c : cases) {
        const std::string file = std::string("covers/") + c.title + ".mp3";
        folder.add(musictest::song(file, musictest::Kind::Mp3, c.title, "Artist", "Covers", 2020, ++track));
        musictest::MusicFolder::embedCover(folder.pathOf(file), c.cover);
    }

    EmbeddedService service;
    ASSERT_TRUE(service.startOnMusic({QString::fromStdString(folder.path())}, std::nullopt, false));
    const std::string base = "http://" + OrvaneEndpoints::apiHost().toStdString();
    const auto charts = demotest::readChartList(demotest::get(base, "/iphone/playlists/zephrola").body);
    ASSERT_TRUE(charts && !charts->isEmpty());
    ASSERT_EQ(charts->front()->name(), QStringLiteral("2020 in your music"));
    std::map<std::string, ASongPtr> played;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const ASongPtr song = demotest::readPlay(demotest::get(base, demotest::pathOf(charts->front()->playUrl().toStdString())).body);
        ASSERT_TRUE(song);
        played[song->songName().toStdString()] = song;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(played.count(c.title));
        const auto answer = demotest::get(base, demotest::pathOf(played[c.title]->albumArtURL().toStdString()));
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.contentType, "image/jpeg");
        // As the player decodes what it receives.
        const QImage art = AlbumArtDecoding::decode(QByteArray::fromStdString(answer.body));
        ASSERT_FALSE(art.isNull());
        EXPECT_EQ(art.size(), c.served);
        const QColor middle = art.pixelColor(art.width() / 2, art.height() / 2);
        EXPECT_NEAR(middle.red(), c.colour.red(), 12);
        EXPECT_NEAR(middle.green(), c.colour.green(), 12);
        EXPECT_NEAR(middle.blue(), c.colour.blue(), 12);
    }
    service.stop();
    qunsetenv("XDG_DATA_HOME");
}

} // namespace
