// The Qt output's hold on the sound server backend it tunes: on this Qt the backend keeps exactly
// one timer of its own at the period the output expects, and the output slows that timer and no
// other, through pause and resume. When a Qt upgrade changes the backend, this fails loudly
// rather than leaving the workaround to starve or miss it.
#include "AudioOutput.h"
#include "SoundServer.h"

#include <QAbstractEventDispatcher>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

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
