// The playback screen on the desktop's media controls: what the screen shows and whether its
// controls can be used go into the MPRIS model on every change it announces; the controls'
// requests come back as the screen's own operations, taken only where its buttons would be (so
// never while an alert is up).
#pragma once

#include "MprisModel.h"

#include <QObject>
#include <QPointer>

#include <memory>

class PlaybackViewController3;
class ZephrolaAppDelegate;
namespace platform {
class MprisService;
}

class MprisBridge : public QObject {
    Q_OBJECT
public:
    MprisBridge(PlaybackViewController3* playback, ZephrolaAppDelegate& delegate, QObject* parent = nullptr);
    ~MprisBridge() override;

    // On the session bus as "zephrola"; false (and one log line) when MPRIS is off.
    bool registerOnSessionBus();
    // Leaves the bus and removes the art's file: the process ends without destructors.
    void shutDown();

    platform::MprisService& service() const { return *fService; }

private:
    // The model as the screen stands now.
    platform::MprisModel currentModel() const;
    platform::MprisControls controls();
    // Whether the skip and pause/play buttons could be pressed now: enabled, and no alert up.
    bool canSkip() const;
    bool canPausePlay() const;
    void publish();
    void raiseWindow();
    // The pause/play button's action, when it is enabled and the request fits its state.
    void pauseOrPlayWhen(bool paused);

    QPointer<PlaybackViewController3> fPlayback;
    QPointer<ZephrolaAppDelegate> fDelegate;
    std::unique_ptr<platform::MprisService> fService;
};
