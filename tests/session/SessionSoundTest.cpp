// Sessions heard through the sound server: the private PulseAudio's null sink, recorded from its
// monitor. One song played to its end, the server's list of streams naming it after the
// application and the song; and the real program playing three songs in seamless mode, each heard
// whole, sample for sample, and the next one right after it.
#include "SessionFixture.h"

#include "MOrvaneFeedbackManager.h"
#include "Mp3Reference.h"
#include "SpinUntil.h"

#include "../audio/SoundServer.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

// The media name of the stream whose application is "Zephrola", from `pactl list sink-inputs`.
QString ourMediaName()
{
    QProcess p;
    p.start("pactl", {"list", "sink-inputs"});
    if (!p.waitForFinished(5000)) return {};
    bool ours = false;
    QString media;
    static const QRegularExpression property(QStringLiteral("^\\s+([a-z.]+) = \"(.*)\"$"));
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        if (line.startsWith(QStringLiteral("Sink Input #"))) {
            if (ours) return media;
            ours = false;
            media.clear();
        }
        const QRegularExpressionMatch m = property.match(line);
        if (!m.hasMatch()) continue;
        if (m.captured(1) == QLatin1String("application.name")) ours = m.captured(2) == QLatin1String("Zephrola");
        if (m.captured(1) == QLatin1String("media.name")) media = m.captured(2);
    }
    return ours ? media : QString();
}

// Recordings and decodes of two channels: frame f is samples 2f and 2f + 1.
size_t framesOf(const std::vector<short>& samples) { return samples.size() / 2; }

constexpr long kNotFound = std::numeric_limits<long>::min();

// The first frame of `rec`, at or after `from`, where `count` frames of `ref` from `refFrom` occur
// sample for sample, or kNotFound.
long findFrames(const std::vector<short>& rec, size_t from, const std::vector<short>& ref, size_t refFrom, size_t count)
{
    const auto want = ref.begin() + long(2 * refFrom);
    for (size_t f = from; f + count <= framesOf(rec); ++f)
        if (std::equal(want, want + long(2 * count), rec.begin() + long(2 * f))) return long(f);
    return kNotFound;
}

// The first frame of `ref` that `rec` does not hold from frame `at` on; all of ref's frames when it
// holds them all.
size_t firstDifference(const std::vector<short>& rec, size_t at, const std::vector<short>& ref)
{
    const size_t n = std::min(framesOf(ref), framesOf(rec) - std::min(at, framesOf(rec)));
    for (size_t f = 0; f < n; ++f)
        if (rec[2 * (at + f)] != ref[2 * f] || rec[2 * (at + f) + 1] != ref[2 * f + 1]) return f;
    return n;
}

