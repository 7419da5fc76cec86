// End to end: a 6-second tone served over loopback slower than its bitrate, downloaded by
// ASongDownload and played on its ready notice through the private PulseAudio. The buffer check
// must pause the queue before the reader meets the end of the data, and the finish notice
// (disableBufferChecking) starts it again; the whole tone is heard at its frequency.
#include "ALocalFilePlayer.h"
#include "ASongDownload.h"
#include "AudioQueue.h"
#include "Mp3Fixtures.h"
#include "SoundServer.h"
#include "SpinUntil.h"
#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <thread>

namespace {

constexpr int kRate = 44100;

// The session's part: play on ready, stop checking on finish, and keep the time updates.
class Session : public QObject, public ASongDownloadDelegate, public ALocalFilePlayerDelegate {
public:
    void songDownloadHasFilePath(const QString& p) override { path = p; }
    void songDownloadIsReadyToPlay(ASongDownload*) override { ALocalFilePlayer::sharedInstance()->play(path); }
    void songDownloadDidFinish(ASongDownload*) override
    {
        finished = true;
        finishedAtMs = clock.elapsed();
        ALocalFilePlayer::sharedInstance()->disableBufferChecking();
    }
    void songDownloadError(const QString&) override { failed = true; }
    void updateSongPlayTime(qint32 s) override { times.push_back({s, clock.elapsed()}); }
    void localFilePlayerIsDone(ALocalFilePlayer*) override { done = true; }

    // From now on the shared player reports here, and the download of `url` begins.
    std::shared_ptr<ASongDownload> start(const std::string& url)
    {
        clock.start();
        ALocalFilePlayer::sharedInstance()->setDelegate(this);
        auto download = ASongDownload::create(QString::fromStdString(url));
        download->setDelegate(this);
        download->start();
        return download;
    }
    // Until the song has played to its end or the download failed.
    bool waitForEnd() { return spinUntil([this] { return done || failed; }, 90000); }

    QElapsedTimer clock;
    QString path;
    bool finished = false, failed = false, done = false;
    qint64 finishedAtMs = 0;
    std::vector<std::pair<qint32, qint64>> times;
};

} // namespace

TEST(DownloadAndPlay, SlowDownloadPausesAndResumesThenPlaysToTheEnd)
{
    if (!soundServerReachable())
        GTEST_SKIP() << kNoSoundServer;
    const QString sink = qEnvironmentVariable("ZEPHROLA_PULSE_SINK", "zephrola_null");
    platform::setAudioOutputMode(platform::AudioOutputMode::Auto);

    const double seconds = 6.0, frequency = 523.25;
    const QByteArray mp3 = mp3fixtures::encodeTone({kRate, 1, frequency, seconds, 128});
    ASSERT_GT(mp3.size(), qsizetype(ASongDownload::kReadyThreshold) + 20000);
    // 8 KB/s, half of what the song plays through: the reader catches up with the download.
    TestHttpServer server;
    const std::string body(mp3.constData(), size_t(mp3.size()));
    server.get("/song.mp3", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "audio/mpeg",
                                 [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(125));
                                     return sink.write(body.data() + offset, std::min<size_t>(1024, length));
                                 });
    });

    MonitorRecording recording(sink, kRate);
    ASSERT_TRUE(recording.started());

    Session session;
    ALocalFilePlayer* player = ALocalFilePlayer::sharedInstance();
    auto download = session.start(server.url("/song.mp3"));
    ASSERT_TRUE(session.waitForEnd());
    ASSERT_FALSE(session.failed);
    QTest::qWait(500);
    player->setDelegate(nullptr);
    const std::vector<short> rec = recording.stop();

    ASSERT_TRUE(session.finished);
    ASSERT_FALSE(session.times.empty());
    EXPECT_EQ(session.times.back().first, -1);
    EXPECT_GT(session.times.back().second, session.finishedAtMs);
    // The queue held still while it waited for data: one second was the newest for longer than a
    // second of playing takes (a paused queue tells its unchanged time only once).
    qint64 longestHoldMs = 0;
    for (size_t i = 1, since = 0; i < session.times.size(); ++i) {
        if (session.times[i].first == session.times[since].first) continue;
        longestHoldMs = std::max(longestHoldMs, session.times[i].second - session.times[since].second);
        since = i;
    }
    EXPECT_GE(longestHoldMs, 1400);

    // What was heard: the tone's frequency, all six seconds of it, with the pause as a gap.
    // Loud 10 ms windows, grouped into runs: the pause splits the tone, so each run is checked on
    // its own (a phase jump across the gap would blur one analysis of the whole).
    constexpr size_t kWindow = kRate / 100;
    size_t loudWindows = 0;
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t w = 0; w + kWindow <= rec.size(); w += kWindow) {
        double energy = 0;
        for (size_t i = w; i < w + kWindow; ++i) energy += double(rec[i]) * rec[i];
        if (std::sqrt(energy / kWindow) <= 2000) continue;
        ++loudWindows;
        if (!runs.empty() && runs.back().second == w)
            runs.back().second = w + kWindow;
        else
            runs.push_back({w, w + kWindow});
    }
    EXPECT_NEAR(double(loudWindows) / 100.0, seconds, 0.25);
    EXPECT_GE(runs.size(), 2u) << "no gap where the queue waited for data";
    size_t blocks = 0;
    for (const auto& [from, to] : runs) {
        // 0.1 s blocks, leaving out the edges where the sound starts or stops.
        for (size_t b = from + kWindow; b + kRate / 10 + kWindow <= to; b += kRate / 10, ++blocks) {
            EXPECT_GT(mp3fixtures::goertzelRatio(rec.data() + b, kRate / 10, kRate, frequency), 0.9);
            EXPECT_NEAR(mp3fixtures::zeroCrossingFrequency(rec.data() + b, kRate / 10, kRate), frequency,
                        frequency * 0.02);
        }
    }
    EXPECT_GE(blocks, 40u);
    QFile::remove(session.path);
}

