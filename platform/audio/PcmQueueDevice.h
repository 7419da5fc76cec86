// The PCM of the enqueued buffers as one sequential device that an output pulls from; when all
// of a buffer's audio has been read, the buffer is reported as handed on.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <deque>
#include <functional>

namespace platform {

struct AudioQueueBuffer;

class PcmQueueDevice : public QIODevice {
    Q_OBJECT
public:
    using HandedOn = std::function<void(AudioQueueBuffer* buffer)>;
    explicit PcmQueueDevice(HandedOn handedOn);

    void append(QByteArray pcm, AudioQueueBuffer* buffer);
    // Drops all queued audio without reporting its buffers (an immediate stop).
    void clear();
    bool isEmpty() const { return chunks_.empty(); }
    qint64 bytesHandedOn() const { return handedOn_; }
    // Audio left to read before the front buffer is handed on (0 when the queue is empty): an
    // output that keeps time from a clock sleeps until then.
    qint64 bytesToNextHandOn() const
    {
        return chunks_.empty() ? 0 : chunks_.front().pcm.size() - chunks_.front().read;
    }
    // Told once, when the first audio is read (benchmarks measure start-up with it).
    void setFirstReadObserver(std::function<void()> observer) { onFirstRead_ = std::move(observer); }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    struct Chunk {
        QByteArray pcm;
        qsizetype read = 0;
        AudioQueueBuffer* buffer = nullptr;
    };
    std::deque<Chunk> chunks_;
    qint64 available_ = 0;
    qint64 handedOn_ = 0;
    HandedOn onHandedOn_;
    std::function<void()> onFirstRead_;
};

} // namespace platform
