// One lame encoder per song, so songs can be encoded on several threads at once.
#include "catalogue/Mp3Encoder.h"

#include <lame/lame.h>

#include <algorithm>

namespace orvane::demo {

namespace {
constexpr int kSamplesPerFrame = 1152; // MPEG-1 Layer III
constexpr int kChunk = 8192;           // sample frames handed to lame per call
}

Mp3Encoder::Mp3Encoder() : fLame(lame_init()), fBuffer(size_t(1.25 * kChunk + 7200))
{
    if (!fLame) return;
    lame_set_in_samplerate(fLame, kSampleRate);
    lame_set_out_samplerate(fLame, kSampleRate);
    lame_set_num_channels(fLame, 2);
    lame_set_mode(fLame, JOINT_STEREO);
    lame_set_VBR(fLame, vbr_off);
    lame_set_brate(fLame, kBitRate / 1000);
    lame_set_quality(fLame, 5);
    // No Info frame: its counts and checksum are known only at the end, after the first frame has
    // gone out. The cost is the encoder delay left untrimmed, a few hundredths of a second.
    lame_set_bWriteVbrTag(fLame, 0);
    if (lame_init_params(fLame) < 0) {
        lame_close(fLame);
        fLame = nullptr;
    }
}

Mp3Encoder::~Mp3Encoder()
{
    if (fLame) lame_close(fLame);
}

bool Mp3Encoder::encode(const std::vector<int16_t>& pcm, std::string& out)
{
    if (!fLame) return false;
    const int frames = int(pcm.size() / 2);
    for (int done = 0; done < frames; done += kChunk) {
        const int n = std::min(kChunk, frames - done);
        // lame takes a non-const pointer but does not write through it.
        const int written = lame_encode_buffer_interleaved(fLame, const_cast<short*>(pcm.data() + 2 * done), n,
                                                           fBuffer.data(), int(fBuffer.size()));
        if (written < 0) return false;
        out.append(reinterpret_cast<const char*>(fBuffer.data()), size_t(written));
    }
    return true;
}

bool Mp3Encoder::finish(std::string& out)
{
    if (!fLame) return false;
    const int written = lame_encode_flush(fLame, fBuffer.data(), int(fBuffer.size()));
    if (written < 0) return false;
    out.append(reinterpret_cast<const char*>(fBuffer.data()), size_t(written));
    return true;
}

long long Mp3Encoder::fileSize(size_t sampleFrames)
{
    // lame pads the end to whole frames and adds one frame for its delay; each frame carries
    // 144 * bitrate / rate bytes, the fraction paid out by padding bytes as it adds up.
    const long long frames = (static_cast<long long>(sampleFrames) + kSamplesPerFrame - 1) / kSamplesPerFrame + 1;
    return frames * 144LL * kBitRate / kSampleRate;
}

std::string Mp3Encoder::encodeAll(const std::vector<int16_t>& pcm)
{
    Mp3Encoder encoder;
    std::string out;
    if (!encoder.encode(pcm, out) || !encoder.finish(out)) return {};
    return out;
}

} // namespace orvane::demo
