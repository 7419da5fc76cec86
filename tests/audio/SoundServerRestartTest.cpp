// The sound server going away in the middle of a song and coming back, and a player started
// before its server, each against a PulseAudio of the test's own: the song is recorded from the
// new server, from where the old one stopped (nothing skipped, little heard twice) to its last
// sample; its clock stands still while nothing is heard; it ends by itself with one done notice;
// and the log says once that the server went and once that it is there. The system volume follows
// the new server's default sink; the default sink going away interrupts the song until it is back. Each case runs in a process of its own (see CMakeLists.txt), so
// the log's first word about the server is its own.
#include "ALocalFilePlayer.h"
#include "AudioQueue.h"
#include "LogCapture.h"
#include "Mp3Fixtures.h"
#include "Mp3Reference.h"
#include "PrivateSoundServer.h"
#include "SoundServer.h"
#include "SpinUntil.h"
#include "SystemVolume.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <limits>
#include <set>

namespace {

constexpr int kRate = 44100;
constexpr const char* kNeeded = "pulseaudio, pactl, parec and pacat are needed (Debian: pulseaudio pulseaudio-utils)";
// Before any client of this process connects.
const bool kThroughTheDoor = (PrivateSoundServer::pointThisProcessAtTheDoor(), true);

class Listener : public QObject, public ALocalFilePlayerDelegate {
public:
    Listener() { clock.start(); }
    void localFilePlayerIsDone(ALocalFilePlayer*) override
    {
        ++done;
        doneAtMs = clock.elapsed();
    }
    void updateSongPlayTime(qint32 s) override { times.push_back({clock.elapsed(), s}); }
    qint32 last() const { return times.empty() ? 0 : times.back().second; }
    // The times reported between two moments of the clock.
    std::set<qint32> reportedBetween(qint64 fromMs, qint64 toMs) const
    {
        std::set<qint32> out;
        for (const auto& [at, s] : times)
            if (at >= fromMs && at < toMs) out.insert(s);
        return out;
    }

    QElapsedTimer clock;
    int done = 0;
    qint64 doneAtMs = -1;
    std::vector<std::pair<qint64, qint32>> times;
};

constexpr long kNotFound = std::numeric_limits<long>::min();

// The offset (index in `rec` less index in `ref`) at which 512 samples of `ref` from `at` occur
// exactly in `rec`, or kNotFound.
long findExactly(const std::vector<short>& rec, const std::vector<short>& ref, size_t at)
{
    constexpr size_t window = 512;
    if (at + window > ref.size()) return kNotFound;
    for (size_t j = 0; j + window <= rec.size(); ++j)
        if (std::equal(ref.begin() + long(at), ref.begin() + long(at + window), rec.begin() + long(j)))
            return long(j) - long(at);
    return kNotFound;
}

// The stretch of the song that `rec` holds sample for sample around the song's sample `at`.
struct Heard {
    bool found = false;
    long offset = 0;   // index in rec less index in ref
    size_t first = 0;  // first and last sample of the song heard
    size_t last = 0;
};
Heard heardAround(const std::vector<short>& rec, const std::vector<short>& ref, size_t at)
{
    Heard h;
    h.offset = findExactly(rec, ref, at);
    if (h.offset == kNotFound) return h;
    h.found = true;
    auto same = [&](size_t k) {
        const long i = h.offset + long(k);
        return i >= 0 && i < long(rec.size()) && rec[size_t(i)] == ref[k];
    };
    h.first = h.last = at;
    while (h.first > 0 && same(h.first - 1)) --h.first;
    while (h.last + 1 < ref.size() && same(h.last + 1)) ++h.last;
    return h;
}

size_t lastSoundOf(const std::vector<short>& ref)
{
    size_t last = ref.size() - 1;
    while (last > 0 && ref[last] == 0) --last;
    return last;
}

double ms(long samples) { return double(samples) * 1000.0 / kRate; }

struct Song {
    QTemporaryDir dir;
    QString path;
    std::vector<short> samples; // libmpg123's decode, what the server must be given
};

// A frequency whose phase never comes back to the same place at the start of a frame (576
// samples) within the song: its decode then holds no stretch twice, and a recording can be placed
// in it sample for sample. (523.25 Hz repeats itself every 100,800 samples.)
void makeSong(Song* song, double seconds, double frequency)
{
    song->path = song->dir.filePath("song.mp3");
    ASSERT_TRUE(mp3fixtures::writeFile(song->path, mp3fixtures::encodeTone({kRate, 1, frequency, seconds, 128})));
    const mp3reference::Decoded decoded = mp3reference::decodeFile(song->path);
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.sampleRate, kRate);
    ASSERT_EQ(decoded.channels, 1);
    song->samples = decoded.samples;
}

} // namespace

