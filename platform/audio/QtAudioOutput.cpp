// Output to the sound server through Qt Multimedia: a QAudioSink made on the play thread, fed
// from the queue's device; its timers and ours run in the play loop's event-loop slices.
#include "AudioOutput.h"

#include <QAbstractEventDispatcher>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QDeadlineTimer>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <QVersionNumber>
#include <algorithm>
#include <vector>

namespace platform {
namespace {

// Audio the sound server holds for us, and how often we top it up. Pushing half a second at a
// time, rather than letting the sink pull a 20 ms period per tick, keeps writes to the server (and
// the play thread's and the server's wake-ups) few: going from a quarter second to half a second
// took about a sixteenth off the player's CPU time, and the server still holds a second when a
// top-up is due, more than before. (A second at a time into two seconds broke the sound in the
// middle of short songs under load.) The first audio goes out at start, not at the first tick.
constexpr int kServerBufferMs = 1500;
constexpr int kFeedMs = 500;
// At the end of a song the server is kept fed with silence until its played position has passed
// the song's last sample by this much: the position is the server's read position less its
// latency estimate, and the margin covers what that estimate can be off by. Stopping the stream
// any sooner drops what the server still holds, which is the song's last milliseconds.
constexpr int kDrainMarginMs = 50;
// How long the end of a song may take beyond its own length: what the server can hold and a
// second more. A server that stalls, fails or never reports is stopped then.
constexpr int kDrainSlackMs = kServerBufferMs + 1000;

// The sound server backend of Qt 6.4 ticks every 20 ms (one timer of its own) for as long as its
// stream is open, even when it is written to rather than pulling; in that mode a tick only
// settles the sink's state. That timer is slowed to once a second, which is most of the play
// thread's wake-ups gone. Checked on Qt 6.4.2; other versions keep their own timers untouched.
constexpr int kBackendTickMs = 20;
constexpr int kSlowBackendTickMs = 1000;
#if QT_VERSION >= QT_VERSION_CHECK(6, 4, 0) && QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
constexpr bool kBackendTickCheckedForBuild = true;
#else
constexpr bool kBackendTickCheckedForBuild = false;
#endif

bool backendTickChecked()
{
    static const bool checked = [] {
        const QVersionNumber v = QVersionNumber::fromString(QLatin1StringView(qVersion()));
        return kBackendTickCheckedForBuild && v.majorVersion() == 6 && v.minorVersion() == 4;
    }();
    return checked;
}

class QtAudioOutput : public QObject, public AudioOutput {
public:
    QtAudioOutput(const QAudioDevice& device, const PcmFormat& format) : format_(format)
    {
        QAudioFormat f;
        f.setSampleRate(format.sampleRate);
        f.setChannelCount(format.channels);
        f.setSampleFormat(QAudioFormat::Int16);
        // Our object is the parent the sink hands to its backend, so the backend can be found.
        sink_ = std::make_unique<QAudioSink>(device, f, this);
        sink_->setBufferSize(qsizetype(format.sampleRate) * format.bytesPerFrame() * kServerBufferMs / 1000);
        feedTimer_.setInterval(kFeedMs);
        QObject::connect(&feedTimer_, &QTimer::timeout, this, [this] {
            slowBackendTick(); // in case the backend restarted its timer (after an underrun, say)
            feed();
        });
    }
    ~QtAudioOutput() override
    {
        if (sink_) sink_->stop();
    }

    bool start(QIODevice* source) override
    {
        source_ = source;
        io_ = sink_->start();
        if (!io_) return false;
        songBytes_ = silenceBytes_ = 0;
        pending_.clear();
        finishing_ = false;
        drainDeadline_ = QDeadlineTimer(QDeadlineTimer::Forever);
        // New audio in the queue goes out at once when the server has room for it.
        QObject::connect(source_, &QIODevice::readyRead, this, [this] { feed(); });
        slowBackendTick();
        feedTimer_.start();
        feed();
        return true;
    }
    void suspend() override
    {
        feedTimer_.stop();
        sink_->suspend();
    }
    void resume() override
    {
        sink_->resume();
        slowBackendTick(); // resuming restarts its timer
        feedTimer_.start();
        if (finishing_) armDrainDeadline(); // a pause does not count against it
        feed();
    }
    void stop() override
    {
        feedTimer_.stop();
        if (source_) QObject::disconnect(source_, nullptr, this, nullptr);
        sink_->stop();
        io_ = nullptr;
    }
    void setVolume(float volume) override { sink_->setVolume(volume); }
    // What the server has played of the song (its read position less its latency), not what we
    // have written; the silence after the song does not count.
    qint64 playedUSecs() const override { return std::min(sink_->processedUSecs(), usecsOf(songBytes_)); }

