// Between the playback screen and the MPRIS service. Everything runs on the main thread: the
// screen's notices and Qt DBus's calls both arrive there.
#include "MprisBridge.h"

#include "ASong.h"
#include "AlertModality.h"
#include "MprisService.h"
#include "PlaybackViewController3.h"
#include "SystemVolume.h"
#include "ZephrolaAppDelegate.h"

namespace {

constexpr qint64 kMicrosecondsPerSecond = 1000000;

platform::MprisPlaybackStatus mprisStatus(PlaybackViewController3::PlaybackStatus status)
{
    switch (status) {
    case PlaybackViewController3::PlaybackStatus::Playing: return platform::MprisPlaybackStatus::Playing;
    case PlaybackViewController3::PlaybackStatus::Paused: return platform::MprisPlaybackStatus::Paused;
    case PlaybackViewController3::PlaybackStatus::Stopped: break;
    }
    return platform::MprisPlaybackStatus::Stopped;
}

} // namespace

MprisBridge::MprisBridge(PlaybackViewController3* playback, ZephrolaAppDelegate& delegate, QObject* parent)
    : QObject(parent), fPlayback(playback), fDelegate(&delegate),
      fService(std::make_unique<platform::MprisService>(QStringLiteral("Zephrola"), QStringLiteral("zephrola"), controls()))
{
    if (playback) connect(playback, &PlaybackViewController3::nowPlayingChanged, this, &MprisBridge::publish);
    // An alert holds back the transport as it holds back the keys.
    connect(&platform::AlertModality::instance(), &platform::AlertModality::changed, this, &MprisBridge::publish);
    connect(&platform::SystemVolume::sharedInstance(), &platform::SystemVolume::volumeChanged, this,
            [this] { fService->volumeChanged(); });
    publish();
}

MprisBridge::~MprisBridge() = default;

bool MprisBridge::registerOnSessionBus()
{
    publish();
    return fService->registerOnSessionBus();
}

void MprisBridge::shutDown()
{
    fService->unregister();
}

platform::MprisModel MprisBridge::currentModel() const
{
    platform::MprisModel model;
    if (!fPlayback) return model;
    model.status = mprisStatus(fPlayback->playbackStatus());
    if (const ASongPtr song = fPlayback->currentSong()) {
        platform::MprisTrack track;
        track.id = song->songId();
        track.title = song->songName();
        track.artist = song->artistName();
        track.album = song->albumName();
        track.lengthUs = qint64(song->duration()) * kMicrosecondsPerSecond;
        track.art = fPlayback->currentArtwork();
        model.track = track;
    }
    model.canGoNext = canSkip();
    model.canPlay = canPausePlay();
    model.canPause = canPausePlay();
    return model;
}

bool MprisBridge::canSkip() const
{
    return fPlayback && !platform::AlertModality::isUp() && fPlayback->canSkip();
}

bool MprisBridge::canPausePlay() const
{
    return fPlayback && !platform::AlertModality::isUp() && fPlayback->canPausePlay();
}

platform::MprisControls MprisBridge::controls()
{
    platform::MprisControls c;
    // Queued, so the call's reply leaves before the process ends.
    c.quit = [this] {
        QMetaObject::invokeMethod(this, [this] { if (fDelegate) fDelegate->requestTermination(); }, Qt::QueuedConnection);
    };
    c.raise = [this] { raiseWindow(); };
    c.playPause = [this] {
        if (canPausePlay()) fPlayback->pauseOrPlay();
    };
    c.play = [this] { pauseOrPlayWhen(true); };
    c.pause = [this] { pauseOrPlayWhen(false); };
    c.next = [this] {
        if (canSkip()) fPlayback->skip();
    };
    c.positionUs = [this]() -> qint64 { return fPlayback ? fPlayback->playedMicroseconds() : 0; };
    c.volume = [] { return double(platform::SystemVolume::sharedInstance().volume()); };
    c.setVolume = [this](double volume) {
        platform::SystemVolume::sharedInstance().setVolume(float(volume));
        // Without a sound server nothing announces the change: move the slider here.
        if (fPlayback) fPlayback->updateVolume();
    };
    return c;
}

void MprisBridge::publish()
{
    fService->update(currentModel());
}

void MprisBridge::raiseWindow()
{
    if (fDelegate) fDelegate->bringWindowForward();
}

void MprisBridge::pauseOrPlayWhen(bool paused)
{
    if (canPausePlay() && fPlayback->paused() == paused) fPlayback->pauseOrPlay();
}
