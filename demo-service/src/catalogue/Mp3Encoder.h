// MP3 encoding of the synthesized songs with libmp3lame: 128 kbit/s constant bit rate, 44.1 kHz
// stereo, fed piece by piece so the first frames can be sent while the rest of the song is made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct lame_global_struct;

namespace orvane::demo {

class Mp3Encoder {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kBitRate = 128000;

    Mp3Encoder();
    ~Mp3Encoder();
    Mp3Encoder(const Mp3Encoder&) = delete;
    Mp3Encoder& operator=(const Mp3Encoder&) = delete;

    bool isValid() const { return fLame != nullptr; }
    // Appends the frames that `interleavedStereo` completes to `out`; false on an encoder failure.
    bool encode(const std::vector<int16_t>& interleavedStereo, std::string& out);
    // Appends the last frames; the encoder is done afterwards.
    bool finish(std::string& out);

    // The exact size of the file made from `sampleFrames` frames, before any is encoded: with constant
    // bit rate and no tag frame it depends on the length alone, so it can be announced as the
    // Content-Length of a song still being made.
    static long long fileSize(size_t sampleFrames);

    // A whole file at once; empty on failure.
    static std::string encodeAll(const std::vector<int16_t>& interleavedStereo);

private:
    lame_global_struct* fLame = nullptr;
    std::vector<unsigned char> fBuffer;
};

} // namespace orvane::demo
