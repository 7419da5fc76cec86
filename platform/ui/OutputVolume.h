// The player's own output volume (0 to 1), which the audio output multiplies its samples by.
// While the system volume is driven through the sound server it stays at 1; when there is no
// sound server the volume slider sets it instead, so the slider always does something.
#pragma once

namespace platform {

float outputVolume();
void setOutputVolume(float volume);

} // namespace platform
