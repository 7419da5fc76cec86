// The length of an MP3 file as its frames give it: libmpg123 scans every frame header, so neither a
// Xing or LAME frame that claims another length nor a download cut short is believed. An Info frame
// is believed only when the bytes it counts are exactly those the file holds.
#pragma once

#include <optional>
#include <string>

namespace orvane::demo {

struct Mp3Length {
    long long frames = 0; // samples per channel, encoder delay and padding left out where the file says them
    long rate = 0;
    int seconds() const;
};

// Where the audio of an MP3 file begins: after its ID3v2 tags (at most four, each within the file).
long long mp3AudioStart(int fd, long long size);

// None (with `why`) when the file holds no MPEG audio frames.
std::optional<Mp3Length> measureMp3(const std::string& path, std::string& why);

} // namespace orvane::demo
