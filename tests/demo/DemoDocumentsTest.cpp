// The service's documents as the player reads them: three year charts and their songs, a play
// answer with its callbacks, the settings, and the pages and pictures on the web host.
#include "DemoServiceFixture.h"
#include "DemoTestSupport.h"
#include "MSongCallback.h"

#include <QImage>
#include <gtest/gtest.h>

#include <set>

namespace {

class DemoDocuments : public ::testing::Test {
protected:
    DemoServiceFixture demo{[](orvane::demo::Options& o) { o.generatorThreads = 0; }};
    std::string base = demo.baseUrl();
};

TEST_F(DemoDocuments, ChartListGivesThreeYearChartsWithTheirSongs)
{
    const auto answer = demotest::get(base, "/iphone/playlists/zephrola");
    // Listed out of order on purpose, so the player's newest-first sort has work to do.
    EXPECT_LT(answer.body.find("2007 Year"), answer.body.find("2008 Year"));
    const auto charts = demotest::readChartList(answer.body);
    ASSERT_TRUE(charts);
    ASSERT_EQ(charts->size(), 3);
    EXPECT_EQ((*charts)[0]->year(), 2008);
    EXPECT_EQ((*charts)[1]->year(), 2007);
    EXPECT_EQ((*charts)[2]->year(), 1999);

    std::set<qint32> songIds;
    int explicitSongs = 0;
    for (const auto& chart : *charts) {
        SCOPED_TRACE(chart->name().toStdString());
        ASSERT_TRUE(chart->playlistId());
        EXPECT_GT(*chart->playlistId(), 0);
        EXPECT_TRUE(chart->playUrl().startsWith(QString::fromStdString(base + "/")));
        const auto songs = demotest::readSongList(demotest::get(base, demotest::pathOf(chart->songsUrl().toStdString())).body);
        ASSERT_TRUE(songs);
        EXPECT_GE(songs->size(), 12);
        EXPECT_LE(songs->size(), 25);
        for (int i = 0; i < songs->size(); ++i) {
            const ASong& song = *(*songs)[i];
            EXPECT_EQ(song.weight(), i + 1);
            EXPECT_TRUE(songIds.insert(song.songId()).second) << "song id used twice: " << song.songId();
            EXPECT_FALSE(song.songName().isEmpty());
            EXPECT_FALSE(song.artistName().isEmpty());
            EXPECT_FALSE(song.albumName().isEmpty());
            for (const QString& url : {song.buyURL(), song.songPageURL()}) {
                EXPECT_TRUE(url.startsWith(QString::fromStdString(base + "/"))) << url.toStdString();
                EXPECT_EQ(demotest::get(base, demotest::pathOf(url.toStdString())).status, 200) << url.toStdString();
            }
        }
        // The chart's own page is on the web host too.
        const auto page = demotest::get(base, "/charts/" + std::to_string(*chart->playlistId()));
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("<ol>"), std::string::npos);
        // Explicit songs are marked only in the play answers; walk the chart once to count them.
        for (int i = 0; i < songs->size(); ++i) {
            auto played = demotest::readPlay(demotest::get(base, demotest::pathOf(chart->playUrl().toStdString())).body);
            ASSERT_TRUE(played);
            explicitSongs += played->isExplicit();
        }
    }
    EXPECT_GT(explicitSongs, 0);
    EXPECT_LT(explicitSongs, int(songIds.size()));
}