TEST(SoundServerRestart, TheSongGoesOnFromTheNewServerWhereTheOldOneStopped)
{
    if (!PrivateSoundServer::installed()) GTEST_SKIP() << kNeeded;
    platform::setAudioOutputMode(platform::AudioOutputMode::Auto);
    constexpr double kSeconds = 8.0;
    Song song;
    ASSERT_NO_FATAL_FAILURE(makeSong(&song, kSeconds, 523.2511));
    const std::vector<short>& ref = song.samples;

    PrivateSoundServer server;
    ASSERT_TRUE(server.start());
    server.openDoor();
    LogCapture log;
    Listener listener;
    ALocalFilePlayer* player = ALocalFilePlayer::sharedInstance();

    auto before = std::make_unique<MonitorRecording>(PrivateSoundServer::kSink, kRate, server.environment());
    ASSERT_TRUE(before->started());
    player->setDelegate(&listener);
    const qint64 playedAt = listener.clock.elapsed();
    player->play(song.path);
    player->disableBufferChecking();
    ASSERT_TRUE(spinUntil([&] { return listener.last() >= 3; }, 30000)) << "the song did not play on the first server";

    server.closeDoor();
    server.stop();
    const qint64 stoppedAt = listener.clock.elapsed();
    const std::vector<short> recBefore = before->stop();
    QTest::qWait(3000); // the outage
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.keepSinkAwake());
    MonitorRecording after(PrivateSoundServer::kSink, kRate, server.environment());
    ASSERT_TRUE(after.started());
    ASSERT_TRUE(spinUntil([&] { return after.samplesSoFar() > kRate / 10; }, 10000)) << "the sink does not play";
    const qint64 doorAtMs = after.msSinceStart();
    const qint64 backAt = listener.clock.elapsed();
    server.openDoor();
    const bool done = spinUntil([&] { return listener.done > 0; }, 60000);
    QTest::qWait(500);
    player->setDelegate(nullptr);
    const std::vector<short> recAfter = after.stop();
    ASSERT_TRUE(done) << "the song did not end after the server came back";

    // The clock stood still while no server played: once the loss was seen (within a slice of
    // the play loop), every time reported until the server was back is the same.
    const std::set<qint32> duringOutage = listener.reportedBetween(stoppedAt + 500, backAt);
    ASSERT_FALSE(duringOutage.empty());
    EXPECT_EQ(duringOutage.size(), 1u) << "the song's clock ran on without a server, from " << *duringOutage.begin()
                                       << " to " << *duringOutage.rbegin();
    EXPECT_LE(*duringOutage.begin(), 4);
    // So the song ended later by the outage, by itself, once.
    EXPECT_GE(listener.doneAtMs - playedAt, qint64(kSeconds * 1000) + (backAt - stoppedAt) - 500);
    EXPECT_EQ(listener.done, 1);
    EXPECT_EQ(listener.last(), -1);

    // The first server heard the song from its start up to where it stopped; the new one from
    // there to the song's last sample.
    const Heard first = heardAround(recBefore, ref, kRate / 4);
    ASSERT_TRUE(first.found) << "the first server's recording is not the song";
    const size_t lastSound = lastSoundOf(ref);
    const Heard second = heardAround(recAfter, ref, lastSound - kRate / 2);
    ASSERT_TRUE(second.found) << "the new server's recording does not hold the end of the song";
    EXPECT_GE(second.last, lastSound) << "the new server did not play the song to its end";
    const long skipped = long(second.first) - long(first.last);
    std::cout << "[ measure  ] the first server played to " << ms(long(first.last)) << " ms of the song, the new one from "
              << ms(long(second.first)) << " ms (" << (skipped >= 0 ? "skipped " : "heard twice ") << ms(std::abs(skipped))
              << " ms)\n";
    // The first server's recording loses its last fragment (20 ms) when that server stops, and
    // the played position at the loss is interpolated: allow a little either way.
    EXPECT_LE(skipped, kRate / 20) << "a stretch of the song was never heard";
    EXPECT_GE(skipped, -kRate / 5) << "too much of the song was heard twice";
    // Heard again soon after the server's return (bench_sound_server_restart measures how soon;
    // the bound here only catches an output that stopped trying).
    ASSERT_GE(after.firstSoundMs(), 0);
    std::cout << "[ measure  ] sound " << after.firstSoundMs() - doorAtMs << " ms after the server was back\n";
    EXPECT_LT(after.firstSoundMs() - doorAtMs, 10000);

    EXPECT_EQ(log.startingWith(QStringLiteral("Lost the sound server: ")).size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("The sound server is back")), 1) << log.lines().join('\n').toStdString();
}

