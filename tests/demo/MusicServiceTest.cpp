// The substitute service on a music folder made by the test: charts by year as the player's own
// reader sorts them, every format streamed as MP3, covers, addresses from the tags, play counts,
// files that change or go.
#include "DemoServiceFixture.h"
#include "DemoTestSupport.h"
#include "MusicFolderMaker.h"
#include "MusicServiceSupport.h"

#include <QColor>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

extern "C" {
#include <libavcodec/version.h>
}

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using musictest::Kind;
using musictest::Song;

using musictest::eventually;
using musictest::MusicService;

namespace musictest {

// The library every test starts from: two years, a song without tags, a broken file, a text
// file, a link loop and a file reached twice. Each album of several artists names its album artist.
void fill(MusicFolder& folder)
{
    const std::pair<std::string, std::vector<std::string>> byTheBand{"ALBUMARTIST", {"The Band"}};
    Song alpha = musictest::song("2008/a.mp3", Kind::Mp3, "Alpha", "Artist A", "Album 2008", 2008, 2);
    alpha.properties = {byTheBand};
    alpha.cover = QColor(Qt::red);
    alpha.coverSize = QSize(800, 600);
    alpha.buyUrl = "https://shop.example/alpha";
    alpha.pageUrl = "https://video.example/alpha";
    folder.add(alpha);
    Song bravo = musictest::song("2008/b.flac", Kind::Flac, "Bravo", "Artist B", "Album 2008", 2008, 1);
    bravo.properties = {byTheBand};
    folder.add(bravo);
    folder.addFile("2008/cover.jpg", musictest::pictureBytes(Qt::green, QSize(300, 300)));
    Song charlie = musictest::song("2010/c.ogg", Kind::Ogg, "Charlie", "Artist C", "Z Album", 2010, 1);
    charlie.cover = QColor(Qt::blue);
    folder.add(charlie);
    Song delta = musictest::song("2010/d.opus", Kind::Opus, "Delta", "Artist D", "A Album", 2010, 5);
    delta.properties = {{"COMPILATION", {"1"}}};
    folder.add(delta);
    Song echo = musictest::song("2010/e.wav", Kind::Wav, "Echo", "Artist E", "A Album", 2010, 3);
    echo.properties = {{"COMPILATION", {"1"}}};
    folder.add(echo);
    folder.addFile("2010/front.png", musictest::pictureBytes(Qt::yellow, QSize(1200, 1200), "PNG"));
    Song untagged = musictest::song("misc/untagged.wav", Kind::Wav);
    untagged.tagged = false;
    folder.add(untagged);
    folder.addFile("misc/broken.mp3", std::string(5000, '\x5a'));
    folder.addFile("misc/notes.txt", "not music\n");
    fs::create_directory_symlink("..", folder.pathOf("misc/loop"));
    fs::create_symlink("../2008/a.mp3", folder.pathOf("misc/again.mp3"));
}

} // namespace musictest

namespace {


const std::vector<std::string> kCharts{"2010 in your music", "2008 in your music", "Songs without a year"};

TEST(MusicService, ChartsByYearNewestFirstRankedByAlbumAndTrack)
{
    MusicService m;
    m.start();
    EXPECT_EQ(m.chartNames(), kCharts);
    const auto charts = demotest::readChartList(demotest::get(m.base(), "/iphone/playlists/zephrola").body);
    ASSERT_TRUE(charts && charts->size() == 3);
    EXPECT_EQ((*charts)[0]->year(), 2010);
    EXPECT_EQ((*charts)[2]->year(), 0) << "the chart without a year sorts last in the player";

    EXPECT_EQ(m.titles("2010 in your music"), (std::vector<std::string>{"Echo", "Delta", "Charlie"}));
    EXPECT_EQ(m.titles("2008 in your music"), (std::vector<std::string>{"Bravo", "Alpha"}));
    EXPECT_EQ(m.titles("Songs without a year"), std::vector<std::string>{"untagged"}) << "named after its file";
    const auto songs2008 = m.songs("2008 in your music");
    ASSERT_EQ(songs2008.size(), 2);
    EXPECT_EQ(songs2008[0]->weight(), 1);
    EXPECT_EQ(songs2008[1]->weight(), 2);
    EXPECT_EQ(songs2008[1]->artistName(), QStringLiteral("Artist A"));
    EXPECT_EQ(songs2008[1]->albumName(), QStringLiteral("Album 2008"));

    // The index says what it did in one line; the file reached twice counts once, the cover files
    // beside the songs are no skipped files.
    const auto lines = m.log.all();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Indexed 6 songs in 3 albums; skipped 2 files: 1 not music, 1 damaged (see --verbose)"),
              lines.end());
}

