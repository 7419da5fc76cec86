// Makes a short piece of music from a seed: tempo, key, scale, chords, melody, voices and drum
// pattern all follow from it, so each song sounds different and the same seed sounds the same.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::demo {

class SongSynthesizer {
public:
    static constexpr int kSampleRate = 44100;

    // Interleaved stereo 16-bit samples, `seconds` long, faded in and out.
    static std::vector<int16_t> render(uint32_t seed, double seconds);
};

} // namespace orvane::demo
