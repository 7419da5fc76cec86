// One picture of the player's real screens in their states and of every picture it ships, laid
// out with captions: the quick way to look at the whole look at once (zephrola --headless
// --gallery FILE).
#pragma once

#include <QString>

#include <functional>

class PlaybackViewController3;
class QWidget;
namespace platform {
class NavigationController;
} // namespace platform

// A state of the window, set up and about to be drawn.
struct GalleryScreenState {
    QString name; // "starting", "playing", "paused", "playback-error", "list-error", "flip", "list",
                  // "action-panel", "about"
    QWidget* window = nullptr;
    PlaybackViewController3* playback = nullptr;
    platform::NavigationController* navigation = nullptr;
};
using GalleryObserver = std::function<void(const GalleryScreenState&)>;

// Renders the gallery into a PNG file at `pngPath`; false when it could not be made or written.
// `observe` hears each state before it is drawn (tests look at the widgets there). The About
// screen's settings come from the built-in service, started for the gallery and stopped before
// this returns; nothing reaches any other host.
bool writeGallery(const QString& pngPath, const GalleryObserver& observe = {});
