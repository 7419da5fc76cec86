// A person's music folder, made by the test, played as year charts: by the real playback screen
// (the newest year's songs to their end, with their titles, ranks and covers) and by the real
// program, which remembers the folder for its next plain start.
#include "SessionFixture.h"

#include "AOrvaneWebServicesThreadManager.h"
#include "EmbeddedService.h"
#include "ImageView.h"
#include "Label.h"
#include "MusicFolderMaker.h"
#include "OrvaneEndpoints.h"
#include "PlaybackScreenOutlets.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace {

// Songs of five seconds, long enough to see their titles, ranks and covers while they play.
void fill(musictest::MusicFolder& folder)
{
    // Two covers compete in the folder "new": this song carries a red one of its own, while
    // folder.jpg beside it is green. The first test expects red here, so a song's own cover has to
    // win over the folder's picture.
    musictest::Song first = musictest::song("new/first.mp3", musictest::Kind::Mp3, "First Light", "The Testers", "Newest", 2009, 2);
    first.cover = QColor(Qt::red);
    first.seconds = 5;
    folder.add(first);
    // No cover is set on this song, so it has to show the green folder.jpg. Its last argument, 1,
    // is expected back as the rank "#1", just as the 2 above becomes "#2".
    musictest::Song second = musictest::song("new/second.flac", musictest::Kind::Flac, "Second Wind", "The Testers", "Newest", 2009, 1);
    second.seconds = 5;
    folder.add(second);
    folder.addFile("new/folder.jpg", musictest::pictureBytes(Qt::green, QSize(300, 300)));
    // A song of an older year, which must stay out of the newest year's chart. It also brings the
    // folder to the 3 songs in 2 albums that the program test looks for in the log.
    folder.add(musictest::song("old/old.ogg", musictest::Kind::Ogg, "Old One", "Others", "Older", 2001, 1));
}

// Compares channel by channel with a tolerance, since lossy pictures and scaling can shift a
// colour. A difference of 39 passes and one of 40 does not: against a green channel of 255, 216 is
// near and 215 is not.
bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

TEST(SessionMusic, PlaysTheNewestYearToTheEndWithTitlesRanksAndCovers)
{
    musictest::MusicFolder folder;
    fill(folder);
    // The fixture is declared after the folder and so is destroyed before it; the service that
    // reads the files does not outlive the folder object.
    SessionFixture s([&](orvane::demo::Options& o) {
        o.musicFolders = {folder.path()};
        o.musicDatabase = folder.databasePath();
        o.indexProgress = false;
        o.log = [](const std::string&) {};
    });
    bool done = false;
    s.screen()->setExitAfterSongs(2, [&] { done = true; });
    s.start();

    // Keyed by title because the play order is shuffled. "Old One" is left out on purpose: hearing
    // it fails the lookup in the loop.
    const std::map<QString, std::pair<int, QColor>> expected{{QStringLiteral("Second Wind"), {1, QColor(Qt::green)}},
                                                             {QStringLiteral("First Light"), {2, QColor(Qt::red)}}};
    std::set<QString> heard;
    // The loop notices a new song by its id differing from this one, so the first song must have
    // an id other than 0.
    int lastId = 0;
    for (int song = 0; song < 2; ++song) {
        ASSERT_TRUE(s.waitFor([&] {
            const ASongPtr current = s.screen()->currentSong();
            return current && current->songId() != lastId && s.screen()->currentSong()->currentPlayTime() > 0;
        }));
        const ASongPtr current = s.screen()->currentSong();
        lastId = current->songId();
        SCOPED_TRACE(current->songName().toStdString());
        // Has to be fatal, because at() on the next line throws for a title that is not in the
        // map.
        ASSERT_TRUE(expected.count(current->songName())) << "a song of the newest year";
        const auto& [rank, colour] = expected.at(current->songName());
        const auto& v = s.views();
        EXPECT_EQ(v.fSongTitle->text(), current->songName());
        EXPECT_EQ(v.fSongTitle2->text(), QStringLiteral("The Testers"));
        EXPECT_EQ(v.fRankingLabel->text(), QStringLiteral("#%1").arg(rank));
        // The middle pixel stands for the whole cover, which works because the test's covers are
        // of one plain colour.
        const QImage art = v.fAlbumArtImageView->image();
        ASSERT_FALSE(art.isNull());
        EXPECT_TRUE(near(art.pixelColor(art.width() / 2, art.height() / 2), colour))
            << art.pixelColor(art.width() / 2, art.height() / 2).name().toStdString();
        heard.insert(current->songName());
    }
    // The loop ends while the second song is still playing, so its end is waited for here.
    ASSERT_TRUE(s.waitFor([&] { return done; }, 120000));
    EXPECT_EQ(heard.size(), 2u) << "the shuffle plays no song twice in a round";
    ASSERT_TRUE(s.waitForReports("play_finished", 2));
    // A year chart's id is 10000 plus the year, here 12009, the same number the program test finds
    // in the songs address.
    for (const auto& report : s.reports("play_finished")) EXPECT_EQ(report.chartId, 10000 + 2009);
}

