// The output queue the player plays through: compressed packets are enqueued in buffers, decoded
// with libmpg123, and pulled by an audio output; each buffer comes back through the buffer
// callback once its audio has been handed on.
//
// Threads: create, enqueue, dispose (destroy), currentTime and isRunning belong to the thread
// that created the queue (the play thread), and the buffer callback is delivered on its event
// loop. start, pause and stop may also be called from another thread: they are then carried
// out on the queue's thread the next time its event loop runs, in the order they were made.
// The caller must not destroy the queue while another thread is inside one of these calls.
#pragma once

#include "AudioFormat.h"

#include <QByteArray>
#include <QString>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

class AudioOutput;
class Mp3Decoder;
class PcmQueueDevice;

enum class AudioOutputMode { Auto, Null };
// Auto plays through the sound server when there is one and the null output otherwise; Null
// always uses the silent null output, which keeps real time.
void setAudioOutputMode(AudioOutputMode mode);
AudioOutputMode audioOutputMode();

// Benchmarks: how fast the null output consumes audio (1.0 is real time).
void setNullAudioOutputSpeed(double factor);

struct AudioQueueBuffer {
    QByteArray audioData;        // capacity: its size is fixed at allocation
    quint32 audioDataByteSize = 0;
    char* data() { return audioData.data(); }
    quint32 capacity() const { return quint32(audioData.size()); }
};

class AudioQueue : public QObject {
    Q_OBJECT
public:
    using BufferCallback = std::function<void(AudioQueue* queue, AudioQueueBuffer* buffer)>;

    // An output queue for `format` (MP3 only). Null when the format cannot be played; then
    // `whyNot`, if given, says why.
    static std::unique_ptr<AudioQueue> newOutput(const AudioStreamFormat& format, BufferCallback callback,
                                                 QString* whyNot = nullptr);
    ~AudioQueue() override;

    AudioQueueBuffer* allocateBuffer(quint32 byteSize);
    // The stream's Info frame (AudioFile::streamHeader), given before the first buffer: the
    // decoder then trims the encoder delay and padding it names. Empty: nothing to trim.
    void setStreamHeader(const QByteArray& header);
    // Decodes the buffer's packets and queues their audio; the buffer comes back when it has played.
    bool enqueueBuffer(AudioQueueBuffer* buffer, quint32 numPacketDescs,
                       const AudioStreamPacketDescription* packetDescs);
    void setVolume(float volume);
    bool setMagicCookie(const QByteArray& cookie);

    bool start();
    bool pause();
    // immediate: stop now and drop queued audio; otherwise stop once the queued audio has played.
    bool stop(bool immediate);

    // Seamless listening: what is enqueued from now on is the next file's stream, heard right
    // after what is queued already, in the same output (the device never runs dry between the
    // two). A fresh decoder takes it, trimmed by the next file's own Info frame `header`, and the
    // point where its audio begins is marked in what the output plays. Only for a stream of the
    // same rate and channel count; false (and nothing changes) otherwise.
    bool continueWithNextStream(const AudioStreamFormat& format, const QByteArray& header);
    // Queue thread: how many of the streams continued so far have begun to be heard, and the
    // microseconds of play until the next one begins (-1: none is waiting).
    int continuedStreamsHeard() const;
    // Frames of the stream `index` (0: the first), known once the stream after it has begun.
    qint64 streamFrames(int index) const;
    qint64 usecsToNextStream() const;

    // Sample time of what has been played since start (pauses excluded) of the stream being heard;
    // false before start. After a stop it stays at what had been played when the queue stopped.
    bool currentTime(double* sampleTime) const;
    // True from start until stopped (an immediate stop, or the end of the queued audio).
    bool isRunning() const { return running_.load(); }
    // Queue thread: paused since the last pause, until the next start.
    bool isPaused() const { return paused_; }
    // Queue thread: sample frames decoded from what was enqueued so far (0: nothing could sound);
    // of the newest stream alone, and, when that stays 0, the decoder's reason.
    qint64 decodedFrames() const;
    qint64 streamDecodedFrames() const;
    QString decoderProblem() const;

    // Benchmarks: told (on the queue's thread) when the first audio is handed to the output.
    static void setFirstHandOffObserver(std::function<void()> observer);

private:
    AudioQueue(const AudioStreamFormat& format, BufferCallback callback);
    template <class F> void onQueueThread(F&& f);
    void doStart();
    void doPause();
    void doStop(bool immediate);
    void bufferHandedOn(AudioQueueBuffer* buffer);
    void checkPlayedOut();
    // Frames played since start (pauses excluded), and how many continued streams had begun by then.
    double playedFrames() const;
    int streamsHeardBy(double playedFrames) const;

    AudioStreamFormat format_;
    BufferCallback callback_;
    std::unique_ptr<Mp3Decoder> decoder_;
    std::unique_ptr<PcmQueueDevice> source_;
    std::unique_ptr<AudioOutput> output_;
    std::vector<std::unique_ptr<AudioQueueBuffer>> buffers_;
    std::atomic<bool> running_{false};
    std::atomic<bool> started_{false};
    qint64 finalUSecs_ = 0;
    qint64 decodedBefore_ = 0;             // frames decoded by the decoders of earlier streams
    qint64 appendedFrames_ = 0;            // frames handed to the source since start
    std::vector<qint64> streamStarts_;     // where each continued stream begins, in frames
    bool paused_ = false;
    bool stopping_ = false; // stop after the queued audio
    bool playedOut_ = false; // stopped after the queued audio had played
    float volume_ = 1.0f;
};

} // namespace platform