// A start given up while its first pass reads the folder (the player's Ctrl+C) fails at the next
// file and leaves an index that a later start can use and finish.
TEST(MusicService, AnAbandonedFirstPassFailsAndLeavesAUsableIndex)
{
    MusicService m;
    std::atomic<bool> abandon{true};
    orvane::demo::Options options;
    m.adjust()(options);
    options.abandon = &abandon;
    std::string error;
    EXPECT_EQ(orvane::demo::DemoService::start(options, &error), nullptr);
    EXPECT_EQ(error, "stopped before the music folders were read");
    EXPECT_TRUE(fs::exists(m.folder.databasePath()));
    EXPECT_FALSE(fs::exists(m.folder.databasePath() + "-journal")) << "no transaction was left open";
    EXPECT_EQ(m.log.countStartingWith("Indexed "), 0);

    m.start();
    EXPECT_EQ(m.chartNames(), kCharts);
}

TEST(MusicService, YearsLimitTheCharts)
{
    MusicService m;
    m.years = std::pair(2009, 2012);
    m.start();
    EXPECT_EQ(m.chartNames(), std::vector<std::string>{"2010 in your music"});
}

TEST(MusicService, EveryFormatStreamsAsMp3WithItsLengthAnnounced)
{
    MusicService m;
    m.start();
    struct Case {
        const char* chart;
        const char* title;
        const char* file;
    };
    const Case cases[] = {{"2008 in your music", "Alpha", "2008/a.mp3"},  {"2008 in your music", "Bravo", "2008/b.flac"},
                          {"2010 in your music", "Charlie", "2010/c.ogg"}, {"2010 in your music", "Delta", "2010/d.opus"},
                          {"2010 in your music", "Echo", "2010/e.wav"},    {"Songs without a year", "untagged", "misc/untagged.wav"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const int id = m.idOf(c.chart, c.title);
        ASSERT_GT(id, 0);
        const auto answer = demotest::get(m.base(), "/media/" + std::to_string(id) + ".mp3");
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.contentType, "audio/mpeg");
        EXPECT_EQ(answer.contentLength, (long long)answer.body.size());
        const auto audio = demotest::decodeMp3(answer.body);
        ASSERT_TRUE(audio.ok);
        EXPECT_EQ(audio.rate, 44100);
        EXPECT_EQ(audio.channels, 2);
        EXPECT_NEAR(audio.seconds(), 2.0, 0.1);
        EXPECT_GT(demotest::spectrumOf(audio).bandShare[2], 0.8) << "the 440 Hz tone, in the 400-1000 Hz band";
        // Too short for the player's start threshold as they are: each goes out behind a tag of padding.
        EXPECT_EQ(answer.body.size(), 64u * 1024);
        if (std::string(c.file).ends_with(".mp3")) {
            // Served as it is, from its first frame: the file's own ID3 tag stays behind.
            std::ifstream in(m.folder.pathOf(c.file), std::ios::binary);
            const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_EQ(file.compare(0, 3, "ID3"), 0);
            const size_t tagSize = 10 + (size_t(file[6]) << 21 | size_t(file[7]) << 14 | size_t(file[8]) << 7 | size_t(file[9]));
            const std::string frames = file.substr(tagSize);
            EXPECT_EQ(answer.body.substr(answer.body.size() - frames.size()), frames);
        }
    }
    EXPECT_EQ(demotest::get(m.base(), "/media/999999.mp3").status, 404);
    EXPECT_NE(demotest::get(m.base(), "/media/..%2F2008%2Fa.mp3.mp3").status, 200) << "files are served by id only";
}