// Holds the first pass of the index after a given number of its batches until opened.
class PassGate {
public:
    // The number of batches must be at least 1: calls are counted from 1, so a gate made with 0
    // would hold nothing.
    explicit PassGate(int batches) : fBatches(batches) {}
    void afterBatch()
    {
        std::unique_lock lock(fMutex);
        // Exactly one call is held. With 3 batches, calls 1 and 2 return here, call 3 goes on to
        // wait, and call 4 and later ones return here again.
        if (++fSeen != fBatches) return;
        fHeld = true;
        fChanged.notify_all();
        // Bounded, so that a failed test still ends.
        fChanged.wait_for(lock, std::chrono::seconds(120), [&] { return fOpen; });
        // Reached by opening or by the time-out, so held() is true just while a batch is really
        // blocked. The wait gives up the mutex meanwhile, which lets held() and open() get in from
        // the test's thread.
        fHeld = false;
    }
    bool held()
    {
        std::lock_guard lock(fMutex);
        return fHeld;
    }
    void open()
    {
        std::lock_guard lock(fMutex);
        // Stays set once set. Opening twice does no harm, and opening before the chosen batch
        // makes its wait return at once.
        fOpen = true;
        fChanged.notify_all();
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    const int fBatches;
    // This count and the two flags below are shared between the indexing thread and the test, so
    // they are touched only with fMutex held.
    int fSeen = 0;
    bool fHeld = false, fOpen = false;
};

// Asks the service again at each call, so the same chart object can give a larger count later,
// once more files have been read.
int songsInChart(const APlaylistPtr& chart)
{
    return int(AOrvaneWebServicesThreadManager::sharedInstance()->getPlaylistSongs(chart->songsUrl()).size());
}

// A first start on a folder of thousands of songs: the window and the waiting panel's count come
// at once, the first song plays while the pass is still held half-way, and charts asked for later
// hold more songs.
TEST(SessionMusic, AFirstStartPlaysWhileTheFolderIsStillRead)
{
    constexpr int kFiles = 2000;
    musictest::MusicFolder folder;
    {
        const std::string body = musictest::toneMp3(4.0); // over the player's 56 KiB
        for (int i = 0; i < kFiles; ++i) {
            // Spreads the files over 20 artists, 200 albums and the years 1990 to 1999, 200 songs
            // a year. File 1234 becomes "Song 1234" by "Artist 12" on "Album 123", year 1994,
            // track 5, stored as a61/1234.mp3. The path given here is empty because just the tags
            // are used; addFile below gets the real one.
            const musictest::Song tags = musictest::song("", musictest::Kind::Mp3, "Song " + std::to_string(i),
                                                         "Artist " + std::to_string(i / 100), "Album " + std::to_string(i / 10),
                                                         1990 + i % 10, i % 10 + 1);
            folder.addFile("a" + std::to_string(i / 20) + "/" + std::to_string(i) + ".mp3", musictest::taggedMp3(body, tags));
        }
    }
    PassGate gate(3); // 8 + 16 + 32 files read
    // A failed ASSERT leaves the test early. Without this the pass would then stay held until the
    // gate's own 120-second limit.
    struct OpenAtEnd {
        PassGate& gate;
        ~OpenAtEnd() { gate.open(); }
    };
    SessionFixture s([&](orvane::demo::Options& o) {
        o.musicFolders = {folder.path()};
        o.musicDatabase = folder.databasePath();
        o.indexProgress = false;
        // The gate blocks the thread that runs the pass. That must not be the test's own thread,
        // which has to go on, look at the screen and open the gate.
        o.indexInBackground = true;
        o.afterFirstIndexBatch = [&gate] { gate.afterBatch(); };
        o.log = [](const std::string&) {};
    });
    // Declared after the fixture so that it is destroyed first: the gate opens, then the fixture
    // is torn down, and the gate itself goes last.
    OpenAtEnd openAtEnd{gate};
    // No exit is expected in this test; the value must still be -1 at the end, which shows that
    // the exit function was not called with a status.
    int exitStatus = -1;
    s.delegate()->setExit([&](int status) { exitStatus = status; });
    orvane::demo::DemoService& service = s.service().service();
    s.start();
    EmbeddedService::followFirstPass([&service] { return service.musicIndex(); }, s.screen(), *s.delegate(), {});

    ASSERT_TRUE(s.window()->isVisible()) << "the window does not wait for the index";
    const auto& v = s.views();
    // Numbers may carry thousands separators, as in "56 of 2,000", so the commas are allowed here
    // and removed before toInt(), which would otherwise fail and give 0.
    const QRegularExpression line(QStringLiteral("^Indexing your music: ([0-9,]+) of ([0-9,]+) files$"));
    QRegularExpressionMatch counted;
    ASSERT_TRUE(s.waitFor([&] {
        counted = line.match(v.fActivityText->text());
        return counted.hasMatch() && v.fActivityText->isVisibleTo(s.window());
    })) << v.fActivityText->text().toStdString();
    EXPECT_LT(counted.captured(1).remove(',').toInt(), kFiles);
    EXPECT_LE(counted.captured(2).remove(',').toInt(), kFiles);
    EXPECT_TRUE(v.fActivityView->parentWidget()) << "on the waiting panel";

    ASSERT_TRUE(s.waitFor([&] { return gate.held(); }));
    ASSERT_TRUE(s.waitUntilListening()) << "the first song plays while the pass is held";
    // Checked again after the song started: had the gate timed out during that wait, the song
    // might have started with the pass running on, and the test would prove nothing.
    ASSERT_TRUE(gate.held());
    EXPECT_TRUE(service.musicIndex()->firstPass);
    const APlaylistPtr playing = s.screen()->playlist();
    ASSERT_TRUE(playing);
    const QList<APlaylistPtr> chartsThen = AOrvaneWebServicesThreadManager::sharedInstance()->getPlaylist(OrvaneEndpoints::chartListUrl());
    ASSERT_FALSE(chartsThen.isEmpty());
    // The player asked for the charts after one, two or three batches: the newest year read by
    // then plays, and the service still lists it.
    ASSERT_FALSE(s.screen()->topYearPlaylists().isEmpty());
    EXPECT_EQ(s.screen()->topYearPlaylists().first()->name(), playing->name()) << "the newest year read so far plays";
    EXPECT_TRUE(std::any_of(chartsThen.begin(), chartsThen.end(), [&](const APlaylistPtr& c) { return c->name() == playing->name(); }));
    // Chart names begin with a four-digit year, as in "1999 in your music", so comparing them as
    // text orders them by year.
    EXPECT_GE(chartsThen.first()->name(), playing->name()) << "no newer year than the one the list now starts with";
    const int songsThen = songsInChart(playing);
    EXPECT_GT(songsThen, 0);
    // A chart cannot hold more songs than the files read so far, 56 at the third batch.
    EXPECT_LE(songsThen, 8 + 16 + 32);

    gate.open();
    // The index is fetched anew at each poll instead of being kept from before, so the change of
    // firstPass is seen.
    ASSERT_TRUE(s.waitFor([&] { return !service.musicIndex()->firstPass; }, 120000));
    EXPECT_GT(songsInChart(playing), songsThen) << "the chart grew as the pass went on";
    const QList<APlaylistPtr> chartsNow = AOrvaneWebServicesThreadManager::sharedInstance()->getPlaylist(OrvaneEndpoints::chartListUrl());
    // One chart for each of the ten years, the newest first: 1990 + 9 = 1999.
    ASSERT_EQ(chartsNow.size(), 10);
    EXPECT_EQ(chartsNow.first()->name(), QStringLiteral("1999 in your music"));
    EXPECT_EQ(service.musicIndex()->songs, kFiles);
    ASSERT_TRUE(s.waitFor([&] { return v.fActivityText->text().isEmpty(); })) << "the count goes with the pass";
    EXPECT_EQ(exitStatus, -1);
}

// Songs of a second or so, whose MP3 alone is under the player's 56 KiB start threshold: each is
// played whole, one after the other, with no "Playback Error".
TEST(SessionMusic, ShortSongsPlayWholeOneAfterTheOther)
{
    musictest::MusicFolder folder;
    musictest::Song tiny = musictest::song("short/tiny.mp3", musictest::Kind::Mp3, "Tiny", "The Testers", "Short", 2009, 1);
    tiny.seconds = 0.8;
    folder.add(tiny);
    musictest::Song brief = musictest::song("short/brief.flac", musictest::Kind::Flac, "Brief", "The Testers", "Short", 2009, 2);
    brief.seconds = 1.5;
    folder.add(brief);
    SessionFixture s([&](orvane::demo::Options& o) {
        o.musicFolders = {folder.path()};
        o.musicDatabase = folder.databasePath();
        o.indexProgress = false;
        o.log = [](const std::string&) {};
    });
    bool done = false;
    s.screen()->setExitAfterSongs(2, [&] { done = true; });
    s.start();
    // Also stops at an alert, so that a playback error shows up at once and not after the full two
    // minutes.
    ASSERT_TRUE(s.waitFor([&] { return done || SessionFixture::shownAlert(); }, 120000));
    EXPECT_FALSE(SessionFixture::shownAlert());
    ASSERT_TRUE(done);
    ASSERT_TRUE(s.waitForReports("play_finished", 2));
    // A set, so that two reports for the same song count once and fail the check below.
    std::set<int> finished;
    for (const auto& report : s.reports("play_finished")) finished.insert(report.songId);
    EXPECT_EQ(finished.size(), 2u) << "each song heard to its end";
}

// An exit code of -1 stands for a run that did not end normally, which keeps it apart from the 0
// and 2 the tests expect.
struct ProgramRun {
    int exitCode = -1;
    QString log;
};

// Runs the real program headless until one song has ended, with its output and errors in one log.
// Settings and index live under the given home: two runs sharing it act as a first and a later
// start, while a new one gives a fresh start.
ProgramRun runProgram(const QTemporaryDir& home, const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points every per-user folder into the temporary home, so that the run neither reads nor
    // changes the settings of the person running the tests.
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
        // Waits once more after the kill, so that the process has really ended before its exit
        // status and output are read.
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
    // The picture folder.jpg counts neither as a song nor as a skipped file.
    EXPECT_TRUE(first.log.contains("Indexed 3 songs in 2 albums; skipped 0 files")) << first.log.toStdString();
    EXPECT_TRUE(first.log.contains("Getting list of songs for playlist: http://127.0.0.1:")) << first.log.toStdString();
    EXPECT_TRUE(QFile::exists(home.filePath("data/orvane-demo-service/music-index.sqlite")));

    // A plain start plays the same folder, from the index made the first time.
    const ProgramRun again = runProgram(home, {});
    EXPECT_EQ(again.exitCode, 0) << again.log.toStdString();
    // Chart 12009 is 10000 + 2009, the newest year of the folder given to the first run, though
    // this run was given no folder.
    EXPECT_TRUE(again.log.contains("/iphone/songs/12009")) << again.log.toStdString();
    EXPECT_FALSE(again.log.contains("Indexing your music")) << "nothing to read again";
}

// A --music folder that gives no song ends the program with status 2 and one line naming it; the
// folders remembered before stay as they were. What is plain at a glance ends it before any
// window; a folder whose files only look like music ends it when its first pass found nothing.
TEST(SessionMusic, AFolderWithoutMusicEndsTheStartAndIsNotRemembered)
{
    musictest::MusicFolder scratch;
    const QString base = QString::fromStdString(scratch.path());
    QDir(base).mkpath(QStringLiteral("empty"));
    scratch.addFile("papers/notes.txt", "not music\n");
    scratch.addFile("papers/scan.jpg", musictest::pictureBytes(Qt::blue, QSize(8, 8)));
    scratch.addFile("papers/deeper/more.pdf", "%PDF-1.4\n");
    scratch.addFile("fakes/a.mp3", std::string(70000, 'x'));
    // Begins with the real FLAC marker, so neither the name nor the first four bytes give it away;
    // it has to be read to be found out.
    scratch.addFile("fakes/b.flac", "fLaC but not really");
    scratch.addFile("plain-file", "a file, not a folder\n");
    struct Case {
        const char* name;
        QString folder;
        QString line;
        // Tells the two ways of failing apart: true when a look at the folder is enough, false
        // when the first pass must run to find nothing.
        bool beforeAnyWindow;
    };
    const Case cases[] = {
        {"missing", base + "/missing", "zephrola: the music folder " + base + "/missing does not exist", true},
        {"a file", base + "/plain-file", "zephrola: " + base + "/plain-file is not a folder", true},
        {"empty", base + "/empty", "zephrola: no music in " + base + "/empty", true},
        {"no music files", base + "/papers", "zephrola: no music in " + base + "/papers", true},
        {"music names, no music", base + "/fakes", "zephrola: no music in " + base + "/fakes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        // Must lie under the "config" folder that runProgram hands to the program, or the program
        // would not see the earlier setting.
        const QString settingsFile = home.filePath("config/Orvane/Zephrola.conf");
        {
            // The inner scope matters: QSettings writes its changes out when destroyed, so the
            // file is complete before the program starts.
            QSettings earlier(settingsFile, QSettings::IniFormat);
            earlier.setValue("music/folders", QStringList{"/earlier/music"});
        }
        const ProgramRun run = runProgram(home, {"--music", c.folder});
        EXPECT_EQ(run.exitCode, 2) << run.log.toStdString();
        const QStringList lines = run.log.split('\n').filter(QRegularExpression("^zephrola: "));
        // Compares the whole list, so a second "zephrola: " line fails as surely as a missing or
        // different one.
        EXPECT_EQ(lines, QStringList{c.line}) << run.log.toStdString();
        // The device line in the log serves as the sign that the start got past the early checks;
        // of the five cases, just "fakes" should show it.
        EXPECT_EQ(run.log.contains("Your Current Device"), !c.beforeAnyWindow) << run.log.toStdString();
        EXPECT_EQ(QSettings(settingsFile, QSettings::IniFormat).value("music/folders").toStringList(),
                  QStringList{"/earlier/music"});
    }
}

} // namespace
