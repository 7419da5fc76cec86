// What the desktop's media controls see of a player and what they can ask of it. The application
// fills the model and hands in the controls; this layer knows nothing of the player behind them.
#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <optional>

namespace platform {

enum class MprisPlaybackStatus { Stopped, Playing, Paused };

struct MprisTrack {
    qint64 id = 0; // made into the track's object path
    QString title;
    QString artist;
    QString album;
    qint64 lengthUs = 0;
    // The picture shown for the track; written to a private file only while on the bus.
    QImage art;
};

struct MprisModel {
    MprisPlaybackStatus status = MprisPlaybackStatus::Stopped;
    std::optional<MprisTrack> track; // none: nothing is shown
    bool canGoNext = false;
    bool canPlay = false;
    bool canPause = false;
};

// The requests of the desktop's controls, each called on the main thread while a D-Bus call is
// handled (the reply goes out after it returns). Any left empty does nothing.
struct MprisControls {
    std::function<void()> quit;
    std::function<void()> raise;
    std::function<void()> playPause;
    std::function<void()> play;
    std::function<void()> pause;
    std::function<void()> next;
    // Read when asked for, not announced: the position moves all the time.
    std::function<qint64()> positionUs;
    // 0 to 1. The value set is already clamped to that range and finite.
    std::function<double()> volume;
    std::function<void(double)> setVolume;
};

// Asks `control`, when the application gave one.
inline void request(const std::function<void()>& control)
{
    if (control) control();
}

} // namespace platform