TEST(SoundServerRestart, APausedSongStaysPausedWhenTheServerIsBack)
{
    if (!PrivateSoundServer::installed()) GTEST_SKIP() << kNeeded;
    platform::setAudioOutputMode(platform::AudioOutputMode::Auto);
    constexpr double kSeconds = 5.0;
    Song song;
    ASSERT_NO_FATAL_FAILURE(makeSong(&song, kSeconds, 440.0173));
    const std::vector<short>& ref = song.samples;

    PrivateSoundServer server;
    ASSERT_TRUE(server.start());
    server.openDoor();
    Listener listener;
    ALocalFilePlayer* player = ALocalFilePlayer::sharedInstance();
    player->setDelegate(&listener);
    player->play(song.path);
    player->disableBufferChecking();
    ASSERT_TRUE(spinUntil([&] { return listener.last() >= 2; }, 30000));

    server.closeDoor();
    server.stop();
    QTest::qWait(500);
    player->pause();
    QTest::qWait(1000);
    ASSERT_TRUE(server.start());
    MonitorRecording after(PrivateSoundServer::kSink, kRate, server.environment());
    ASSERT_TRUE(after.started());
    server.openDoor();
    // Back for a while, and still paused: nothing is heard and the clock stands.
    const qint64 backAt = listener.clock.elapsed();
    QTest::qWait(2500);
    const std::set<qint32> whilePaused = listener.reportedBetween(backAt, listener.clock.elapsed());
    const qint64 resumedAtMs = after.msSinceStart();
    player->resume();
    const bool done = spinUntil([&] { return listener.done > 0; }, 60000);
    QTest::qWait(500);
    player->setDelegate(nullptr);
    const std::vector<short> rec = after.stop();
    ASSERT_TRUE(done);

    EXPECT_LE(whilePaused.size(), 1u) << "the clock ran while paused";
    EXPECT_GE(after.firstSoundMs(), resumedAtMs) << "the paused song was heard once the server was back";
    const Heard heard = heardAround(rec, ref, lastSoundOf(ref) - kRate / 2);
    ASSERT_TRUE(heard.found);
    EXPECT_GE(heard.last, lastSoundOf(ref));
    EXPECT_EQ(listener.done, 1);
}