TEST_F(DemoDocuments, PlayAnswerCarriesEverythingToPlayAndReport)
{
    const auto song = demotest::readPlay(demotest::get(base, "/iphone/play/3108").body);
    ASSERT_TRUE(song);
    EXPECT_GT(song->songId(), 0);
    EXPECT_FALSE(song->songName().isEmpty());
    EXPECT_FALSE(song->artistName().isEmpty());
    EXPECT_TRUE(song->songURL().startsWith(QString::fromStdString(base + "/media/")));
    EXPECT_TRUE(song->songURL().endsWith(".mp3"));
    EXPECT_GE(song->duration(), 4);
    EXPECT_LE(song->duration(), 8);
    EXPECT_TRUE(song->explicitFlag() == "Y" || song->explicitFlag() == "N");
    for (const char* event : {"play_started", "play_thirty", "play_finished"}) {
        const QString url = song->getCallbackForEvent(event);
        ASSERT_FALSE(url.isNull()) << event;
        // The player appends "?app=..." to it, so it must not have a query of its own.
        EXPECT_FALSE(url.contains('?'));
        EXPECT_TRUE(url.startsWith(QString::fromStdString(base + "/")));
    }
    EXPECT_EQ(demotest::get(base, demotest::pathOf(song->songFeedbackURL().toStdString())).status, 200);
}

TEST_F(DemoDocuments, SettingsNameTheFriendLinkAndTheAppId)
{
    const auto settings = demotest::readSettings(demotest::get(base, "/iphone/appinfo?appname=Zephrola").body);
    ASSERT_TRUE(settings);
    std::map<QString, QString> byName;
    for (const auto& setting : *settings) byName[setting->name()] = setting->value();
    EXPECT_EQ(byName["tell_a_friend_url"], QString::fromStdString(base + "/"));
    EXPECT_FALSE(byName["app_id"].isEmpty());
    EXPECT_NE(byName["app_id"], "unknown");

    // Another application gets a settings document without settings.
    const auto other = demotest::readSettings(demotest::get(base, "/iphone/appinfo?appname=Other").body);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->isEmpty());
}

TEST_F(DemoDocuments, WebHostServesItsPageAndPictures)
{
    const auto root = demotest::get(base, "/");
    EXPECT_EQ(root.status, 200);
    EXPECT_NE(root.contentType.find("text/html"), std::string::npos);
    EXPECT_NE(root.body.find("2008 Year-End"), std::string::npos);

    const auto gif = demotest::get(base, "/images/default_image.gif");
    EXPECT_EQ(gif.body.substr(0, 6), "GIF89a");
    QImage defaultImage;
    ASSERT_TRUE(defaultImage.loadFromData(QByteArray::fromStdString(gif.body), "GIF"));
    EXPECT_EQ(defaultImage.size(), QSize(32, 32));
    EXPECT_NE(defaultImage.pixel(16, 6), defaultImage.pixel(1, 1)) << "no disc on the grey";

    // Walk a chart: some songs use the default image, the others their own 250 x 250 picture.
    std::set<QRgb> centres;
    int ownArt = 0, defaultArt = 0;
    for (int i = 0; i < 12; ++i) {
        auto song = demotest::readPlay(demotest::get(base, "/iphone/play/3099").body);
        ASSERT_TRUE(song);
        if (song->albumArtURL() == QString::fromStdString(base + "/images/default_image.gif")) {
            ++defaultArt;
            continue;
        }
        ++ownArt;
        const auto png = demotest::get(base, demotest::pathOf(song->albumArtURL().toStdString()));
        QImage art;
        ASSERT_TRUE(art.loadFromData(QByteArray::fromStdString(png.body))) << song->albumArtURL().toStdString();
        EXPECT_EQ(art.size(), QSize(250, 250));
        centres.insert(art.pixel(125, 60));
    }
    EXPECT_GT(defaultArt, 0);
    EXPECT_GT(ownArt, 0);
    EXPECT_GT(int(centres.size()), ownArt / 2) << "the pictures look alike";
}

TEST_F(DemoDocuments, OnlyItsOwnCatalogueIsReachable)
{
    for (const char* path : {"/media/999999.mp3", "/art/1.png", "/iphone/play/1", "/iphone/songs/99", "/charts/5",
                             "/media/../../etc/passwd", "/media/%2e%2e%2fetc%2fpasswd.mp3", "/art/4101.png/../../x",
                             "/nothing"}) {
        const auto answer = demotest::get(base, path);
        EXPECT_EQ(answer.status, 404) << path;
        EXPECT_EQ(answer.body.find("root:"), std::string::npos) << path;
    }
}

} // namespace
