// One lame encoder per song, so songs can be encoded on several threads at once.
#include "Mp3Encoder.h"

#include <lame/lame.h>

#include <algorithm>
#include <memory>

namespace orvane::demo {

std::string Mp3Encoder::encode(const std::vector<int16_t>& pcm, int sampleRate)
{
    std::unique_ptr<lame_global_flags, decltype(&lame_close)> lame(lame_init(), &lame_close);
    if (!lame) return {};
    lame_set_in_samplerate(lame.get(), sampleRate);
    lame_set_out_samplerate(lame.get(), sampleRate);
    lame_set_num_channels(lame.get(), 2);
    lame_set_mode(lame.get(), JOINT_STEREO);
    lame_set_VBR(lame.get(), vbr_off);
    lame_set_brate(lame.get(), 128);
    lame_set_quality(lame.get(), 5);
    // The Info frame tells decoders the exact length and the encoder delay to trim.
    lame_set_bWriteVbrTag(lame.get(), 1);
    if (lame_init_params(lame.get()) < 0) return {};

    const int frames = int(pcm.size() / 2);
    std::string out;
    constexpr int kChunk = 8192; // sample frames per call
    std::vector<unsigned char> buffer(size_t(1.25 * kChunk + 7200));
    for (int done = 0; done < frames; done += kChunk) {
        const int n = std::min(kChunk, frames - done);
        // lame takes a non-const pointer but does not write through it.
        int written = lame_encode_buffer_interleaved(lame.get(), const_cast<short*>(pcm.data() + 2 * done), n,
                                                     buffer.data(), int(buffer.size()));
        if (written < 0) return {};
        out.append(reinterpret_cast<const char*>(buffer.data()), size_t(written));
    }
    int written = lame_encode_flush(lame.get(), buffer.data(), int(buffer.size()));
    if (written < 0) return {};
    out.append(reinterpret_cast<const char*>(buffer.data()), size_t(written));

    // lame reserved the first frame for the Info tag; now that the length is known, fill it in.
    std::vector<unsigned char> tag(4096);
    size_t tagSize = lame_get_lametag_frame(lame.get(), tag.data(), tag.size());
    if (tagSize > 0 && tagSize <= out.size()) out.replace(0, tagSize, reinterpret_cast<const char*>(tag.data()), tagSize);
    return out;
}

} // namespace orvane::demo
