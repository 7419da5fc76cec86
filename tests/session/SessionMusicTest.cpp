// A person's music folder, made by the test, played as year charts: by the real playback screen
// (the newest year's songs to their end, with their titles, ranks and covers) and by the real
// program, which remembers the folder for its next plain start.
#include "SessionFixture.h"

#include "ImageView.h"
#include "Label.h"
#include "MusicFolderMaker.h"
#include "PlaybackScreenOutlets.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// Songs of five seconds: the player takes a song of less than 56 KiB (3.6 s at 128 kbit/s) for an
// error answer.
void fill(musictest::MusicFolder& folder)
{
    musictest::Song first = musictest::song("new/first.mp3", musictest::Kind::Mp3, "First Light", "The Testers", "Newest", 2009, 2);
    first.cover = QColor(Qt::red);
    first.seconds = 5;
    folder.add(first);
    musictest::Song second = musictest::song("new/second.flac", musictest::Kind::Flac, "Second Wind", "The Testers", "Newest", 2009, 1);
    second.seconds = 5;
    folder.add(second);
    folder.addFile("new/folder.jpg", musictest::pictureBytes(Qt::green, QSize(300, 300)));
    folder.add(musictest::song("old/old.ogg", musictest::Kind::Ogg, "Old One", "Others", "Older", 2001, 1));
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

TEST(SessionMusic, PlaysTheNewestYearToTheEndWithTitlesRanksAndCovers)
{
    musictest::MusicFolder folder;
    fill(folder);
    SessionFixture s([&](orvane::demo::Options& o) {
        o.musicFolders = {folder.path()};
        o.musicDatabase = folder.databasePath();
        o.indexProgress = false;
        o.log = [](const std::string&) {};
    });
    bool done = false;
    s.screen()->setExitAfterSongs(2, [&] { done = true; });
    s.start();

    const std::map<QString, std::pair<int, QColor>> expected{{QStringLiteral("Second Wind"), {1, QColor(Qt::green)}},
                                                             {QStringLiteral("First Light"), {2, QColor(Qt::red)}}};
    std::set<QString> heard;
    int lastId = 0;
    for (int song = 0; song < 2; ++song) {
        ASSERT_TRUE(s.waitFor([&] {
            const ASongPtr current = s.screen()->currentSong();
            return current && current->songId() != lastId && s.screen()->currentSong()->currentPlayTime() > 0;
        }));
        const ASongPtr current = s.screen()->currentSong();
        lastId = current->songId();
        SCOPED_TRACE(current->songName().toStdString());
        ASSERT_TRUE(expected.count(current->songName())) << "a song of the newest year";
        const auto& [rank, colour] = expected.at(current->songName());
        const auto& v = s.views();
        EXPECT_EQ(v.fSongTitle->text(), current->songName());
        EXPECT_EQ(v.fSongTitle2->text(), QStringLiteral("The Testers"));
        EXPECT_EQ(v.fRankingLabel->text(), QStringLiteral("#%1").arg(rank));
        const QImage art = v.fAlbumArtImageView->image();
        ASSERT_FALSE(art.isNull());
        EXPECT_TRUE(near(art.pixelColor(art.width() / 2, art.height() / 2), colour))
            << art.pixelColor(art.width() / 2, art.height() / 2).name().toStdString();
        heard.insert(current->songName());
    }
    ASSERT_TRUE(s.waitFor([&] { return done; }, 120000));
    EXPECT_EQ(heard.size(), 2u) << "the shuffle plays no song twice in a round";
    ASSERT_TRUE(s.waitForReports("play_finished", 2));
    for (const auto& report : s.reports("play_finished")) EXPECT_EQ(report.chartId, 10000 + 2009);
}

struct ProgramRun {
    int exitCode = -1;
    QString log;
};

ProgramRun runProgram(const QTemporaryDir& home, const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("TMPDIR", home.path());
    env.insert("ZEPHROLA_SYSLOG", "0");
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(ZEPHROLA_EXECUTABLE),
            QStringList{"--headless", "--audio-output", "null", "--exit-after-songs", "1"} + arguments);
    ProgramRun run;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(10000);
        ADD_FAILURE() << "the program did not end";
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.log = QString::fromUtf8(p.readAll());
    return run;
}

TEST(SessionMusic, TheProgramRemembersItsMusicFolder)
{
    musictest::MusicFolder folder;
    fill(folder);
    QTemporaryDir home;
    const ProgramRun first = runProgram(home, {"--music", QString::fromStdString(folder.path())});
    EXPECT_EQ(first.exitCode, 0) << first.log.toStdString();
    EXPECT_TRUE(first.log.contains("Indexed 3 songs in 2 albums; skipped 0 files")) << first.log.toStdString();
    EXPECT_TRUE(first.log.contains("Getting list of songs for playlist: http://127.0.0.1:")) << first.log.toStdString();
    EXPECT_TRUE(QFile::exists(home.filePath("data/orvane-demo-service/music-index.sqlite")));

    // A plain start plays the same folder, from the index made the first time.
    const ProgramRun again = runProgram(home, {});
    EXPECT_EQ(again.exitCode, 0) << again.log.toStdString();
    EXPECT_TRUE(again.log.contains("/iphone/songs/12009")) << again.log.toStdString();
    EXPECT_FALSE(again.log.contains("Indexing your music")) << "nothing to read again";
}

} // namespace