// Each format a collection holds, made by its real encoder and tagged with TagLib: listed with its
// tags and the length of its audio, served as MP3 of that length, its embedded cover shown.
TEST(MusicService, EveryFormatOfACollectionIsListedAndServedAtItsLength)
{
    MusicService m(false);
    struct Case {
        Kind kind;
        const char* file;
        double seconds;
        QColor cover;
    };
    const Case cases[] = {
        {Kind::Aac, "aac.m4a", 5.3, QColor(200, 30, 30)},     {Kind::Alac, "alac.m4a", 4.6, QColor(30, 200, 30)},
        {Kind::Aiff, "pcm.aiff", 6.2, QColor(30, 30, 200)},   {Kind::WavPack, "pack.wv", 5.8, QColor(200, 200, 30)},
        {Kind::Musepack, "muse.mpc", 4.4, QColor(30, 200, 200)}, {Kind::Wma, "win.wma", 5.1, QColor(200, 30, 200)},
        {Kind::Flac, "free.flac", 4.8, QColor(120, 60, 20)},  {Kind::Ogg, "vorbis.ogg", 6.6, QColor(20, 60, 120)},
        {Kind::Opus, "opus.opus", 5.5, QColor(60, 120, 20)},  {Kind::Flac32, "wide.flac", 4.2, QColor(90, 90, 90)},
    };
    // FFmpeg decodes FLAC of 32 bits from version 6 on; before, such a file is skipped, never served
    // as silence.
    const bool wideFlac = LIBAVCODEC_VERSION_MAJOR >= 60;
    int track = 0;
    for (const Case& c : cases) {
        Song song = musictest::song(std::string("2015/") + c.file, c.kind, c.file, std::string("Artist of ") + c.file,
                                    "Formats", 2015, ++track);
        song.seconds = c.seconds;
        song.cover = c.cover;
        song.coverSize = QSize(700, 700);
        m.folder.add(song);
    }
    m.start();
    std::map<std::string, ASongPtr> listed;
    for (const ASongPtr& song : m.songs("2015 in your music")) listed[song->songName().toStdString()] = song;
    const auto played = m.playAll("2015 in your music");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.kind == Kind::Flac32 && !wideFlac) {
            EXPECT_FALSE(listed.count(c.file));
            continue;
        }
        ASSERT_TRUE(listed.count(c.file));
        const ASongPtr& song = listed[c.file];
        EXPECT_EQ(song->artistName().toStdString(), std::string("Artist of ") + c.file);
        EXPECT_EQ(song->albumName(), QStringLiteral("Formats"));
        ASSERT_TRUE(played.count(c.file));
        EXPECT_NEAR(played.at(c.file)->duration(), c.seconds, 0.5) << "announced at the length of its audio";

        const auto answer = m.media(song->songId());
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.contentLength, (long long)answer.body.size());
        const auto audio = demotest::decodeMp3(answer.body);
        ASSERT_TRUE(audio.ok);
        EXPECT_EQ(audio.channels, 2);
        EXPECT_NEAR(audio.seconds(), c.seconds, 0.5);
        std::printf("[ measure  ] %s: %.2f s of audio served as %.3f s of MP3, announced as %d s\n", c.file, c.seconds,
                    audio.seconds(), played.at(c.file)->duration());
        EXPECT_GT(demotest::spectrumOf(audio).bandShare[2], 0.8) << "the 440 Hz tone, in the 400-1000 Hz band";

        const auto cover = demotest::get(m.base(), demotest::pathOf(played.at(c.file)->albumArtURL().toStdString()));
        ASSERT_EQ(cover.status, 200);
        QSize size;
        const QColor middle = musictest::middleColour(cover.body, &size);
        EXPECT_EQ(size, QSize(500, 500));
        EXPECT_NEAR(middle.red(), c.cover.red(), 12);
        EXPECT_NEAR(middle.green(), c.cover.green(), 12);
        EXPECT_NEAR(middle.blue(), c.cover.blue(), 12);
    }
    EXPECT_EQ(m.log.countStartingWith(wideFlac ? "Indexed 10 songs " : "Indexed 9 songs "), 1);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An MPEG-1 Layer III frame of silence at 128 kbit/s whose Info header claims `frames` frames, as
// an encoder writes it before the audio (and does not rewrite when the file is cut).
std::string infoFrameClaiming(uint32_t frames)
{
    std::string frame(417, '\0');
    frame.replace(0, 4, "\xff\xfb\x90\x44", 4);
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    frame.replace(36, 16, "Info" + be32(3) + be32(frames) + be32(frames * 417));
    return frame;
}

