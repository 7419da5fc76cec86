// Output to the sound server through Qt Multimedia: a QAudioSink made on the play thread, fed
// from the queue's device; its timers and ours run in the play loop's event-loop slices.
#include "AudioOutput.h"

#include <QAbstractEventDispatcher>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <vector>

namespace platform {
namespace {

// Audio the sound server holds for us, and how often we top it up. Pushing a quarter second at a
// time, rather than letting the sink pull a 20 ms period per tick, keeps writes to the server (and
// the play thread's wake-ups) few; the first audio also goes out at start, not at the first tick.
constexpr int kServerBufferMs = 1000;
constexpr int kFeedMs = 250;
// The sound server backend of Qt 6.4 ticks every 20 ms for as long as its stream is open, even
// when it is written to rather than pulling; in that mode a tick only settles the sink's state.
// Its timer is slowed to this, which is most of the play thread's wake-ups gone.
constexpr int kBackendTickMs = 1000;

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
    // What the server has played (its read position less its latency), not what we have written.
    qint64 playedUSecs() const override { return sink_->processedUSecs(); }

    bool drained() const override
    {
        if (!source_ || source_->bytesAvailable() > 0) {
            emptySince_.invalidate();
            return false;
        }
        if (!emptySince_.isValid()) emptySince_.start();
        const qint64 writtenUs = written_ * 1000000 / (qint64(format_.sampleRate) * format_.bytesPerFrame());
        // The played position may stop short of the end by the server's latency estimate; the
        // time bound covers that.
        return sink_->processedUSecs() + 20000 >= writtenUs || emptySince_.elapsed() >= kServerBufferMs + 200;
    }

private:
    // Stretches the backend's own short timers (found by the parent it was given) to
    // kBackendTickMs, keeping their ids so that the backend still stops them as usual.
    void slowBackendTick()
    {
        QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
        if (!dispatcher) return;
        for (QObject* child : children()) {
            if (child == sink_.get() || !child->inherits("QPlatformAudioSink")) continue;
            for (const auto& t : dispatcher->registeredTimers(child)) {
                if (t.interval >= kBackendTickMs) continue;
                dispatcher->unregisterTimer(t.timerId);
                dispatcher->registerTimer(t.timerId, kBackendTickMs, t.timerType, child);
            }
            for (QTimer* timer : child->findChildren<QTimer*>())
                if (timer->isActive() && timer->interval() < kBackendTickMs) timer->setInterval(kBackendTickMs);
        }
    }

    void feed()
    {
        if (!io_ || !source_ || sink_->state() == QAudio::SuspendedState) return;
        qint64 room = sink_->bytesFree();
        room -= room % format_.bytesPerFrame();
        while (room > 0) {
            if (qint64(scratch_.size()) < room) scratch_.resize(size_t(room));
            const qint64 got = source_->read(scratch_.data(), room);
            if (got <= 0) break;
            const qint64 put = io_->write(scratch_.data(), got);
            if (put > 0) written_ += put;
            if (put < got) break; // the rest of this read is lost; the server was full after all
            room -= got;
        }
    }

    PcmFormat format_;
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* io_ = nullptr; // owned by the sink
    QIODevice* source_ = nullptr;
    QTimer feedTimer_;
    std::vector<char> scratch_;
    qint64 written_ = 0;
    mutable QElapsedTimer emptySince_;
};

} // namespace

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
