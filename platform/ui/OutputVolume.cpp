// Player-own volume: one atomic value, read from the audio thread, written from the main thread.
#include "OutputVolume.h"

#include <algorithm>
#include <atomic>

namespace platform {

namespace {
std::atomic<float> gVolume{1.0f};
}

float outputVolume() { return gVolume.load(std::memory_order_relaxed); }

void setOutputVolume(float volume)
{
    gVolume.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
}

} // namespace platform
