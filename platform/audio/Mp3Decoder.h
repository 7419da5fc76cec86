// libmpg123 in feed mode: compressed packets go in, interleaved 16-bit PCM at the stream's own
// rate and channel count comes out.
#pragma once

#include <QByteArray>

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

private:
    mpg123_handle_struct* handle_ = nullptr;
};

} // namespace platform
