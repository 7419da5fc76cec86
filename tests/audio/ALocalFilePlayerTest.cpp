// The local file player on the null output (real time, no sound server needed): the order of its
// notices, stop, a file that cannot be opened, a file that grows while it plays, interruptions,
// and the two overlaps that a new playback must survive (an early stop, an older job).
#include "ALocalFilePlayer.h"
#include "AudioQueue.h"
#include "AudioSession.h"
#include "LogCapture.h"
#include "Mp3Fixtures.h"
#include "SpinUntil.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <algorithm>

using mp3fixtures::Tone;

namespace {

constexpr int kDoneTimeoutMs = 60000;

class Recorder : public QObject, public ALocalFilePlayerDelegate {
public:
    struct Notice {
        bool done;
        qint32 time;
        qint64 atMs;
    };
    Recorder() { clock.start(); }
    void updateSongPlayTime(qint32 seconds) override
    {
        notices.push_back({false, seconds, clock.elapsed()});
        if (onUpdate) onUpdate(seconds);
    }
    void localFilePlayerIsDone(ALocalFilePlayer*) override { notices.push_back({true, 0, clock.elapsed()}); }

    int doneCount() const
    {
        return int(std::count_if(notices.begin(), notices.end(), [](const Notice& n) { return n.done; }));
    }
    std::vector<Notice> updates() const
    {
        std::vector<Notice> u;
        std::copy_if(notices.begin(), notices.end(), std::back_inserter(u), [](const Notice& n) { return !n.done; });
        return u;
    }
    bool waitDone(int timeoutMs = kDoneTimeoutMs)
    {
        return spinUntil([this] { return doneCount() > 0; }, timeoutMs);
    }
    bool waitTimeAtLeast(qint32 seconds, int timeoutMs = 30000)
    {
        return spinUntil([&] {
            return std::any_of(notices.begin(), notices.end(),
                               [&](const Notice& n) { return !n.done && n.time >= seconds; });
        }, timeoutMs);
    }
    // The longest time one value was the newest (the queue held still that long): from its first
    // notice to the first notice of another. A paused queue tells an unchanged time only once.
    qint64 longestHoldMs() const
    {
        qint64 best = 0, since = 0;
        qint32 last = -2;
        for (const Notice& n : updates()) {
            if (n.time == last) continue;
            if (last != -2) best = std::max(best, n.atMs - since);
            last = n.time;
            since = n.atMs;
        }
        return best;
    }

    QElapsedTimer clock;
    std::vector<Notice> notices;
    std::function<void(qint32)> onUpdate;
};

class LocalFilePlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setAudioOutputMode(platform::AudioOutputMode::Null);
        player = ALocalFilePlayer::sharedInstance();
        // A previous test's playback must have ended before this one starts.
        ASSERT_TRUE(spinUntil([&] { return !player->isPlaying() && !player->playerState(); }, 30000));
        player->setDelegate(&recorder);
    }
    void TearDown() override
    {
        player->stop();
        EXPECT_TRUE(spinUntil([&] { return !player->playerState(); }, 30000));
        QTest::qWait(300); // let the ended job's done notice go by before the next test's delegate
        player->setDelegate(nullptr);
    }
    // A complete file, as the session plays it once its download has finished.
    void playComplete(const QString& path)
    {
        player->play(path);
        player->disableBufferChecking();
    }
    QString tone(const char* name, const Tone& signal)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(mp3fixtures::writeFile(path, mp3fixtures::encodeTone(signal)));
        return path;
    }

    QTemporaryDir dir;
    Recorder recorder;
    ALocalFilePlayer* player = nullptr;
};

} // namespace

