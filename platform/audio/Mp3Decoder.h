// libmpg123 in feed mode: compressed packets go in, interleaved 16-bit PCM at the stream's own
// rate and channel count comes out.
#pragma once

#include <QByteArray>
#include <QString>

struct mpg123_handle_struct;

namespace platform {

class Mp3Decoder {
public:
    Mp3Decoder(long sampleRate, int channels);
    ~Mp3Decoder();
    Mp3Decoder(const Mp3Decoder&) = delete;
    Mp3Decoder& operator=(const Mp3Decoder&) = delete;

    bool isValid() const { return handle_ != nullptr; }
    // Feeds one or more whole frames and appends whatever PCM they complete to `pcm`.
    void decode(const char* data, qsizetype size, QByteArray* pcm);

    // What came out so far, in bytes of PCM, and what went in, in calls of decode().
    qint64 decodedBytes() const { return decodedBytes_; }
    qint64 packetsFed() const { return packetsFed_; }
    // Why nothing may have come out, in words for a log line: libmpg123's latest error, or what it
    // was given when it reported none.
    QString problem() const;

private:
    mpg123_handle_struct* handle_ = nullptr;
    QString setUpError_;
    QString lastError_;
    qint64 decodedBytes_ = 0;
    qint64 packetsFed_ = 0;
};

} // namespace platform