    void finish() override
    {
        finishing_ = true;
        armDrainDeadline();
        feed();
    }

    bool drained() override
    {
        if (drainDeadline_.hasExpired()) return true;
        feed(); // the rest of the song, then silence, so the server never runs dry before it has played
        if (!source_ || source_->bytesAvailable() > 0 || !pending_.isEmpty()) return false;
        // Both the server's own account of what it has taken (what we may write again) and its
        // played position must be past the song: the position alone runs on the wall clock and
        // can get ahead of a server that has not been given the processor.
        const qint64 notTaken = std::max<qint64>(0, sink_->bufferSize() - sink_->bytesFree());
        const bool songTaken = notTaken <= silenceBytes_; // all it has yet to take is silence
        return songTaken && sink_->processedUSecs() >= usecsOf(songBytes_) + kDrainMarginMs * 1000;
    }

private:
    // The song's rest (what the source and we still hold) plays in its own time, plus the slack.
    void armDrainDeadline()
    {
        const qint64 left = (source_ ? source_->bytesAvailable() : 0) + pending_.size();
        drainDeadline_.setRemainingTime(usecsOf(left) / 1000 + kDrainSlackMs);
    }

    qint64 usecsOf(qint64 bytes) const
    {
        return bytes * 1000000 / (qint64(format_.sampleRate) * format_.bytesPerFrame());
    }

    // Stretches the backend's own 20 ms timer (the backend is found by the parent it was given)
    // to kSlowBackendTickMs, keeping its id so that the backend still stops it as usual. Only
    // on the Qt versions where that timer was checked, and only a timer of the expected period.
    void slowBackendTick()
    {
        if (!backendTickChecked()) return;
        QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
        if (!dispatcher) return;
        for (QObject* child : children()) {
            if (child == sink_.get() || !child->inherits("QPlatformAudioSink")) continue;
            for (const auto& t : dispatcher->registeredTimers(child)) {
                if (t.interval != kBackendTickMs) continue;
                dispatcher->unregisterTimer(t.timerId);
                dispatcher->registerTimer(t.timerId, kSlowBackendTickMs, t.timerType, child);
            }
        }
    }

    void feed()
    {
        if (!io_ || !source_ || sink_->state() == QAudio::SuspendedState) return;
        qint64 room = sink_->bytesFree();
        room -= room % format_.bytesPerFrame();
        while (room > 0) {
            if (pending_.isEmpty()) {
                if (qint64(scratch_.size()) < room) scratch_.resize(size_t(room));
                const qint64 got = source_->read(scratch_.data(), room);
                if (got <= 0) break;
                pending_ = QByteArray(scratch_.data(), qsizetype(got));
            }
            const qint64 put = std::max<qint64>(0, io_->write(pending_.constData(), pending_.size()));
            songBytes_ += put;
            room -= put;
            // What the server did not take waits for the next feed: no sample is dropped.
            pending_.remove(0, qsizetype(put));
            if (!pending_.isEmpty()) return;
        }
        if (finishing_ && room > 0 && source_->bytesAvailable() == 0) {
            if (qint64(silence_.size()) < room) silence_.resize(size_t(room), 0);
            silenceBytes_ += std::max<qint64>(0, io_->write(silence_.data(), room));
        }
    }

    PcmFormat format_;
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* io_ = nullptr; // owned by the sink
    QIODevice* source_ = nullptr;
    QTimer feedTimer_;
    std::vector<char> scratch_;
    std::vector<char> silence_;
    QByteArray pending_;     // read from the source, not yet taken by the server
    qint64 songBytes_ = 0;   // the song's audio written to the server
    qint64 silenceBytes_ = 0; // silence written after it, while it plays out
    bool finishing_ = false; // no audio beyond what the source holds will come
    QDeadlineTimer drainDeadline_{QDeadlineTimer::Forever}; // for the end of the song, once finishing
};

} // namespace

QtBackendTick qtBackendTick()
{
    return {kBackendTickMs, kSlowBackendTickMs, backendTickChecked()};
}

bool qtAudioOutputAvailable()
{
    return !QMediaDevices::defaultAudioOutput().isNull();
}

std::unique_ptr<AudioOutput> createQtAudioOutput(const PcmFormat& format)
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return nullptr;
    return std::make_unique<QtAudioOutput>(device, format);
}

} // namespace platform
