// Lives on the play thread with the output that reads it, so it needs no lock.
#include "PcmQueueDevice.h"

#include <cstring>

namespace platform {

PcmQueueDevice::PcmQueueDevice(HandedOn handedOn) : onHandedOn_(std::move(handedOn))
{
    // Unbuffered keeps QIODevice from reading ahead, so a buffer is reported only once the output
    // has taken its bytes.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void PcmQueueDevice::append(QByteArray pcm, AudioQueueBuffer* buffer)
{
    // The size is added before the move below, which may leave pcm empty.
    available_ += pcm.size();
    chunks_.push_back({std::move(pcm), 0, buffer});
    emit readyRead();
}

void PcmQueueDevice::clear()
{
    chunks_.clear();
    available_ = 0;
}

qint64 PcmQueueDevice::bytesAvailable() const
{
    return available_ + QIODevice::bytesAvailable();
}

// One read may span chunks: with 100 and 300 bytes queued, a read of 250 finishes the first and
// leaves the second at read = 150. An empty queue gives 0, not -1.
qint64 PcmQueueDevice::readData(char* data, qint64 maxSize)
{
    qint64 copied = 0;
    while (copied < maxSize && !chunks_.empty()) {
        Chunk& c = chunks_.front();
        const qint64 n = std::min<qint64>(maxSize - copied, c.pcm.size() - c.read);
        std::memcpy(data + copied, c.pcm.constData() + c.read, size_t(n));
        c.read += n;
        copied += n;
        if (c.read == c.pcm.size()) {
            // Copied out first, as pop_front() destroys the chunk c refers to.
            AudioQueueBuffer* done = c.buffer;
            chunks_.pop_front();
            if (done && onHandedOn_) onHandedOn_(done);
        }
    }
    available_ -= copied;
    // Tested before the addition below, since handedOn_ is zero only until the first audio is
    // read.
    if (handedOn_ == 0 && copied > 0 && onFirstRead_) onFirstRead_();
    handedOn_ += copied;
    return copied;
}

} // namespace platform