// The longest run of frames whose both channels stay within +-8, between the first and the last
// frame that does not: what a listener hears as silence, the songs' own quiet moments included.
size_t longestSilentRun(const std::vector<short>& rec)
{
    const auto silent = [&](size_t f) { return std::abs(int(rec[2 * f])) <= 8 && std::abs(int(rec[2 * f + 1])) <= 8; };
    size_t first = 0, last = framesOf(rec);
    while (first < last && silent(first)) ++first;
    while (last > first && silent(last - 1)) --last;
    size_t longest = 0, run = 0;
    for (size_t f = first; f < last; ++f) {
        run = silent(f) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

double msOf(long frames) { return 1000.0 * double(frames) / kRate; }

} // namespace

TEST(SessionSound, ASongIsHeardWholeThroughTheSoundServer)
{
    if (!soundServerReachable()) GTEST_SKIP() << kNoSoundServer;
    const QString sink = qEnvironmentVariable("ZEPHROLA_PULSE_SINK", QStringLiteral("zephrola_null"));
    MonitorRecording recording(sink, kRate);
    ASSERT_TRUE(recording.started());

    SessionFixture s;
    bool done = false;
    s.screen()->setExitAfterSongs(1, [&] { done = true; });
    s.start();
    // While it plays, the mixer names the stream after the song.
    QString named, expected;
    s.waitFor([&] {
        const ASongPtr playing = s.screen()->currentSong();
        if (done) return true;
        if (!playing) return false;
        expected = playing->songName() + QStringLiteral(" – ") + playing->artistName();
        named = ourMediaName();
        return named == expected;
    }, 60000);
    EXPECT_EQ(named.toStdString(), expected.toStdString());
    ASSERT_TRUE(s.waitFor([&] { return done; }, 90000));
    const ASongPtr song = s.screen()->currentSong();
    ASSERT_TRUE(song);
    const std::vector<short> samples = recording.stop();

    // The stretch that carries sound, in 50 ms windows above a quiet floor.
    constexpr int kWindow = kRate / 20;
    int first = -1, last = -1;
    for (size_t w = 0; w + kWindow <= samples.size(); w += kWindow) {
        double energy = 0;
        for (size_t i = w; i < w + kWindow; ++i) energy += double(samples[i]) * samples[i];
        if (std::sqrt(energy / kWindow) > 300) {
            if (first < 0) first = int(w);
            last = int(w + kWindow);
        }
    }
    ASSERT_GE(first, 0) << "nothing was heard";
    const double heardSeconds = double(last - first) / kRate;
    EXPECT_NEAR(heardSeconds, song->duration(), 1.0) << "heard " << heardSeconds << " s of a " << song->duration() << " s song";
    // The report goes out from the reporter's own thread after the song's end: it is waited for.
    EXPECT_TRUE(MOrvaneFeedbackManager::sharedInstance()->waitForReports(10000));
    EXPECT_EQ(s.reports("play_finished").size(), 1u);
    EXPECT_TRUE(s.temporaryFiles().isEmpty());
}

// The whole seamless path as a listener meets it: the real program, three songs of the built-in
// service, the sound server. Each song is found in the recording sample for sample, whole; what
// lies between the end of one and the start of the next is silence the player added, and it must
// stay under what a listener would take for a pause. The songs' own quiet beginnings and ends are
// part of their samples, so they do not count. The service hears each song start once and finish
// once, the finish of one before the start of the next.
TEST(SessionSound, ThreeSongsInSeamlessModeFollowOneAnotherWithoutAPause)
{
    if (!soundServerReachable()) GTEST_SKIP() << kNoSoundServer;
    constexpr int kSongs = 3;
    constexpr long kLongestPause = kRate / 10; // 100 ms
    const QString sink = qEnvironmentVariable("ZEPHROLA_PULSE_SINK", QStringLiteral("zephrola_null"));
    DemoServiceFixture service;
    MonitorRecording recording(sink, kRate, QProcessEnvironment::systemEnvironment(), 2);
    ASSERT_TRUE(recording.started());
    SinkKeptAwake awake(sink, 2);
    ASSERT_TRUE(awake.started());
    ASSERT_TRUE(spinUntil([&] { return recording.samplesSoFar() > 0; }, 10000)) << "the sink's silence is not recorded";

    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("TMPDIR", home.path());
    env.insert("ZEPHROLA_SYSLOG", "0");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zephrola-no-session-bus");
    QProcess player;
    player.setProcessEnvironment(env);
    player.setProcessChannelMode(QProcess::MergedChannels);
    const QString host = QString::fromStdString(service.baseUrl()).mid(int(strlen("http://")));
    player.start(QStringLiteral(ZEPHROLA_EXECUTABLE),
                 {"--headless", "--audio-output", "auto", "--api-host", host, "--seamless", "--no-notifications",
                  "--exit-after-songs", QString::number(kSongs)});
    ASSERT_TRUE(player.waitForStarted(30000));
    // The recording is read while the event loop runs, so the program is waited for in it.
    const bool ended = spinUntil([&] { return player.state() == QProcess::NotRunning; }, 180000);
    if (!ended) {
        player.kill();
        player.waitForFinished(10000);
    }
    const std::string output = QString::fromUtf8(player.readAll()).toStdString();
    ASSERT_TRUE(ended) << "the program did not end\n" << output;
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), 0) << output;
    // The program ends once its last sample has been heard; what the monitor took meanwhile is
    // still on its way to the recording.
    const qint64 recorded = recording.samplesSoFar();
    spinUntil([&] { return recording.samplesSoFar() >= recorded + 2 * kRate / 4; }, 5000);
    const std::vector<short> rec = recording.stop();

    // The service's events in the order they reached it, each song named by its place in the
    // session (the play answer that handed out its callbacks).
    std::map<long long, int> placeOfPlay;
    std::vector<int> songIds;
    std::vector<std::string> events;
    for (const auto& r : service.service().reports()) {
        if (r.kind != "event") continue;
        if (!placeOfPlay.count(r.play)) {
            placeOfPlay[r.play] = int(placeOfPlay.size()) + 1;
            songIds.push_back(r.songId);
        }
        events.push_back(r.name + " " + std::to_string(placeOfPlay[r.play]));
    }
    std::vector<std::string> expected;
    for (int n = 1; n <= kSongs; ++n)
        for (const char* name : {"play_started", "play_finished"}) expected.push_back(name + (" " + std::to_string(n)));
    EXPECT_EQ(events, expected) << output;
    ASSERT_EQ(songIds.size(), size_t(kSongs));

    // Each song as libmpg123 decodes the bytes the service sends, its encoder delay and padding cut.
    std::vector<mp3reference::Decoded> songs;
    httplib::Client client(service.baseUrl());
    for (int id : songIds) {
        const auto answer = client.Get("/media/" + std::to_string(id) + ".mp3");
        ASSERT_TRUE(answer && answer->status == 200) << "song " << id;
        songs.push_back(mp3reference::decode(QByteArray::fromStdString(answer->body)));
        ASSERT_TRUE(songs.back().ok) << "song " << id;
        ASSERT_EQ(songs.back().sampleRate, kRate);
        ASSERT_EQ(songs.back().channels, 2);
    }

    // Where each song begins in the recording: a stretch from its middle placed sample for sample,
    // less where that stretch lies in the song.
    std::vector<long> starts;
    size_t searchFrom = 0;
    for (int n = 0; n < kSongs; ++n) {
        SCOPED_TRACE("song " + std::to_string(n + 1));
        const std::vector<short>& song = songs[size_t(n)].samples;
        const size_t middle = framesOf(song) / 2;
        const long found = findFrames(rec, searchFrom + middle, song, middle, 1024);
        ASSERT_NE(found, kNotFound) << "not heard: " << framesOf(rec) << " frames recorded";
        const long start = found - long(middle);
        ASSERT_GE(start, 0) << "heard cut at its beginning";
        // Whole: every sample of it, none left out, none added, to its last one.
        const size_t same = firstDifference(rec, size_t(start), song);
        EXPECT_EQ(same, framesOf(song)) << "heard as it is for " << msOf(long(same)) << " ms of its "
                                        << msOf(long(framesOf(song))) << " ms";
        starts.push_back(start);
        searchFrom = size_t(start) + framesOf(song);
    }
    for (int n = 0; n + 1 < kSongs; ++n) {
        SCOPED_TRACE("between songs " + std::to_string(n + 1) + " and " + std::to_string(n + 2));
        const long pause = starts[size_t(n) + 1] - (starts[size_t(n)] + long(framesOf(songs[size_t(n)].samples)));
        EXPECT_GE(pause, 0) << "the next song came in before the end of this one";
        EXPECT_LE(pause, kLongestPause) << "a pause of " << msOf(pause) << " ms; the longest silent run heard, "
                                        << "the songs' own quiet moments included: "
                                        << msOf(long(longestSilentRun(rec))) << " ms";
    }
}
