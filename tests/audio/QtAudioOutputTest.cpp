// The Qt output against the private sound server. Its hold on the backend it tunes: on this Qt
// the backend keeps exactly one timer of its own at the period the output expects, and the output
// slows that timer and no other, through pause and resume; when a Qt upgrade changes the backend,
// this fails loudly rather than leaving the workaround to starve or miss it. And the end of a
// song waits for the server to play it out, but not for a server that has stopped.
#include "AudioOutput.h"
#include "SoundServer.h"

#include "SpinUntil.h"

#include <QAbstractEventDispatcher>
#include <QAudioSink>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

struct BackendTimers {
    int backends = 0;       // children of the owner that are sound server backends
    std::vector<int> intervalsMs;
    int qtimers = 0;        // QTimer objects the backend owns
};

BackendTimers backendTimersOf(QObject* owner)
{
    BackendTimers found;
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    for (QObject* child : owner->children()) {
        if (!child->inherits("QPlatformAudioSink")) continue;
        ++found.backends;
        for (const auto& t : dispatcher->registeredTimers(child)) found.intervalsMs.push_back(t.interval);
        found.qtimers += int(child->findChildren<QTimer*>().size());
    }
    return found;
}

QAudioFormat stereo44k()
{
    QAudioFormat f;
    f.setSampleRate(44100);
    f.setChannelCount(2);
    f.setSampleFormat(QAudioFormat::Int16);
    return f;
}

// Holds the fixture's server still (SIGSTOP to the PID it recorded) for as long as it lives.
class FrozenServer {
public:
    explicit FrozenServer(pid_t pid) : pid_(pid) { frozen_ = pid_ > 0 && ::kill(pid_, SIGSTOP) == 0; }
    ~FrozenServer()
    {
        if (frozen_) ::kill(pid_, SIGCONT);
    }
    bool frozen() const { return frozen_; }

private:
    pid_t pid_;
    bool frozen_ = false;
};

pid_t fixtureServerPid()
{
    QFile f(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/pid");
    return f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toInt()) : 0;
}

} // namespace

TEST(QtAudioOutput, TheBackendKeepsOneTimerOfTheExpectedPeriodAndTheOutputSlowsIt)
{
    if (!soundServerReachable() || !platform::qtAudioOutputAvailable())
        GTEST_SKIP() << kNoSoundServer;
    const platform::QtBackendTick tick = platform::qtBackendTick();

    // The backend as this Qt leaves it: written to, never pulling.
    {
        QObject owner;
        QAudioSink sink(QMediaDevices::defaultAudioOutput(), stereo44k(), &owner);
        ASSERT_NE(sink.start(), nullptr);
        const BackendTimers raw = backendTimersOf(&owner);
        ASSERT_EQ(raw.backends, 1) << "Qt " << qVersion() << " no longer hands the sink's parent to its backend";
        EXPECT_EQ(raw.intervalsMs, std::vector<int>{tick.expectedMs})
            << "Qt " << qVersion() << ": the backend's own timers are not the one the output expects";
        EXPECT_EQ(raw.qtimers, 0) << "Qt " << qVersion() << ": the backend has timer objects of its own";
        sink.stop();
    }

    if (!tick.applies)
        GTEST_SKIP() << "the output leaves the backend's tick alone on Qt " << qVersion()
                     << " (not among the versions it was checked on)";
    QBuffer source;
    source.open(QIODevice::ReadOnly);
    const std::unique_ptr<platform::AudioOutput> output = platform::createQtAudioOutput({44100, 2});
    ASSERT_NE(output, nullptr);
    auto* owner = dynamic_cast<QObject*>(output.get());
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(output->start(&source));
    EXPECT_EQ(backendTimersOf(owner).intervalsMs, std::vector<int>{tick.slowedMs});
    output->suspend();
    EXPECT_TRUE(backendTimersOf(owner).intervalsMs.empty()) << "a suspended backend still ticks";
    output->resume();
    EXPECT_EQ(backendTimersOf(owner).intervalsMs, std::vector<int>{tick.slowedMs}) << "after resume";
    output->stop();
    // The timer kept its id, so the backend still stops it itself.
    EXPECT_TRUE(backendTimersOf(owner).intervalsMs.empty()) << "after stop";
}

TEST(QtAudioOutput, TheEndOfASongDoesNotWaitForAServerThatHasStopped)
{
    if (!soundServerReachable() || !platform::qtAudioOutputAvailable()) GTEST_SKIP() << kNoSoundServer;
    const pid_t server = fixtureServerPid();
    if (server <= 0) GTEST_SKIP() << "not the sound_server fixture's server (no pid file in XDG_RUNTIME_DIR)";

    constexpr int kRate = 44100;
    QByteArray pcm(kRate, '\0'); // half a second of mono silence
    QBuffer source(&pcm);
    source.open(QIODevice::ReadOnly);
    const std::unique_ptr<platform::AudioOutput> output = platform::createQtAudioOutput({kRate, 1});
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(output->start(&source));
    ASSERT_TRUE(spinUntil([&] { return output->playedUSecs() > 0; }, 10000));

    qint64 endedAfterMs = -1;
    {
        FrozenServer frozen(server);
        ASSERT_TRUE(frozen.frozen());
        QElapsedTimer clock;
        clock.start();
        output->finish();
        if (spinUntil([&] { return output->drained(); }, 10000)) endedAfterMs = clock.elapsed();
    }
    output->stop();
    // The rest of the song in its own time, what the server holds and a second more: no sooner
    // (the server might still have played it), and not much later.
    ASSERT_GE(endedAfterMs, 0) << "the output still waits for the stopped server";
    EXPECT_GE(endedAfterMs, 2000);
    EXPECT_LE(endedAfterMs, 4500);
}