TEST_F(LocalFilePlayer, SongPlayedToItsEnd)
{
    const QString path = tone("two.mp3", {44100, 2, 440, 2.0, 128});
    LogCapture log;
    bool playingAtFirstUpdate = false;
    recorder.onUpdate = [&](qint32) {
        if (recorder.updates().size() == 1) playingAtFirstUpdate = player->isPlaying();
    };
    playComplete(path);
    ASSERT_TRUE(recorder.waitDone());
    QTest::qWait(300);

    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(playingAtFirstUpdate);
    EXPECT_EQ(log.count("Waiting to play"), 0); // the previous job had ended
    EXPECT_EQ(log.count("Play Finished observer 1"), 1);

    const auto& n = recorder.notices;
    ASSERT_GE(n.size(), 4u);
    EXPECT_EQ(recorder.doneCount(), 1);
    EXPECT_TRUE(n.back().done);
    const Recorder::Notice& last = n[n.size() - 2];
    EXPECT_FALSE(last.done);
    EXPECT_EQ(last.time, -1);
    const auto u = recorder.updates();
    EXPECT_EQ(std::count_if(u.begin(), u.end(), [](const auto& x) { return x.time == -1; }), 1);

    // Times never go back, and the whole song was heard: 2 s of audio at real pace.
    qint32 maxTime = 0;
    for (size_t i = 1; i + 1 < u.size(); ++i) EXPECT_GE(u[i].time, u[i - 1].time);
    for (size_t i = 0; i + 1 < u.size(); ++i) maxTime = std::max(maxTime, u[i].time);
    EXPECT_EQ(maxTime, 2);
    const qint64 span = last.atMs - u.front().atMs;
    EXPECT_GE(span, 1500);
    EXPECT_LT(span, 6000);

    // Slices of 0.25 s while reading, passes of 0.5 s while playing out (at most ten of those).
    std::vector<qint64> gaps;
    for (size_t i = 1; i + 1 < u.size(); ++i) gaps.push_back(u[i].atMs - u[i - 1].atMs);
    ASSERT_GE(gaps.size(), 4u);
    std::vector<qint64> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    // Notices are seen on the main thread: one may come late and the next with it, so the median
    // tells the slice length, not every gap.
    EXPECT_GE(sorted[sorted.size() / 2], 200);
    EXPECT_LE(sorted[sorted.size() / 2], 560);
    const long longGaps = std::count_if(gaps.begin(), gaps.end(), [](qint64 g) { return g >= 420; });
    EXPECT_LE(longGaps, 10);
    EXPECT_GE(std::count_if(gaps.begin(), gaps.end(), [](qint64 g) { return g < 420; }), 3);
}

