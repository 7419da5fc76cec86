// The silent output: pulls audio at real-time pace measured on a monotonic clock, so buffers come
// back, the sample time advances and the end of the data is met as with a device.
#include "AudioOutput.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cmath>
#include <vector>

namespace platform {
namespace {

// Pull period: short enough that the sample time moves smoothly for the 0.25 s time updates.
constexpr int kTickMs = 10;

class NullAudioOutput : public QObject, public AudioOutput {
public:
    explicit NullAudioOutput(const PcmFormat& format) : format_(format), speed_(nullAudioOutputSpeed())
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    }

    bool start(QIODevice* source) override
    {
        source_ = source;
        clock_.start();
        last_ = 0;
        // A device takes its first period at once.
        credit_ = format_.sampleRate * speed_ * kTickMs / 1000.0;
        timer_.start();
        tick();
        return true;
    }
    void suspend() override
    {
        tick();
        timer_.stop();
    }
    void resume() override
    {
        last_ = clock_.nsecsElapsed();
        timer_.start();
    }
    void stop() override
    {
        timer_.stop();
        source_ = nullptr;
    }
    qint64 playedUSecs() const override { return played_ * 1000000 / format_.sampleRate; }
    // What is pulled is heard at that moment: nothing is left in a device.
    bool drained() override { return true; }

private:
    void tick()
    {
        if (!source_) return;
        const qint64 now = clock_.nsecsElapsed();
        credit_ += double(now - last_) * 1e-9 * format_.sampleRate * speed_;
        last_ = now;
        const qint64 frames = qint64(std::floor(credit_));
        if (frames <= 0) return;
        const qint64 bytes = frames * format_.bytesPerFrame();
        if (qint64(scratch_.size()) < bytes) scratch_.resize(size_t(bytes));
        const qint64 got = std::max<qint64>(0, source_->read(scratch_.data(), bytes));
        const qint64 gotFrames = got / format_.bytesPerFrame();
        played_ += gotFrames;
        // Short of audio the device idles: that time is lost, not owed.
        credit_ = gotFrames < frames ? 0 : credit_ - double(frames);
    }

    PcmFormat format_;
    double speed_;
    QIODevice* source_ = nullptr;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    double credit_ = 0;
    qint64 played_ = 0;
    std::vector<char> scratch_;
};

} // namespace

std::unique_ptr<AudioOutput> createNullAudioOutput(const PcmFormat& format)
{
    return std::make_unique<NullAudioOutput>(format);
}

} // namespace platform
