// Makes a short piece of music from a seed: tempo, key, scale, chords, melody, voices and drum
// pattern all follow from it, so each song sounds different and the same seed sounds the same.
// The song comes out piece by piece in time order, so it can be encoded and sent while it is made.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::demo {

class SongSynthesizer {
public:
    static constexpr int kSampleRate = 44100;

    // `seconds` long (at least half a second), faded in and out.
    SongSynthesizer(uint32_t seed, double seconds);
    ~SongSynthesizer();
    SongSynthesizer(const SongSynthesizer&) = delete;
    SongSynthesizer& operator=(const SongSynthesizer&) = delete;

    // The song's length in sample frames, known before any is rendered.
    size_t frames() const;
    static size_t framesFor(double seconds);
    // The next `frames` sample frames (fewer at the end) as interleaved stereo 16-bit; empty when done.
    std::vector<int16_t> renderNext(size_t frames);

    // The whole song at once.
    static std::vector<int16_t> render(uint32_t seed, double seconds);

private:
    struct Score;
    std::unique_ptr<Score> fScore;
};

} // namespace orvane::demo