TEST(SoundServerRestart, APlayerStartedBeforeItsServerPlaysOnceItIsThere)
{
    if (!PrivateSoundServer::installed()) GTEST_SKIP() << kNeeded;
    platform::setAudioOutputMode(platform::AudioOutputMode::Auto);
    Song song;
    ASSERT_NO_FATAL_FAILURE(makeSong(&song, 3.0, 659.2537));
    const std::vector<short>& ref = song.samples;

    LogCapture log;
    Listener listener;
    ALocalFilePlayer* player = ALocalFilePlayer::sharedInstance();
    player->setDelegate(&listener);
    player->play(song.path);
    player->disableBufferChecking();
    QTest::qWait(2500); // no server yet
    EXPECT_EQ(listener.done, 0);
    const std::set<qint32> waiting = listener.reportedBetween(0, listener.clock.elapsed());
    EXPECT_TRUE(waiting.empty() || waiting == std::set<qint32>{0}) << "the clock ran with no server";

    PrivateSoundServer server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.keepSinkAwake());
    MonitorRecording recording(PrivateSoundServer::kSink, kRate, server.environment());
    ASSERT_TRUE(recording.started());
    ASSERT_TRUE(spinUntil([&] { return recording.samplesSoFar() > kRate / 10; }, 10000)) << "the sink does not play";
    const qint64 doorAtMs = recording.msSinceStart();
    server.openDoor();
    const bool done = spinUntil([&] { return listener.done > 0; }, 60000);
    QTest::qWait(500);
    player->setDelegate(nullptr);
    const std::vector<short> rec = recording.stop();
    ASSERT_TRUE(done);
    EXPECT_EQ(listener.done, 1);
    EXPECT_EQ(listener.last(), -1);

    // The whole song, from its first samples (see RealSound's whole-song case) to its last.
    const Heard heard = heardAround(rec, ref, kRate / 4);
    ASSERT_TRUE(heard.found) << "the song was not heard once the server was there";
    EXPECT_LE(heard.first, size_t(kRate / 40));
    EXPECT_GE(heard.last, lastSoundOf(ref));
    ASSERT_GE(recording.firstSoundMs(), 0);
    std::cout << "[ measure  ] sound " << recording.firstSoundMs() - doorAtMs << " ms after the server was there\n";
    EXPECT_LT(recording.firstSoundMs() - doorAtMs, 10000); // a hang, not a speed: see the bench

    EXPECT_EQ(log.startingWith(QStringLiteral("No sound server: ")).size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Reached the sound server")), 1) << log.lines().join('\n').toStdString();
}

// The slider and the volume keys reach the new server's default sink: here another sink than
// the first server's, at a volume of its own.
TEST(SoundServerRestart, TheSystemVolumeFollowsTheNewServersDefaultSink)
{
    if (!PrivateSoundServer::installed()) GTEST_SKIP() << kNeeded;
    PrivateSoundServer server;
    ASSERT_TRUE(server.start());
    server.openDoor();
    platform::SystemVolume& volume = platform::SystemVolume::sharedInstance();
    ASSERT_TRUE(volume.waitUntilSettled(10));
    ASSERT_TRUE(spinUntil([&] { return volume.isSystemVolume(); }, 10000));

    server.closeDoor();
    server.stop();
    EXPECT_TRUE(spinUntil([&] { return !volume.isSystemVolume(); }, 10000)) << "the lost server is still driven";
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=zephrola_other"}));
    ASSERT_TRUE(server.pactl({"set-default-sink", "zephrola_other"}));
    ASSERT_TRUE(server.pactl({"set-sink-volume", "zephrola_other", "25%"}));
    server.openDoor();
    ASSERT_TRUE(spinUntil([&] { return volume.isSystemVolume() && std::abs(volume.volume() - 0.25f) < 0.01f; }, 10000))
        << "the volume reads " << volume.volume() << " from the new server";

    volume.setVolume(0.7f);
    QByteArray out;
    EXPECT_TRUE(spinUntil([&] {
        return server.pactl({"get-sink-volume", "zephrola_other"}, &out) && out.contains("70%");
    }, 10000)) << out.toStdString();
    // And changes made on the new server are heard.
    float heard = -1;
    QObject context;
    QObject::connect(&volume, &platform::SystemVolume::volumeChanged, &context, [&](float v) { heard = v; });
    ASSERT_TRUE(server.pactl({"set-sink-volume", "zephrola_other", "40%"}));
    EXPECT_TRUE(spinUntil([&] { return std::abs(heard - 0.4f) < 0.01f; }, 10000)) << heard;
}

