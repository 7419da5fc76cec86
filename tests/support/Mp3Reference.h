// The tests' one reference MP3 decoder: libmpg123 over a whole file or body, at the stream's own
// rate and channel count, so tests hold the player's scanner and sound (and the demo service's
// music) to an independent reading of the same bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace mp3reference {

struct Decoded {
    bool ok = false;            // decoded to the end without an error, and something came out
    int sampleRate = 0;
    int channels = 0;
    std::vector<short> samples; // interleaved 16-bit
    double seconds() const { return sampleRate && channels ? double(samples.size()) / channels / sampleRate : 0; }
};

Decoded decode(const QByteArray& mp3);
Decoded decodeFile(const QString& path);

// Frame sizes (header included) of the audio frames libmpg123 finds, in order; it skips tags and
// the Xing/Info frame itself.
std::vector<int> frameSizes(const QString& path);

} // namespace mp3reference
