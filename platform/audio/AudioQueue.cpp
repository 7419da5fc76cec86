// The queue between the player and an output: decodes at enqueue time (one buffer is about half
// a second of audio, so decoding is never on the output's critical path), returns buffers from
// the output's pull, and turns "stop after the queued audio" into a wait for the device to drain.
#include "AudioQueue.h"

#include "AudioOutput.h"
#include "Mp3Decoder.h"
#include "PcmQueueDevice.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <mutex>

namespace platform {
namespace {

std::atomic<AudioOutputMode> gMode{AudioOutputMode::Auto};
std::atomic<double> gNullSpeed{1.0};
std::mutex gObserverMutex;
std::function<void()> gFirstHandOff;

// How often a queue that is stopping after its audio looks whether the device has drained.
constexpr int kDrainPollMs = 50;

} // namespace

void setAudioOutputMode(AudioOutputMode mode) { gMode = mode; }
AudioOutputMode audioOutputMode() { return gMode; }
void setNullAudioOutputSpeed(double factor) { gNullSpeed = factor > 0 ? factor : 1.0; }
double nullAudioOutputSpeed() { return gNullSpeed; }

void AudioQueue::setFirstHandOffObserver(std::function<void()> observer)
{
    std::lock_guard lock(gObserverMutex);
    gFirstHandOff = std::move(observer);
}

std::unique_ptr<AudioQueue> AudioQueue::newOutput(const AudioStreamFormat& format, BufferCallback callback,
                                                  QString* whyNot)
{
    if (format.mFormatID != kAudioFormatMPEGLayer3 || format.mSampleRate <= 0 || format.mChannelsPerFrame < 1
        || format.mChannelsPerFrame > 2) {
        if (whyNot) *whyNot = QStringLiteral("not MPEG audio layer III of one or two channels");
        return nullptr;
    }
    // The output's timers need this thread's event dispatcher, which a pool thread only gets
    // with its first event loop; make sure it exists before the first timer starts.
    { QEventLoop ensureDispatcher; }
    std::unique_ptr<AudioQueue> q(new AudioQueue(format, std::move(callback)));
    if (!q->decoder_->isValid()) {
        if (whyNot) *whyNot = q->decoder_->problem();
        return nullptr;
    }
    return q;
}

qint64 AudioQueue::decodedFrames() const
{
    return decodedBefore_ + streamDecodedFrames();
}

qint64 AudioQueue::streamDecodedFrames() const
{
    return decoder_->decodedBytes() / (2 * qint64(format_.mChannelsPerFrame));
}

QString AudioQueue::decoderProblem() const
{
    return decoder_->problem();
}

AudioQueue::AudioQueue(const AudioStreamFormat& format, BufferCallback callback)
    : format_(format), callback_(std::move(callback)),
      decoder_(std::make_unique<Mp3Decoder>(long(format.mSampleRate), int(format.mChannelsPerFrame)))
{
    source_ = std::make_unique<PcmQueueDevice>([this](AudioQueueBuffer* b) {
        // Delivered from the event loop, never from inside the output's read.
        QMetaObject::invokeMethod(this, [this, b] { bufferHandedOn(b); }, Qt::QueuedConnection);
    });
}

AudioQueue::~AudioQueue()
{
    if (output_) output_->stop();
    output_.reset();
}

template <class F> void AudioQueue::onQueueThread(F&& f)
{
    if (QThread::currentThread() == thread())
        f();
    else
        QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
}

AudioQueueBuffer* AudioQueue::allocateBuffer(quint32 byteSize)
{
    auto b = std::make_unique<AudioQueueBuffer>();
    b->audioData = QByteArray(qsizetype(byteSize), Qt::Uninitialized);
    buffers_.push_back(std::move(b));
    return buffers_.back().get();
}

bool AudioQueue::enqueueBuffer(AudioQueueBuffer* buffer, quint32 numPacketDescs,
                               const AudioStreamPacketDescription* packetDescs)
{
    if (!buffer || buffer->audioDataByteSize > buffer->capacity()) return false;
    QByteArray pcm;
    if (packetDescs && numPacketDescs) {
        for (quint32 i = 0; i < numPacketDescs; ++i) {
            const auto& d = packetDescs[i];
            if (d.mStartOffset < 0 || d.mStartOffset + d.mDataByteSize > buffer->audioDataByteSize) continue;
            decoder_->decode(buffer->data() + d.mStartOffset, d.mDataByteSize, &pcm);
        }
    } else {
        decoder_->decode(buffer->data(), buffer->audioDataByteSize, &pcm);
    }
    if (pcm.isEmpty()) {
        // Nothing to play (frames the decoder could not use): the buffer comes back at once
        // rather than waiting for an output that has nothing of it to take.
        QMetaObject::invokeMethod(this, [this, buffer] { bufferHandedOn(buffer); }, Qt::QueuedConnection);
        return true;
    }
    appendedFrames_ += pcm.size() / (2 * qint64(format_.mChannelsPerFrame));
    source_->append(std::move(pcm), buffer);
    return true;
}

bool AudioQueue::continueWithNextStream(const AudioStreamFormat& format, const QByteArray& header)
{
    if (format.mFormatID != format_.mFormatID || format.mSampleRate != format_.mSampleRate
        || format.mChannelsPerFrame != format_.mChannelsPerFrame || stopping_)
        return false;
    auto decoder = std::make_unique<Mp3Decoder>(long(format.mSampleRate), int(format.mChannelsPerFrame));
    if (!decoder->isValid()) return false;
    // The previous stream's decoder has given all it had: its file was read to the end.
    decodedBefore_ += streamDecodedFrames();
    decoder_ = std::move(decoder);
    streamStarts_.push_back(appendedFrames_);
    setStreamHeader(header);
    return true;
}

double AudioQueue::playedFrames() const
{
    if (!started_) return 0;
    // Once stopped, the time stays where the audio ended.
    const qint64 us = running_ && output_ ? output_->playedUSecs() : finalUSecs_;
    return double(us) * format_.mSampleRate / 1e6;
}

int AudioQueue::streamsHeardBy(double played) const
{
    // Once the queue has played out, every stream in it has been heard (the clock may stop a
    // little short of the last frame handed on).
    if (playedOut_) return int(streamStarts_.size());
    int heard = 0;
    while (heard < int(streamStarts_.size()) && double(streamStarts_[size_t(heard)]) <= played) ++heard;
    return heard;
}

int AudioQueue::continuedStreamsHeard() const
{
    return streamsHeardBy(playedFrames());
}

qint64 AudioQueue::streamFrames(int index) const
{
    if (index < 0 || index >= int(streamStarts_.size())) return 0;
    return streamStarts_[size_t(index)] - (index > 0 ? streamStarts_[size_t(index - 1)] : 0);
}

qint64 AudioQueue::usecsToNextStream() const
{
    const double played = playedFrames();
    const int heard = streamsHeardBy(played);
    if (heard >= int(streamStarts_.size())) return -1;
    const double frames = double(streamStarts_[size_t(heard)]) - played;
    return std::max<qint64>(0, qint64(frames * 1e6 / format_.mSampleRate));
}

void AudioQueue::setStreamHeader(const QByteArray& header)
{
    if (header.isEmpty()) return;
    QByteArray none; // the Info frame is no audio: it yields nothing
    decoder_->decode(header.constData(), header.size(), &none);
}

void AudioQueue::setVolume(float volume)
{
    volume_ = volume;
    if (output_) output_->setVolume(volume);
}

bool AudioQueue::setMagicCookie(const QByteArray&)
{
    return false; // MP3 needs none
}

bool AudioQueue::start()
{
    onQueueThread([this] { doStart(); });
    return true;
}

bool AudioQueue::pause()
{
    onQueueThread([this] { doPause(); });
    return true;
}

bool AudioQueue::stop(bool immediate)
{
    onQueueThread([this, immediate] { doStop(immediate); });
    return true;
}

void AudioQueue::doStart()
{
    if (running_ && !paused_) return;
    if (!output_) {
        const PcmFormat pcm{int(format_.mSampleRate), int(format_.mChannelsPerFrame)};
        output_ = createAudioOutput(pcm);
        if (!output_) return;
        output_->setVolume(volume_);
        {
            std::lock_guard lock(gObserverMutex);
            source_->setFirstReadObserver(gFirstHandOff);
        }
        if (!output_->start(source_.get())) {
            // The server refused the stream: play on silently at real pace rather than never
            // returning a buffer (the player would wait for the end of the song forever).
            output_ = createNullAudioOutput(pcm);
            output_->start(source_.get());
        }
        started_ = true;
    } else if (paused_) {
        output_->resume();
    }
    paused_ = false;
    running_ = true;
}

void AudioQueue::doPause()
{
    if (!output_ || !running_ || paused_) return;
    output_->suspend();
    paused_ = true;
}

void AudioQueue::doStop(bool immediate)
{
    if (!running_) return;
    if (immediate || !output_) {
        if (output_) {
            finalUSecs_ = output_->playedUSecs();
            output_->stop();
        }
        source_->clear();
        running_ = false;
        return;
    }
    if (!stopping_) {
        stopping_ = true;
        output_->finish();
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            checkPlayedOut();
            if (!running_) poll->deleteLater();
        });
        poll->start(kDrainPollMs);
    }
}

void AudioQueue::checkPlayedOut()
{
    if (!running_ || paused_) return;
    if (source_->isEmpty() && output_->drained()) {
        playedOut_ = true;
        finalUSecs_ = output_->playedUSecs();
        output_->stop();
        running_ = false;
    }
}

void AudioQueue::bufferHandedOn(AudioQueueBuffer* buffer)
{
    if (!running_ || stopping_ || !callback_) return;
    callback_(this, buffer);
}

bool AudioQueue::currentTime(double* sampleTime) const
{
    if (!started_) return false;
    double frames = playedFrames();
    // The time of the stream being heard counts from its own first sample.
    const int heard = streamsHeardBy(frames);
    if (heard > 0) frames = std::max(0.0, frames - double(streamStarts_[size_t(heard - 1)]));
    if (sampleTime) *sampleTime = frames;
    return true;
}

} // namespace platform
