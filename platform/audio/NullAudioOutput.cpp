// The silent output: audio counts as played at real-time pace measured on a monotonic clock, so
// buffers come back, the sample time advances and the end of the data is met as with a device.
// It wakes only when the buffer at the front of the queue has been played out (about twice a
// second), not on a fixed pull period: between wakes the played position comes from the clock.
#include "AudioOutput.h"
#include "PcmQueueDevice.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cmath>
#include <vector>

namespace platform {
namespace {

// A device takes its first period at once; so does this output.
constexpr int kFirstPeriodMs = 10;
// Without a queue device to say where its next buffer ends, the output wakes this often.
constexpr int kPlainSourceWakeMs = 250;

class NullAudioOutput : public QObject, public AudioOutput {
public:
    explicit NullAudioOutput(const PcmFormat& format) : format_(format), speed_(nullAudioOutputSpeed())
    {
        wake_.setSingleShot(true);
        wake_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&wake_, &QTimer::timeout, this, [this] { consume(); });
    }

    bool start(QIODevice* source) override
    {
        source_ = source;
        queue_ = qobject_cast<PcmQueueDevice*>(source);
        clock_.start();
        last_ = 0;
        credit_ = framesPerSecond() * kFirstPeriodMs / 1000.0;
        suspended_ = idle_ = false;
        // Audio that arrives while the device idles for want of it starts playing then.
        QObject::connect(source_, &QIODevice::readyRead, this, [this] {
            if (suspended_ || !idle_) return;
            idle_ = false;
            last_ = clock_.nsecsElapsed();
            consume();
        });
        consume();
        return true;
    }
    void suspend() override
    {
        consume();
        wake_.stop();
        suspended_ = true;
    }
    void resume() override
    {
        suspended_ = false;
        last_ = clock_.nsecsElapsed();
        consume();
    }
    void stop() override
    {
        wake_.stop();
        if (source_) QObject::disconnect(source_, nullptr, this, nullptr);
        source_ = nullptr;
        queue_ = nullptr;
    }
    // What the clock says has played since the last wake, as far as there was audio for it.
    qint64 playedUSecs() const override
    {
        qint64 frames = played_;
        if (source_ && !suspended_) {
            const double owed = credit_ + double(clock_.nsecsElapsed() - last_) * 1e-9 * framesPerSecond();
            frames += std::min(qint64(std::floor(owed)), source_->bytesAvailable() / format_.bytesPerFrame());
        }
        return frames * 1000000 / format_.sampleRate;
    }
    // What is consumed is heard at that moment: nothing is left in a device.
    bool drained() override { return true; }

private:
    double framesPerSecond() const { return format_.sampleRate * speed_; }

    // Takes from the source what the clock says has played, then sleeps until the front buffer
    // is due. Short of audio the device idles: that time is lost, not owed.
    void consume()
    {
        if (!source_ || suspended_) return;
        const qint64 now = clock_.nsecsElapsed();
        credit_ += double(now - last_) * 1e-9 * framesPerSecond();
        last_ = now;
        const qint64 frames = qint64(std::floor(credit_));
        qint64 gotFrames = 0;
        if (frames > 0) {
            const qint64 bytes = frames * format_.bytesPerFrame();
            if (qint64(scratch_.size()) < bytes) scratch_.resize(size_t(bytes));
            gotFrames = std::max<qint64>(0, source_->read(scratch_.data(), bytes)) / format_.bytesPerFrame();
            played_ += gotFrames;
        }
        credit_ = gotFrames < frames ? 0 : credit_ - double(frames);
        scheduleWake();
    }

    void scheduleWake()
    {
        const qint64 available = source_->bytesAvailable() / format_.bytesPerFrame();
        idle_ = available <= 0;
        if (idle_) return; // the next audio's readyRead wakes us
        qint64 due = queue_ ? queue_->bytesToNextHandOn() / format_.bytesPerFrame() : 0;
        if (due <= 0) due = std::min<qint64>(available, qint64(framesPerSecond() * kPlainSourceWakeMs / 1000));
        const double ms = std::max(0.0, (double(due) - credit_) * 1000.0 / framesPerSecond());
        wake_.start(int(std::ceil(ms)));
    }

    PcmFormat format_;
    double speed_;
    QIODevice* source_ = nullptr;
    PcmQueueDevice* queue_ = nullptr; // the source, when it is the queue's device
    QTimer wake_;
    QElapsedTimer clock_;
    qint64 last_ = 0;     // clock reading of the last wake
    double credit_ = 0;   // frames the clock has played beyond what was taken
    qint64 played_ = 0;   // frames taken from the source
    bool suspended_ = false;
    bool idle_ = false;   // the source ran dry: the device waits for audio, and its clock with it
    std::vector<char> scratch_;
};

} // namespace

std::unique_ptr<AudioOutput> createNullAudioOutput(const PcmFormat& format)
{
    return std::make_unique<NullAudioOutput>(format);
}

} // namespace platform
