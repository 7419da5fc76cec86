// Output to the sound server through Qt Multimedia: a QAudioSink made on the play thread pulls
// from the queue's device; its timers run in the play loop's event-loop slices.
#include "AudioOutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QElapsedTimer>
#include <QMediaDevices>

namespace platform {
namespace {

class QtAudioOutput : public AudioOutput {
public:
    QtAudioOutput(const QAudioDevice& device, const PcmFormat& format) : format_(format)
    {
        QAudioFormat f;
        f.setSampleRate(format.sampleRate);
        f.setChannelCount(format.channels);
        f.setSampleFormat(QAudioFormat::Int16);
        sink_ = std::make_unique<QAudioSink>(device, f);
    }
    ~QtAudioOutput() override
    {
        if (sink_) sink_->stop();
    }

    bool start(QIODevice* source) override
    {
        source_ = source;
        sink_->start(source);
        return sink_->error() == QAudio::NoError || sink_->error() == QAudio::UnderrunError;
    }
    void suspend() override { sink_->suspend(); }
    void resume() override { sink_->resume(); }
    void stop() override { sink_->stop(); }
    void setVolume(float volume) override { sink_->setVolume(volume); }
    qint64 playedUSecs() const override { return sink_->processedUSecs(); }

    // The sink reports what it has handed to the server; the server still holds up to one sink
    // buffer of it, so the end is heard that long after our device ran dry.
    bool drained() const override
    {
        if (!source_ || source_->bytesAvailable() > 0) {
            emptySince_.invalidate();
            return false;
        }
        if (!emptySince_.isValid()) emptySince_.start();
        const qint64 bufferUs = qint64(sink_->bufferSize()) * 1000000
            / (qint64(format_.sampleRate) * format_.bytesPerFrame());
        return emptySince_.elapsed() * 1000 >= bufferUs + 50000;
    }

private:
    PcmFormat format_;
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* source_ = nullptr;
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
