// The local file player on the null output (real time, no sound server needed): the order of its
// notices, stop, a file that cannot be opened, a file that grows while it plays, interruptions,
// and a table of commands that race with a playback's start and end. A test waits for notices,
// and for the end of the play job, after which no notice can follow; only the interruption lets
// time pass, since the pause's length is what it looks at.
#include "ALocalFilePlayer.h"
#include "AudioQueue.h"
#include "AudioSession.h"
#include "LogCapture.h"
#include "Mp3Fixtures.h"
#include "SpinUntil.h"

#include <QCoreApplication>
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
    void localFilePlayerCouldNotPlay(ALocalFilePlayer*, const QString& reason) override
    {
        noSound.push_back({reason, notices.size()});
    }
    void localFilePlayerBeganNext(ALocalFilePlayer*) override { beganNext.push_back(notices.size()); }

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
    // "Could not play" notices: the reason, and how many other notices had come before it.
    std::vector<std::pair<QString, size_t>> noSound;
    // "Began next" notices: how many other notices had come before each.
    std::vector<size_t> beganNext;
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
        EXPECT_TRUE(settle());
        player->setDelegate(nullptr);
    }
    // Until no play job is left, then every notice queued so far is handled: the player queues a
    // job's last notice before it lets go of the job, so nothing of it can come after this.
    bool settle()
    {
        const bool ended = spinUntil([&] { return !player->hasPlayJob(); }, kDoneTimeoutMs);
        QCoreApplication::sendPostedEvents();
        return ended;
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
    ASSERT_TRUE(settle());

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

// The encoder's delay and padding are not heard when its Info frame names them: the song lasts
// exactly as long as the signal it was made from. Without the frame there is nothing to trim, and
// nothing of the song is lost either.
TEST_F(LocalFilePlayer, PlaysExactlyTheSourceLength)
{
    const auto withInfoFrame = [](Tone t) {
        t.infoFrame = true;
        return t;
    };
    struct Case {
        const char* name;
        Tone signal;
        bool trimmed;
    };
    const Case cases[] = {
        {"constant bitrate with an Info frame", withInfoFrame({44100, 2, 440, 1.3, 128}), true},
        {"variable bitrate with a Xing frame", {44100, 1, 523.25, 1.1, 128, true}, true},
        {"MPEG-2 with a Xing frame", {22050, 1, 330, 0.9, 64, true}, true},
        {"tags in front and an Info frame", withInfoFrame({44100, 2, 440, 0.7, 160, false, 3000}), true},
        {"no Info frame", {44100, 2, 440, 1.0, 128}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.notices.clear();
        const QString path = tone("exact.mp3", c.signal);
        playComplete(path);
        ASSERT_TRUE(recorder.waitDone());
        ASSERT_TRUE(settle());
        // The last time update comes after the queue stopped: it holds everything that played.
        const double heard = double(player->playedMicroseconds()) * c.signal.sampleRate / 1e6;
        const double source = std::round(c.signal.seconds * c.signal.sampleRate);
        if (c.trimmed)
            EXPECT_NEAR(heard, source, 2.0);
        else
            EXPECT_GE(heard, source + 576); // the encoder's delay at least: it is all played
    }
}

// Ending at once (seamless listening) keeps every notice of a playback to its end, in order:
// the times, one -1 and the done notice last, and the whole song heard.
TEST_F(LocalFilePlayer, EndingAtOnceKeepsTheNoticesOfTheEnd)
{
    Tone signal{44100, 2, 440, 1.2, 128};
    signal.infoFrame = true;
    const QString path = tone("at-once.mp3", signal);
    player->setEndsAtOnce(true);
    playComplete(path);
    const bool done = recorder.waitDone();
    const bool settled = settle();
    player->setEndsAtOnce(false);
    ASSERT_TRUE(done);
    ASSERT_TRUE(settled);
    const auto& n = recorder.notices;
    ASSERT_GE(n.size(), 3u);
    EXPECT_EQ(recorder.doneCount(), 1);
    EXPECT_TRUE(n.back().done);
    EXPECT_EQ(n[n.size() - 2].time, -1);
    const auto u = recorder.updates();
    EXPECT_EQ(std::count_if(u.begin(), u.end(), [](const auto& x) { return x.time == -1; }), 1);
    EXPECT_NEAR(double(player->playedMicroseconds()) * 44100 / 1e6, std::round(1.2 * 44100), 2.0);
}

// A file given ahead is heard right after the last sample of the one before, in the same
// stream: the song before ends with its whole length and a -1, the next one's times count from
// zero, and the one done notice is the next song's end, with all of it heard.
TEST_F(LocalFilePlayer, AFileGivenAheadFollowsInTheSameStream)
{
    Tone first{44100, 2, 440, 1.2, 128}, second{44100, 2, 660, 0.9, 128};
    first.infoFrame = second.infoFrame = true;
    const QString a = tone("a.mp3", first), b = tone("b.mp3", second);
    player->setEndsAtOnce(true);
    playComplete(a);
    player->playNext(b);
    const bool done = recorder.waitDone();
    const bool settled = settle();
    player->setEndsAtOnce(false);
    ASSERT_TRUE(done);
    ASSERT_TRUE(settled);

    ASSERT_EQ(recorder.beganNext.size(), 1u);
    EXPECT_EQ(recorder.doneCount(), 1);
    const auto& n = recorder.notices;
    const size_t at = recorder.beganNext.front();
    ASSERT_GE(at, 2u);
    EXPECT_EQ(n[at - 2].time, 1); // the first song's whole second
    EXPECT_EQ(n[at - 1].time, -1);
    ASSERT_GT(n.size(), at + 1);
    EXPECT_FALSE(n[at].done);
    EXPECT_EQ(n[at].time, 0);
    EXPECT_EQ(n[n.size() - 2].time, -1);
    EXPECT_TRUE(n.back().done);
    // The second song's time is its own, to its last sample.
    EXPECT_NEAR(double(player->playedMicroseconds()) * 44100 / 1e6, std::round(0.9 * 44100), 2.0);
}

// A next file that cannot follow in the same stream, or that was taken back, or a playback
// stopped before the next file was heard: no "began next", and the playback ends as always.
TEST_F(LocalFilePlayer, AFileGivenAheadThatDoesNotFollow)
{
    Tone first{44100, 2, 440, 1.0, 128}, other{22050, 1, 440, 0.5, 64};
    first.infoFrame = true;
    const QString a = tone("a.mp3", first), b = tone("b.mp3", first), otherRate = tone("other.mp3", other);
    enum class Then { Nothing, TakenBack, Stopped };
    struct Case {
        const char* what;
        QString next;
        Then then;
        bool playsToItsEnd;
    };
    const Case cases[] = {
        {"another rate and channel count", otherRate, Then::Nothing, true},
        {"no such file", dir.filePath("missing.mp3"), Then::Nothing, true},
        {"taken back", b, Then::TakenBack, true},
        {"stopped before the next file", b, Then::Stopped, false},
    };
    player->setEndsAtOnce(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.notices.clear();
        recorder.beganNext.clear();
        playComplete(a);
        player->playNext(c.next);
        if (c.then == Then::TakenBack) player->playNext(QString());
        if (c.then == Then::Stopped) {
            ASSERT_TRUE(recorder.waitTimeAtLeast(0));
            player->stop();
        }
        ASSERT_TRUE(recorder.waitDone());
        ASSERT_TRUE(settle());
        EXPECT_TRUE(recorder.beganNext.empty());
        EXPECT_EQ(recorder.doneCount(), 1);
        const auto u = recorder.updates();
        EXPECT_EQ(std::count_if(u.begin(), u.end(), [](const auto& x) { return x.time == -1; }), c.playsToItsEnd ? 1 : 0);
        if (c.playsToItsEnd) {
            EXPECT_NEAR(double(player->playedMicroseconds()) * 44100 / 1e6, 44100.0, 2.0);
        }
    }
    player->setEndsAtOnce(false);
}

// A pause near the end of a song holds it there for as long as the listener likes: the end is
// heard after the resume, in full, also when the next file follows in the same stream, and the
// play-out's bound does not count the pause.
TEST_F(LocalFilePlayer, APauseAtTheEndOfASongHoldsItThere)
{
    Tone first{44100, 2, 440, 1.5, 128}, second{44100, 2, 660, 0.8, 128};
    first.infoFrame = second.infoFrame = true;
    const QString a = tone("a.mp3", first), b = tone("b.mp3", second);
    struct Case {
        const char* what;
        bool followed;
        int pauseMs;
    };
    const Case cases[] = {
        {"the next file given ahead", true, 1500},
        {"the play-out of the last file, longer than its bound", false, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.notices.clear();
        recorder.beganNext.clear();
        player->setEndsAtOnce(c.followed);
        playComplete(a);
        if (c.followed) player->playNext(b);
        // The file's end has been read by now (the queue holds three half-second buffers).
        ASSERT_TRUE(recorder.waitTimeAtLeast(1));
        player->pause();
        QTest::qWait(c.pauseMs);
        EXPECT_EQ(recorder.doneCount(), 0);
        player->resume();
        const bool done = recorder.waitDone();
        const bool settled = settle();
        player->setEndsAtOnce(false);
        ASSERT_TRUE(done);
        ASSERT_TRUE(settled);
        EXPECT_GE(recorder.longestHoldMs(), c.pauseMs - 300);
        EXPECT_EQ(recorder.beganNext.size(), c.followed ? 1u : 0u);
        const double whole = c.followed ? 0.8 : 1.5;
        EXPECT_NEAR(double(player->playedMicroseconds()) * 44100 / 1e6, std::round(whole * 44100), 2.0);
    }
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
    ASSERT_TRUE(settle());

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
    ASSERT_TRUE(settle());
    EXPECT_FALSE(everPlaying || player->isPlaying());
    EXPECT_EQ(recorder.doneCount(), 1);
    EXPECT_TRUE(recorder.updates().empty());
    EXPECT_FALSE(platform::AudioSession::sharedInstance().isActive());
}

// A file that makes no sound (it does not open, or none of it decodes) is told as such, with the
// reason, right before its done notice, and logged once; no time update makes it look started.
TEST_F(LocalFilePlayer, FilesThatMakeNoSoundAreToldWithTheReason)
{
    std::vector<mp3fixtures::UndecodableBody> bodies = mp3fixtures::undecodableBodies();
    bodies.push_back({"no file at all", QByteArray(), "No such file or directory"});
    for (const mp3fixtures::UndecodableBody& body : bodies) {
        SCOPED_TRACE(body.what);
        recorder.notices.clear();
        recorder.noSound.clear();
        const QString path = dir.filePath(QString::fromUtf8(body.what) + ".mp3");
        if (!body.bytes.isEmpty()) {
            ASSERT_TRUE(mp3fixtures::writeFile(path, body.bytes));
        }
        LogCapture log;
        playComplete(path);
        ASSERT_TRUE(recorder.waitDone());
        ASSERT_TRUE(settle());
        EXPECT_TRUE(recorder.updates().empty());
        EXPECT_EQ(recorder.doneCount(), 1);
        ASSERT_EQ(recorder.noSound.size(), 1u);
        const auto& [reason, before] = recorder.noSound.front();
        EXPECT_TRUE(reason.startsWith(QString::fromUtf8(body.reason))) << reason.toStdString();
        EXPECT_EQ(before, recorder.notices.size() - 1) << "right before the done notice";
        const QStringList lines = log.startingWith(QStringLiteral("Could not play "));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines.front(), QStringLiteral("Could not play %1: %2").arg(path, reason));
        EXPECT_FALSE(player->isPlaying());
    }
}

// A free-format stream plays to its end like any other.
TEST_F(LocalFilePlayer, FreeFormatPlaysToItsEnd)
{
    const QString path = tone("free.mp3", {44100, 2, 440, 3.0, 160, false, 0, 0.5, true});
    playComplete(path);
    ASSERT_TRUE(recorder.waitDone());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(recorder.noSound.empty());
    const auto u = recorder.updates();
    ASSERT_GE(u.size(), 3u);
    EXPECT_EQ(u.back().time, -1);
    qint32 maxTime = 0;
    for (const auto& x : u) maxTime = std::max(maxTime, x.time);
    EXPECT_EQ(maxTime, 3);
    EXPECT_GE(u[u.size() - 2].atMs - u.front().atMs, 2500) << "heard at real pace";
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
    // The pause's length is what is looked at here, so the test lets it last.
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
    ASSERT_TRUE(settle());
    EXPECT_TRUE(recorder.notices.empty());
}

TEST_F(LocalFilePlayer, DelegateDestroyedDuringPlaybackGetsNothing)
{
    const QString path = tone("gone.mp3", {44100, 2, 440, 2.0, 128});
    auto* gone = new Recorder;
    player->setDelegate(gone);
    playComplete(path);
    ASSERT_TRUE(gone->waitTimeAtLeast(0));
    delete gone;
    QCoreApplication::sendPostedEvents(); // the notices already queued for it, dropped
    player->setDelegate(&recorder);
    ASSERT_TRUE(recorder.waitDone());
    EXPECT_EQ(recorder.doneCount(), 1);
}

// Commands that meet a playback while it starts or ends. Each case ends with one playback heard to
// its end or stopped; what it must show after the last play(): exactly one done notice, the last
// notice of all (no time update after it), -1 only for a song that played out, and the overall
// count of done notices (a playback that a newer one replaced reports no end).
TEST_F(LocalFilePlayer, CommandsRacingAPlaybackStartAndEnd)
{
    struct Race {
        const char* name;
        std::function<void()> commands; // the last play() among them comes last
        bool playsOut; // the last playback is heard to its end
        int doneNotices;
        int waitLines; // "Waiting to play"; -1: one or more
    };
    const QString shortSong = tone("short.mp3", {44100, 2, 880, 2.0, 128});
    const QString longSong = tone("long.mp3", {44100, 1, 440, 30.0, 32});
    const Race races[] = {
        {"stop while the job opens the file",
         [&] {
             player->play(shortSong);
             player->stop(); // before the job has set up its queue: it plays nothing
         },
         false, 1, 0},
        {"play while the stopped playback winds down",
         [&] {
             playComplete(longSong);
             ASSERT_TRUE(recorder.waitTimeAtLeast(0));
             player->stop();
             playComplete(shortSong); // waits for the stopped job's end, then plays
         },
         true, 2, -1},
        {"play while the previous playback still plays",
         [&] {
             playComplete(longSong);
             ASSERT_TRUE(recorder.waitTimeAtLeast(0));
             playComplete(shortSong); // the ten waits run out; the older playback gives way
         },
         true, 1, 10},
        {"the file is complete before the playback has set up",
         [&] {
             player->play(shortSong);
             player->disableBufferChecking(); // before the job began: it must not wait for data
         },
         true, 1, 0},
    };
    for (const Race& race : races) {
        SCOPED_TRACE(race.name);
        recorder.notices.clear();
        LogCapture log;
        race.commands();
        if (::testing::Test::HasFatalFailure()) return;
        // What an earlier playback queued before the last play() returned is not the last one's.
        QCoreApplication::sendPostedEvents();
        const size_t afterLastPlay = recorder.notices.size();
        ASSERT_TRUE(recorder.waitDone());
        ASSERT_TRUE(spinUntil([&] { return recorder.doneCount() >= race.doneNotices; }, kDoneTimeoutMs));
        ASSERT_TRUE(settle());

        EXPECT_EQ(recorder.doneCount(), race.doneNotices);
        if (race.waitLines < 0) EXPECT_GE(log.count("Waiting to play"), 1);
        else EXPECT_EQ(log.count("Waiting to play"), race.waitLines);
        std::vector<Recorder::Notice> last(recorder.notices.begin() + qsizetype(afterLastPlay), recorder.notices.end());
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(std::count_if(last.begin(), last.end(), [](const auto& n) { return n.done; }), 1);
        EXPECT_TRUE(last.back().done) << "a time update came after the done notice";
        const long ends = std::count_if(last.begin(), last.end(), [](const auto& n) { return !n.done && n.time == -1; });
        EXPECT_EQ(ends, race.playsOut ? 1 : 0);
        if (race.playsOut) {
            ASSERT_GE(last.size(), 3u);
            EXPECT_EQ(last[last.size() - 2].time, -1);
            // Only the short song's times after the older playback gave way: it ends at 2 s.
            qint32 latest = 0;
            for (size_t i = last.size() >= 4 ? last.size() - 4 : 0; i + 2 < last.size(); ++i)
                latest = std::max(latest, last[i].time);
            EXPECT_EQ(latest, 2);
        } else {
            EXPECT_LE(last.size(), 2u) << "at most one time update from the slice under way";
        }
        EXPECT_FALSE(player->isPlaying());
    }
}
