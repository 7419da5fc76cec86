// The files of a music folder that are not MP3 (FLAC, Ogg Vorbis, Opus, WAV, AAC and ALAC in .m4a,
// AIFF, WavPack, Musepack, WMA, APE) served as MP3: decoded with FFmpeg's libraries, brought to
// 44.1 kHz stereo by its resampler and encoded with the service's own encoder while the answer
// streams. The length is counted from the file's audio packets before the first byte goes out
// (never taken from what a header claims), and the output has exactly the frames that length gives
// at 44.1 kHz, so the answer announces it as the synthesized songs' answers do.
#pragma once

#include "catalogue/SongCache.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orvane::demo {

struct DecodableLength {
    long long frames = 0; // counted in the audio itself
    int rate = 0;
    int channels = 0;
    // Frames of the MP3's source: the same length at 44.1 kHz.
    long long outputFrames() const;
    int seconds() const;
};

// The file's length if FFmpeg can decode it; none (with `why`) otherwise. Reads the whole file's
// packets, not its samples: a fraction of the cost of decoding it.
std::optional<DecodableLength> probeDecodable(const std::string& path, std::string& why);

class MusicTranscoder {
public:
    // Songs encoded at once; each costs a core while it runs. More are refused until one ends.
    static constexpr size_t kMaxMakers = 3;
    // Finished songs kept in memory for a second answer (the player's retry, the next start of
    // the same song): a few minutes of MP3 each.
    static constexpr size_t kSongsKept = 4;

    MusicTranscoder() = default;
    ~MusicTranscoder();
    MusicTranscoder(const MusicTranscoder&) = delete;
    MusicTranscoder& operator=(const MusicTranscoder&) = delete;

    // The song being made (or made) from the file at `path`, whose version is `version` (any
    // change of the file makes a new one); started when it is not. Null when it cannot be
    // decoded or too many songs are being made.
    std::shared_ptr<SongInMaking> body(long long songId, const std::string& path, long long version);
    void stop();

private:
    struct Maker {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    struct Entry {
        long long version = 0;
        std::shared_ptr<SongInMaking> making;
    };

    std::mutex fMutex;
    std::map<long long, Entry> fSongs;
    std::deque<long long> fUse; // song ids, least recently asked for first
    std::list<Maker> fMakers;
    std::atomic<bool> fStopping{false};
};

// Decodes `path` into `making` until the end, a failure or `stop`. Called on a maker's thread.
bool transcodeToMp3(const std::string& path, const DecodableLength& length, SongInMaking& making,
                    const std::atomic<bool>& stop);

} // namespace orvane::demo
