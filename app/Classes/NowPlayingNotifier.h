// A desktop notification for each new song the playback screen plays: its title as the
// summary, artist and chart position in the body, its album art as the picture. Each replaces
// the one before. Turned off by the setting "desktop/notifications" (false) or by the command
// line; the screen never waits for it.
#pragma once

#include "ASong.h"

#include <QObject>
#include <QPointer>

#include <memory>

class PlaybackViewController3;
namespace platform {
class DesktopNotifications;
struct DesktopNotice;
}

class NowPlayingNotifier : public QObject {
    Q_OBJECT
public:
    NowPlayingNotifier(PlaybackViewController3* playback, QObject* parent = nullptr);
    ~NowPlayingNotifier() override;

    // The setting's value (true when it is not set).
    static bool enabledInSettings();

    platform::DesktopNotifications& notifications() const { return *fNotifications; }
    // What the notice of `song` says as `playback` shows it now.
    static platform::DesktopNotice noticeFor(const PlaybackViewController3& playback, const ASongPtr& song);

private:
    void nowPlayingChanged();

    QPointer<PlaybackViewController3> fPlayback;
    std::unique_ptr<platform::DesktopNotifications> fNotifications;
    ASongPtr fNotifiedSong; // the song whose notice went out last
};