// Header claims are not lengths: an Info frame that claims half an hour in front of a fraction of
// a second, and downloads cut short whose headers still give the whole song.
TEST(MusicService, LengthsAreCountedInTheAudioNotTakenFromHeaders)
{
    MusicService m(false);
    const double kWhole = 20.0;
    const std::string source = m.folder.scratch() + "/source.wav";
    std::ofstream(source, std::ios::binary) << musictest::toneWav(kWhole, 44100, 2);
    auto encoded = [&](const char* name, std::vector<std::string> codec) {
        const std::string out = m.folder.scratch() + "/" + name;
        std::vector<std::string> arguments{"-hide_banner", "-loglevel", "error", "-y", "-i", source};
        arguments.insert(arguments.end(), codec.begin(), codec.end());
        arguments.push_back(out);
        musictest::run("ffmpeg", arguments);
        return readFile(out);
    };
    auto cut = [](const std::string& bytes) { return bytes.substr(0, bytes.size() * 3 / 10); };
    const std::string lame = encoded("lame.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
    struct Case {
        const char* file; // also its title, once tagged
        Kind kind;
        std::string bytes;
        double least, most; // seconds the audio holds
        bool tagged = true;
    };
    const Case cases[] = {
        // 1,887 s claimed, 0.3 s there.
        {"claims.mp3", Kind::Mp3, infoFrameClaiming(72236) + musictest::toneMp3(0.3), 0.2, 0.5},
        // An encoder's MP3 with its Info frame, whole (its count is believed) and cut at 30 %.
        {"whole.mp3", Kind::Mp3, lame, 19.5, 20.5},
        {"cut.mp3", Kind::Mp3, cut(lame), 5.5, 6.5},
        // A WAV's tags follow its audio: cut off with it, so it is named after its file.
        {"cut.wav", Kind::Wav, cut(readFile(source)), 5.5, 6.5, false},
        {"cut.flac", Kind::Flac, cut(encoded("whole.flac", {"-c:a", "flac"})), 5.0, 7.0},
        // Its index in front, as a download that can be played while it arrives has it.
        {"cut.m4a", Kind::Aac, cut(encoded("whole.m4a", {"-c:a", "aac", "-movflags", "+faststart"})), 5.0, 7.0},
    };
    for (const Case& c : cases) {
        m.folder.addFile(c.file, c.bytes);
        if (c.tagged) musictest::MusicFolder::retag(m.folder.pathOf(c.file), c.kind, c.file, 2001);
    }
    m.start();
    auto played = m.playAll("2001 in your music");
    played.merge(m.playAll("Songs without a year"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string title = c.tagged ? c.file : fs::path(c.file).stem().string();
        ASSERT_TRUE(played.count(title));
        const ASongPtr& song = played.at(title);
        const auto answer = m.media(song->songId());
        ASSERT_EQ(answer.status, 200);
        const auto audio = demotest::decodeMp3(answer.body);
        ASSERT_TRUE(audio.ok);
        EXPECT_GE(audio.seconds(), c.least);
        EXPECT_LE(audio.seconds(), c.most);
        // Announced in whole seconds, at least one.
        EXPECT_NEAR(song->duration(), std::max(1.0, audio.seconds()), 0.5) << "served " << audio.seconds() << " s";
    }
}

// The player begins a song only past 57,344 bytes and takes a smaller whole answer for an error:
// a short song goes out behind a tag of padding, its audio as it is, and plays whole.
TEST(MusicService, ShortSongsPassThePlayersStartThresholdWhole)
{
    MusicService m(false);
    struct Case {
        Kind kind;
        const char* file;
        double seconds;
        bool padded;
    };
    const Case cases[] = {
        {Kind::Mp3, "tiny.mp3", 0.3, true},   {Kind::Mp3, "short.mp3", 3.0, true}, {Kind::Mp3, "long.mp3", 4.0, false},
        {Kind::Flac, "tiny.flac", 0.4, true}, {Kind::Ogg, "short.ogg", 2.5, true}, {Kind::Wav, "long.wav", 4.5, false},
    };
    for (const Case& c : cases) {
        Song song = musictest::song(c.file, c.kind, c.file, "Artist", "Short Ones", 1999, 1);
        song.seconds = c.seconds;
        m.folder.add(song);
    }
    m.start();
    const auto played = m.playAll("1999 in your music");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(played.count(c.file));
        const auto answer = m.media(played.at(c.file)->songId());
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.contentLength, (long long)answer.body.size());
        EXPECT_GT(answer.body.size(), 57344u);
        EXPECT_EQ(answer.body.compare(0, 3, "ID3") == 0, c.padded) << "a tag only where it is needed";
        const auto audio = demotest::decodeMp3(answer.body);
        ASSERT_TRUE(audio.ok);
        EXPECT_NEAR(audio.seconds(), c.seconds, 0.1) << "the whole song and no more";
    }
}

