// A song is announced once it plays (its art is shown by then), and once only, however often
// the screen reports a change while it plays.
#include "NowPlayingNotifier.h"

#include "APlaylist.h"
#include "DesktopNotifications.h"
#include "PlaybackViewController3.h"

#include <QSettings>

NowPlayingNotifier::NowPlayingNotifier(PlaybackViewController3* playback, QObject* parent)
    : QObject(parent), fPlayback(playback),
      fNotifications(std::make_unique<platform::DesktopNotifications>(QStringLiteral("Zephrola"), QStringLiteral("zephrola"),
                                                                      QStringLiteral("zephrola")))
{
    if (playback)
        connect(playback, &PlaybackViewController3::nowPlayingChanged, this, &NowPlayingNotifier::nowPlayingChanged);
}

NowPlayingNotifier::~NowPlayingNotifier() = default;

bool NowPlayingNotifier::enabledInSettings()
{
    const QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Zephrola"));
    return settings.value(QStringLiteral("desktop/notifications"), true).toBool();
}

platform::DesktopNotice NowPlayingNotifier::noticeFor(const PlaybackViewController3& playback, const ASongPtr& song)
{
    platform::DesktopNotice notice;
    notice.summary = song->songName();
    QStringList body{song->artistName()};
    if (const auto& songs = playback.songs()) {
        for (const ASongPtr& entry : *songs) {
            if (!entry || !entry->isEqual(song)) continue;
            const APlaylistPtr chart = playback.playlist();
            body << (chart && !chart->name().isEmpty() ? QStringLiteral("#%1 in %2").arg(entry->weight()).arg(chart->name())
                                                       : QStringLiteral("#%1").arg(entry->weight()));
            break;
        }
    }
    notice.body = body.join(QLatin1Char('\n'));
    notice.image = playback.currentArtwork();
    return notice;
}

void NowPlayingNotifier::nowPlayingChanged()
{
    if (!fPlayback || fPlayback->playbackStatus() != PlaybackViewController3::PlaybackStatus::Playing) return;
    const ASongPtr song = fPlayback->currentSong();
    if (!song || song == fNotifiedSong) return;
    fNotifiedSong = song;
    fNotifications->show(noticeFor(*fPlayback, song));
}
