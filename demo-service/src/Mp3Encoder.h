// MP3 encoding of the synthesized songs with libmp3lame: 128 kbit/s constant bit rate, 44.1 kHz stereo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::demo {

class Mp3Encoder {
public:
    // Whole MP3 file (an Info frame with the length first, then the audio frames); empty on failure.
    static std::string encode(const std::vector<int16_t>& interleavedStereo, int sampleRate);
};

} // namespace orvane::demo