TEST(MusicService, CoversEmbeddedElseBesideElseDefaultScaledToFit)
{
    MusicService m;
    m.start();
    auto played = m.playAll("2010 in your music");
    for (auto& [title, song] : m.playAll("2008 in your music")) played[title] = song;
    for (auto& [title, song] : m.playAll("Songs without a year")) played[title] = song;
    struct Case {
        const char* title;
        QColor colour; // invalid: the default image
        QSize size;
    };
    const Case cases[] = {
        {"Alpha", Qt::red, QSize(500, 375)},     // embedded 800 × 600, over the folder's cover
        {"Bravo", Qt::green, QSize(300, 300)},   // cover.jpg beside it, small enough already
        {"Charlie", Qt::blue, QSize(500, 333)},  // embedded 600 × 400
        {"Delta", Qt::yellow, QSize(500, 500)},  // front.png beside it, 1200 × 1200
        {"Echo", Qt::yellow, QSize(500, 500)},
        {"untagged", QColor(), QSize()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(played.count(c.title));
        const std::string url = played[c.title]->albumArtURL().toStdString();
        if (!c.colour.isValid()) {
            EXPECT_TRUE(url.ends_with("/images/default_image.gif")) << url;
            continue;
        }
        const auto answer = demotest::get(m.base(), demotest::pathOf(url));
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.contentType, "image/jpeg");
        QSize size;
        const QColor middle = musictest::middleColour(answer.body, &size);
        EXPECT_EQ(size, c.size);
        EXPECT_NEAR(middle.red(), c.colour.red(), 12);
        EXPECT_NEAR(middle.green(), c.colour.green(), 12);
        EXPECT_NEAR(middle.blue(), c.colour.blue(), 12);
    }
    // Buy and video only where the tags have an address.
    EXPECT_EQ(played["Alpha"]->buyURL(), QStringLiteral("https://shop.example/alpha"));
    EXPECT_EQ(played["Alpha"]->songPageURL(), QStringLiteral("https://video.example/alpha"));
    EXPECT_TRUE(played["Bravo"]->buyURL().isEmpty());
    EXPECT_TRUE(played["Bravo"]->songPageURL().isEmpty());
    const auto list = m.songs("2008 in your music");
    EXPECT_EQ(list[1]->buyURL(), QStringLiteral("https://shop.example/alpha"));
    EXPECT_TRUE(list[0]->songPageURL().isEmpty());
}

TEST(MusicService, PlayCountsSurviveARestartAndChangeTheRanking)
{
    MusicService m;
    m.start();
    ASSERT_EQ(m.titles("2008 in your music"), (std::vector<std::string>{"Bravo", "Alpha"}));
    const APlaylistPtr chart = m.chart("2008 in your music");
    const int alpha = m.idOf("2008 in your music", "Alpha");
    // The play answers' own callbacks, as the player reports a song heard to its end.
    bool reported = false;
    for (int i = 0; i < 2 && !reported; ++i) {
        const ASongPtr song = demotest::readPlay(demotest::get(m.base(), demotest::pathOf(chart->playUrl().toStdString())).body);
        ASSERT_TRUE(song);
        if (song->songId() != alpha) continue;
        const std::string url = song->getCallbackForEvent(QStringLiteral("play_finished")).toStdString();
        ASSERT_FALSE(url.empty());
        EXPECT_EQ(demotest::get(m.base(), demotest::pathOf(url) + "?app=Zephrola").status, 200);
        reported = true;
    }
    ASSERT_TRUE(reported);
    EXPECT_EQ(m.titles("2008 in your music"), (std::vector<std::string>{"Alpha", "Bravo"}));

    m.start();
    EXPECT_EQ(m.titles("2008 in your music"), (std::vector<std::string>{"Alpha", "Bravo"}));
    EXPECT_EQ(m.idOf("2008 in your music", "Alpha"), alpha) << "a song keeps its id across starts";
}