// The download stalls while the reader is close behind it, and the reader meets the end of what
// has arrived before the buffer check can pause it: because the play thread ran late (a busy
// machine; here it sleeps in the output's first read) and the output then took all it was owed at
// once, or because a large tag in front makes the check's quotient say there is room. That is the
// end of what has arrived, not of the song: the song waits and plays to its end once the rest has
// come. On the null output, no sound server needed.
TEST(DownloadAndPlay, TheCurrentEndOfAStalledDownloadIsNoEndOfTheSong)
{
    struct Case {
        const char* what;
        int id3Bytes;
        int firstBytes; // sent at once, then the stall
        bool playThreadLate;
    };
    const Case cases[] = {
        {"the play thread ran late", 0, 70000, true},
        {"a large tag in front", 200000, 260000, false},
    };
    constexpr double kSeconds = 8.0;
    static constexpr int kStallMs = 4000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::setAudioOutputMode(platform::AudioOutputMode::Null);
        mp3fixtures::Tone tone{kRate, 1, 440, kSeconds, 320};
        tone.id3Bytes = c.id3Bytes;
        const QByteArray mp3 = mp3fixtures::encodeTone(tone);
        ASSERT_GT(mp3.size(), c.firstBytes + 100000);
        TestHttpServer server;
        const auto body = std::make_shared<const std::string>(mp3.constData(), size_t(mp3.size()));
        const auto stalled = std::make_shared<std::atomic<bool>>(false);
        const size_t first = size_t(c.firstBytes);
        server.get("/song.mp3", [body, stalled, first](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(body->size(), "audio/mpeg",
                                     [body, stalled, first](size_t offset, size_t length, httplib::DataSink& sink) {
                                         if (offset >= first && !stalled->exchange(true))
                                             std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
                                         size_t n = std::min<size_t>(16384, length);
                                         if (offset < first) n = std::min(n, first - offset);
                                         return sink.write(body->data() + offset, n);
                                     });
        });
        if (c.playThreadLate) {
            platform::AudioQueue::setFirstHandOffObserver(
                [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
        }

        Session session;
        ALocalFilePlayer* player = ALocalFilePlayer::sharedInstance();
        auto download = session.start(server.url("/song.mp3"));
        const bool ended = session.waitForEnd();
        platform::AudioQueue::setFirstHandOffObserver({});
        player->setDelegate(nullptr);
        download->stop();
        QFile::remove(session.path);
        ASSERT_TRUE(ended);
        ASSERT_FALSE(session.failed);
        ASSERT_TRUE(session.finished);
        ASSERT_FALSE(session.times.empty());
        EXPECT_EQ(session.times.back().first, -1);
        EXPECT_GT(session.times.back().second, session.finishedAtMs) << "the song ended before the rest had come";
        qint32 heard = 0;
        for (const auto& [seconds, atMs] : session.times) heard = std::max(heard, seconds);
        EXPECT_GE(heard, qint32(kSeconds) - 1) << "the song ended at " << heard << " s of " << kSeconds;
    }
}
