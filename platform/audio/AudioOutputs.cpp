// The output table: the first output that is available here plays, unless the null output was
// asked for (`--audio-output null`).
#include "AudioOutput.h"

namespace platform {
namespace {

bool always() { return true; }

const AudioOutputEntry kOutputs[] = {
    {"pulse", pulseAudioOutputAvailable, createPulseAudioOutput},
    {"null", always, createNullAudioOutput},
};

} // namespace

std::unique_ptr<AudioOutput> createAudioOutput(const PcmFormat& format)
{
    for (const AudioOutputEntry& e : kOutputs) {
        if (audioOutputMode() == AudioOutputMode::Null && e.create != createNullAudioOutput) continue;
        if (!e.available()) continue;
        if (auto out = e.create(format)) return out;
    }
    return nullptr;
}

} // namespace platform