TEST(MusicService, AFileThatGoesOrChangesGives404AndIsIndexedAgain)
{
    MusicService m;
    m.start();
    const int bravo = m.idOf("2008 in your music", "Bravo");
    const int alpha = m.idOf("2008 in your music", "Alpha");
    fs::remove(m.folder.pathOf("2008/b.flac"));
    EXPECT_EQ(demotest::get(m.base(), "/media/" + std::to_string(bravo) + ".mp3").status, 404);
    EXPECT_TRUE(eventually([&] { return m.titles("2008 in your music") == std::vector<std::string>{"Alpha"}; }));

    // Grown by a few bytes: not the file that was indexed, until it is read again.
    std::ofstream(m.folder.pathOf("2008/a.mp3"), std::ios::app | std::ios::binary) << std::string(100, '\0');
    EXPECT_EQ(demotest::get(m.base(), "/media/" + std::to_string(alpha) + ".mp3").status, 404);
    EXPECT_TRUE(eventually([&] { return demotest::get(m.base(), "/media/" + std::to_string(alpha) + ".mp3").status == 200; }));
    EXPECT_EQ(m.idOf("2008 in your music", "Alpha"), alpha);
}

TEST(MusicService, ALaterStartServesTheIndexAtOnceAndPicksUpEdits)
{
    MusicService m;
    m.start();
    const int charlie = m.idOf("2010 in your music", "Charlie");
    m.stop();
    musictest::MusicFolder::retag(m.folder.pathOf("2010/c.ogg"), Kind::Ogg, "Charlie Again", 2011);
    m.folder.add(musictest::song("2012/f.mp3", Kind::Mp3, "Foxtrot", "Artist F", "New Album", 2012, 1));

    m.start();
    // Served from the index before the folder is looked at again ...
    ASSERT_FALSE(m.chartNames().empty());
    // ... and brought up to date in the background.
    EXPECT_TRUE(eventually([&] {
        return m.chartNames() == std::vector<std::string>{"2012 in your music", "2011 in your music", "2010 in your music",
                                                           "2008 in your music", "Songs without a year"};
    }));
    EXPECT_EQ(m.titles("2011 in your music"), std::vector<std::string>{"Charlie Again"});
    EXPECT_EQ(m.idOf("2011 in your music", "Charlie Again"), charlie);
    EXPECT_EQ(m.titles("2010 in your music"), (std::vector<std::string>{"Echo", "Delta"}));
}

// The stand-alone service, as a person runs it: the progress line and the summary on standard
// error (not a terminal here: whole lines), the files skipped named with --verbose, the charts
// served on loopback.
TEST(MusicService, TheStandAloneServiceTellsWhatItIndexed)
{
    MusicService m;
    QProcess program;
    const std::string base = demotest::startStandAlone(program, DEMO_SERVICE_EXECUTABLE,
                                                       {"--music", QString::fromStdString(m.folder.path()), "--database",
                                                        QString::fromStdString(m.folder.databasePath()), "--verbose"});
    ASSERT_FALSE(base.empty());
    const auto charts = demotest::readChartList(demotest::get(base, "/iphone/playlists/zephrola").body);
    ASSERT_TRUE(charts);
    EXPECT_EQ(charts->size(), 3);
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0);

    const QString errors = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(errors.contains(QRegularExpression("\nIndexing your music: 7 of 7 files, [0-9,]+ files/s\n"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains("Skipped " + QString::fromStdString(m.folder.pathOf("misc/notes.txt")) + ": not music\n"));
    EXPECT_TRUE(errors.contains("Skipped " + QString::fromStdString(m.folder.pathOf("misc/broken.mp3")) + ": damaged ("));
    EXPECT_TRUE(errors.contains("Indexed 6 songs in 3 albums; skipped 2 files: 1 not music, 1 damaged (see --verbose)\n"))
        << errors.toStdString();
}

} // namespace