TEST_F(LocalFilePlayer, StopDuringPlayback)
{
    const QString path = tone("five.mp3", {44100, 2, 440, 5.0, 128});
    playComplete(path);
    ASSERT_TRUE(recorder.waitTimeAtLeast(1));
    const size_t before = recorder.updates().size();
    player->stop();
    EXPECT_FALSE(player->isPlaying());
    ASSERT_TRUE(recorder.waitDone());
    QTest::qWait(600);

    const auto u = recorder.updates();
    // The slice under way reports once more; one more may have been queued, not yet seen, when
    // stop() was called.
    EXPECT_LE(u.size(), before + 2);
    for (const auto& x : u) EXPECT_NE(x.time, -1);
    EXPECT_EQ(recorder.doneCount(), 1);
    EXPECT_TRUE(recorder.notices.back().done);
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(LocalFilePlayer, FileThatCannotBeOpened)
{
    bool everPlaying = false;
    player->play(dir.filePath("missing.mp3"));
    const bool done = spinUntil([&] {
        everPlaying = everPlaying || player->isPlaying();
        return recorder.doneCount() > 0;
    }, kDoneTimeoutMs);
    ASSERT_TRUE(done);
    QTest::qWait(500);
    EXPECT_FALSE(everPlaying || player->isPlaying());
    EXPECT_EQ(recorder.doneCount(), 1);
    EXPECT_TRUE(recorder.updates().empty());
    EXPECT_FALSE(platform::AudioSession::sharedInstance().isActive());
}

// Tags larger than what has arrived when playing begins (embedded cover art): the player waits
// for the first whole frame instead of giving the song up, and plays it to its end.
TEST_F(LocalFilePlayer, TagsLongerThanTheFirstChunkDelayTheStartOnly)
{
    Tone tone{44100, 2, 440, 3.0, 128};
    tone.id3Bytes = 120 * 1024;
    const QByteArray whole = mp3fixtures::encodeTone(tone);
    const QString path = dir.filePath("tagged.mp3");
    qsizetype written = 57345;
    ASSERT_TRUE(mp3fixtures::writeFile(path, whole.left(written)));
    QTimer writer;
    QObject::connect(&writer, &QTimer::timeout, [&] {
        const QByteArray more = whole.mid(written, 32 * 1024);
        mp3fixtures::appendFile(path, more);
        written += more.size();
        if (written >= whole.size()) {
            writer.stop();
            player->disableBufferChecking();
        }
    });
    writer.start(250);
    player->play(path);
    ASSERT_TRUE(recorder.waitDone(60000));
    const auto u = recorder.updates();
    ASSERT_FALSE(u.empty());
    EXPECT_EQ(u.back().time, -1);
    qint32 maxTime = 0;
    for (const auto& x : u) maxTime = std::max(maxTime, x.time);
    EXPECT_GE(maxTime, 2);
}

// A file that never brings a frame while nothing more arrives is given up as before.
TEST_F(LocalFilePlayer, ACompleteFileWithoutAFrameIsGivenUpAtOnce)
{
    const QString path = dir.filePath("noise.mp3");
    ASSERT_TRUE(mp3fixtures::writeFile(path, QByteArray(70000, 'x')));
    QElapsedTimer t;
    t.start();
    playComplete(path);
    ASSERT_TRUE(recorder.waitDone(30000));
    EXPECT_TRUE(recorder.updates().empty());
    EXPECT_LT(t.elapsed(), 5000) << "a complete file is not waited for";
}

TEST_F(LocalFilePlayer, StopBeforeThePlaybackHasStarted)
{
    const QString path = tone("early.mp3", {44100, 2, 440, 3.0, 128});
    player->play(path);
    player->stop(); // the job is still opening the file: the stop is kept for it
    ASSERT_TRUE(recorder.waitDone());
    QTest::qWait(500);
    EXPECT_EQ(recorder.doneCount(), 1);
    EXPECT_LE(recorder.updates().size(), 1u);
    for (const auto& x : recorder.updates()) EXPECT_NE(x.time, -1);
    EXPECT_FALSE(player->isPlaying());
}

// A download writing at half the song's bitrate: the buffer check pauses the queue before the
// reader meets the end of what was written and starts it again when enough has arrived; the
// song ends only at its real end.
TEST_F(LocalFilePlayer, GrowingFilePausesAndResumes)
{
    const QByteArray whole = mp3fixtures::encodeTone({44100, 1, 440, 12.0, 32});
    const QString path = dir.filePath("growing.mp3");
    qsizetype written = 24 * 1024;
    ASSERT_TRUE(mp3fixtures::writeFile(path, whole.left(written)));
    bool downloadComplete = false;
    qint64 completedAtMs = 0;
    QTimer writer;
    QObject::connect(&writer, &QTimer::timeout, [&] {
        const QByteArray more = whole.mid(written, 1024); // 2 KB/s, the song needs 4 KB/s
        mp3fixtures::appendFile(path, more);
        written += more.size();
        if (written >= whole.size()) {
            writer.stop();
            downloadComplete = true;
            completedAtMs = recorder.clock.elapsed();
            player->disableBufferChecking();
        }
    });
    writer.start(500);
    player->play(path);
    ASSERT_TRUE(recorder.waitDone(90000));

    ASSERT_TRUE(downloadComplete);
    const auto u = recorder.updates();
    ASSERT_GE(u.size(), 3u);
    EXPECT_EQ(u.back().time, -1);
    EXPECT_GE(u.back().atMs, completedAtMs);
    qint32 maxTime = 0;
    for (const auto& x : u) maxTime = std::max(maxTime, x.time);
    EXPECT_GE(maxTime, 11); // the whole 12 s were played, not cut at a current end
    EXPECT_GE(recorder.longestHoldMs(), 1400); // waited for data: a value held longer than a second
}

TEST_F(LocalFilePlayer, InterruptionPausesAndItsEndResumes)
{
    const QString path = tone("four.mp3", {44100, 2, 440, 4.0, 128});
    LogCapture log;
    auto& session = platform::AudioSession::sharedInstance();
    playComplete(path);
    ASSERT_TRUE(recorder.waitTimeAtLeast(1));
    session.reportInterruption(platform::kAudioSessionBeginInterruption);
    ASSERT_TRUE(spinUntil([&] { return player->interruptedOnPlayback(); }, 5000));
    EXPECT_EQ(log.count("Interrupted. Stopping playback or recording."), 1);
    QTest::qWait(1500);
    const size_t whilePaused = recorder.updates().size();
    QTest::qWait(1000);
    // Held still, and told so once, not every slice.
    EXPECT_LE(recorder.updates().size(), whilePaused + 1);
    const qint32 heldAt = recorder.updates().back().time;
    EXPECT_TRUE(player->isPlaying()); // a pause is no end

    session.reportInterruption(platform::kAudioSessionEndInterruption);
    ASSERT_TRUE(spinUntil([&] { return !player->interruptedOnPlayback(); }, 5000));
    ASSERT_TRUE(recorder.waitDone());
    qint32 maxTime = 0;
    for (const auto& x : recorder.updates()) maxTime = std::max(maxTime, x.time);
    EXPECT_GT(maxTime, heldAt);
    EXPECT_GE(recorder.longestHoldMs(), 2000); // the 2.5 s pause
    EXPECT_EQ(maxTime, 4);
    EXPECT_EQ(recorder.updates().back().time, -1);
}

TEST_F(LocalFilePlayer, InterruptionsWhileIdle)
{
    // An end without a begin does nothing; a begin while idle is remembered and the next end
    // clears it (its resume finds no playback).
    ALocalFilePlayer::interruptionListenerCallback(player, platform::kAudioSessionEndInterruption);
    EXPECT_FALSE(player->interruptedOnPlayback());
    ALocalFilePlayer::interruptionListenerCallback(player, platform::kAudioSessionBeginInterruption);
    EXPECT_TRUE(player->interruptedOnPlayback());
    ALocalFilePlayer::interruptionListenerCallback(player, 7);
    EXPECT_TRUE(player->interruptedOnPlayback());
    ALocalFilePlayer::interruptionListenerCallback(player, platform::kAudioSessionEndInterruption);
    EXPECT_FALSE(player->interruptedOnPlayback());
    player->pause();
    player->resume();
    player->disableBufferChecking();
    EXPECT_FALSE(platform::AudioSession::sharedInstance().isActive()); // resume touched nothing
    EXPECT_FALSE(player->isPlaying());
    QTest::qWait(300);
    EXPECT_TRUE(recorder.notices.empty());
}

TEST_F(LocalFilePlayer, DelegateDestroyedDuringPlaybackGetsNothing)
{
    const QString path = tone("gone.mp3", {44100, 2, 440, 2.0, 128});
    auto* gone = new Recorder;
    player->setDelegate(gone);
    playComplete(path);
    ASSERT_TRUE(gone->waitTimeAtLeast(0));
    delete gone; // notices already queued for it are dropped
    QTest::qWait(400);
    player->setDelegate(&recorder);
    ASSERT_TRUE(recorder.waitDone());
    EXPECT_EQ(recorder.doneCount(), 1);
}

// When the ten waits run out, the older job is still playing: it gives way at once and reports
// nothing more, and the new song plays to its end with one -1 and one done notice.
TEST_F(LocalFilePlayer, OlderJobGivesWayToTheNewOne)
{
    const QString longSong = tone("long.mp3", {44100, 1, 440, 30.0, 32});
    const QString next = tone("next.mp3", {44100, 2, 880, 2.0, 128});
    LogCapture log;
    playComplete(longSong);
    ASSERT_TRUE(recorder.waitTimeAtLeast(0));
    playComplete(next); // waits 10 × 1 s for the first job, then starts anyway
    EXPECT_EQ(log.count("Waiting to play"), 10);
    const size_t startedAt = recorder.notices.size();
    ASSERT_TRUE(recorder.waitDone());
    QTest::qWait(1200);

    EXPECT_EQ(recorder.doneCount(), 1);
    EXPECT_TRUE(recorder.notices.back().done);
    std::vector<qint32> after;
    for (size_t i = startedAt; i < recorder.notices.size(); ++i)
        if (!recorder.notices[i].done) after.push_back(recorder.notices[i].time);
    ASSERT_GE(after.size(), 3u);
    // After the first couple of updates (queued before the old job saw it was superseded) only the
    // new song's times come: small, rising to its 2 s, then one -1.
    EXPECT_EQ(std::count(after.begin(), after.end(), -1), 1);
    EXPECT_EQ(after.back(), -1);
    EXPECT_LE(*std::max_element(after.end() - std::min<size_t>(after.size(), 4), after.end()), 2);
    EXPECT_FALSE(player->isPlaying());
}