// The default sink going away while a song plays interrupts it (the player pauses and its clock
// stands still) until that sink is back; the sink watch follows the server's sink list.
TEST(SoundServerRestart, TheDefaultSinkGoingAwayInterruptsTheSongUntilItIsBack)
{
    if (!PrivateSoundServer::installed()) GTEST_SKIP() << kNeeded;
    platform::setAudioOutputMode(platform::AudioOutputMode::Auto);
    Song song;
    ASSERT_NO_FATAL_FAILURE(makeSong(&song, 6.0, 440.0173));

    PrivateSoundServer server;
    ASSERT_TRUE(server.start());
    QByteArray module;
    ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=zephrola_other"}, &module));
    ASSERT_TRUE(server.pactl({"set-default-sink", "zephrola_other"}));
    server.openDoor();
    LogCapture log;
    Listener listener;
    ALocalFilePlayer* player = ALocalFilePlayer::sharedInstance();
    player->setDelegate(&listener);
    player->play(song.path);
    player->disableBufferChecking();
    ASSERT_TRUE(spinUntil([&] { return listener.last() >= 1; }, 30000));

    ASSERT_TRUE(server.pactl({"unload-module", QString::fromLatin1(module.trimmed())}));
    const QString interrupted = QStringLiteral("Interrupted. Stopping playback or recording.");
    EXPECT_TRUE(spinUntil([&] { return log.count(interrupted) == 1; }, 10000)) << log.lines().join('\n').toStdString();
    QTest::qWait(500);
    const qint64 pausedAt = listener.clock.elapsed();
    QTest::qWait(2000);
    const std::set<qint32> whileAway = listener.reportedBetween(pausedAt, listener.clock.elapsed());
    EXPECT_LE(whileAway.size(), 1u) << "the clock ran with the song's sink gone";

    ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=zephrola_other"}));
    EXPECT_TRUE(spinUntil([&] { return listener.done > 0; }, 30000)) << "the song did not go on once its sink was back";
    player->setDelegate(nullptr);
    EXPECT_EQ(listener.done, 1);
    EXPECT_EQ(listener.last(), -1);
    EXPECT_EQ(log.count(interrupted), 1);
}

// The program itself started with no sound server, which appears later: one line says there is
// none, one that it was reached, and the song is then heard; no line of Qt's own about the server
// reaches the terminal.
TEST(SoundServerRestart, TheProgramStartedWithoutAServerSaysSoOnceAndPlaysWhenItComes)
{
    if (!PrivateSoundServer::installed()) GTEST_SKIP() << kNeeded;
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment(); // PULSE_SERVER: the door
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("ZEPHROLA_SYSLOG", "0");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ZEPHROLA_EXECUTABLE), {"--headless", "--demo"});
    ASSERT_TRUE(program.waitForStarted(30000));
    QString err;
    auto saw = [&](const QString& text) {
        return spinUntil([&] {
            err += QString::fromUtf8(program.readAllStandardError());
            return err.contains(text) || program.state() != QProcess::Running;
        }, 60000) && err.contains(text);
    };
    EXPECT_TRUE(saw(QStringLiteral("] No sound server: "))) << err.toStdString();
    QTest::qWait(2500); // it keeps trying, without another word

    PrivateSoundServer server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.keepSinkAwake());
    MonitorRecording recording(PrivateSoundServer::kSink, kRate, server.environment());
    ASSERT_TRUE(recording.started());
    server.openDoor();
    EXPECT_TRUE(saw(QStringLiteral("] Reached the sound server"))) << err.toStdString();
    EXPECT_TRUE(spinUntil([&] { return recording.firstSoundMs() >= 0; }, 10000)) << "the song was not heard";
    program.kill(); // by its own PID
    program.waitForFinished(30000);
    err += QString::fromUtf8(program.readAllStandardError());
    recording.stop();

    EXPECT_EQ(err.count(QStringLiteral("] No sound server: ")), 1) << err.toStdString();
    EXPECT_EQ(err.count(QStringLiteral("] Reached the sound server")), 1) << err.toStdString();
    for (const char* foreign : {"PulseAudioService", "pa_context_connect"})
        EXPECT_FALSE(err.contains(QString::fromLatin1(foreign))) << err.toStdString();
}
