// The listening session: appearance, chart list and song list, the next song with its titles,
// rank, art and download, the download's and the player's notices, the playback events, skip,
// pause, the error alerts and the waiting panel. The order of the steps is what the service
// sees, so it is kept exactly, odd as some of it looks.
#include "PlaybackViewController3.h"

#include "AFlippingView.h"
#include "AMiniAlbumArtView.h"
#include "AOrvaneWebServicesThreadManager.h"
#include "AUIImageUtils.h"
#include "AAlbumArtView.h"
#include "AboutViewController.h"
#include "ActivityIndicatorView.h"
#include "AlertView.h"
#include "AudioSession.h"
#include "Button.h"
#include "ImageNamed.h"
#include "ImageView.h"
#include "Label.h"
#include "Log.h"
#include "MOrvaneFeedbackManager.h"
#include "NavigationController.h"
#include "OrvaneEndpoints.h"
#include "PlaybackScreenOutlets.h"
#include "PlaylistTableView.h"
#include "Process.h"
#include "ProgressView.h"
#include "RunLoop.h"
#include "SeamlessListening.h"
#include "ScreenScale.h"
#include "Views.h"

#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <utility>

using platform::nsLog;

namespace {

// An About screen has been pushed and this screen has not appeared again since: a second tap
// on the About control before that pushes no second screen.
bool ab = false;

const QString kDefaultArtName = QStringLiteral("default_art_250.png");

// How close to its end the current song must be before its successor is asked for.
constexpr qint32 kAskAheadSeconds = 20;

} // namespace

// Takes the notices of a download begun as the ready song. They name the download, so the
// controller tells whether it is still the ready one or has become the current one.
class PlaybackViewController3::ReadySongNotices : public QObject, public ASongDownloadDelegate {
public:
    ReadySongNotices(PlaybackViewController3* owner, ASongDownload* download) : fOwner(owner), fDownload(download) {}
    void songDownloadHasFilePath(const QString& path) override { tell(DownloadNotice::FilePath, path); }
    void songDownloadIsReadyToPlay(ASongDownload*) override { tell(DownloadNotice::ReadyToPlay, QString()); }
    void songDownloadDidFinish(ASongDownload*) override { tell(DownloadNotice::DidFinish, QString()); }
    void songDownloadError(const QString& pathOrNull) override { tell(DownloadNotice::Error, pathOrNull); }

private:
    void tell(DownloadNotice notice, const QString& path) { fOwner->readySongDownloadNotice(fDownload, notice, path); }
    PlaybackViewController3* fOwner;
    ASongDownload* fDownload;
};

PlaybackViewController3::PlaybackViewController3(QObject* parent)
    : platform::ViewController(parent), fOutlets(std::make_unique<Outlets>())
{
}

PlaybackViewController3::~PlaybackViewController3()
{
    // The screen's views may already be gone with the window: touch none of them here.
    fSongs.reset();
    fPlaylist.reset();
    if (fSongDownload) fSongDownload->stop();
    fSongDownload.reset();
    if (fReadyDownload) fReadyDownload->stop();
    fReadyDownload.reset();
    if (fPlayer) {
        fPlayer->stop();
        fPlayer->setDelegate(nullptr);
    }
    // Panels that are not shown have no superview; nobody else would delete them.
    for (QWidget* panel : {fOutlets->fStatusView.data(), fOutlets->fActivityView.data(), fOutlets->fSongActionView.data()})
        if (panel && !panel->parentWidget()) delete panel;
}

PlaybackViewController3::PlaybackStatus PlaybackViewController3::playbackStatus() const
{
    if (!okToAutoSkip || skipInProgress || !fPlayer || !fPlayer->isPlaying()) return PlaybackStatus::Stopped;
    return fPaused ? PlaybackStatus::Paused : PlaybackStatus::Playing;
}

AMiniAlbumArtView* PlaybackViewController3::miniAlbumArtView() const
{
    return fViewToggleButton ? qobject_cast<AMiniAlbumArtView*>(fViewToggleButton->customView()) : nullptr;
}

void PlaybackViewController3::setExitAfterSongs(int songs, std::function<void()> onDone)
{
    fSongsBeforeExit = songs > 0 ? songs : -1;
    fOnSongsDone = std::move(onDone);
}

void PlaybackViewController3::setSongs(const std::optional<QList<ASongPtr>>& songs)
{
    if (songs == fSongs) return;
    fSongs = songs;
    if (fOutlets->fTableView) fOutlets->fTableView->reloadData();
}

// --- Helpers --------------------------------------------------------------------------------

void PlaybackViewController3::sendEvent(const QString& eventName)
{
    if (!fCurrentSong) return;
    MOrvaneFeedbackManager::sharedInstance()->addEvent(fCurrentSong->getCallbackForEvent(eventName));
}

void PlaybackViewController3::sendPlayFinished()
{
    sendEvent(QStringLiteral("play_finished"));
    emit playFinished(fHeardSeconds, fCurrentSong ? fCurrentSong->duration() : 0);
}

void PlaybackViewController3::deleteTemporaryFile()
{
    // The path stays stored until the next download reports its own.
    if (!fCurrentSongFile.isEmpty()) QFile::remove(fCurrentSongFile);
}

bool PlaybackViewController3::endDownload()
{
    if (!fSongDownload) return false;
    fSongDownload->stop();
    fSongDownload.reset();
    deleteTemporaryFile();
    return true;
}

void PlaybackViewController3::setSkipAndBuyEnabled(bool enabled)
{
    fOutlets->fSkipButton->setEnabled(enabled);
    fOutlets->fBuyButton->setEnabled(enabled);
    emit nowPlayingChanged();
}

void PlaybackViewController3::showWaitingPanel()
{
    if (fPlaybackDetailsView->isBackViewVisible()) {
        activityOn(fOutlets->fPlaylistView);
    } else {
        activityOn(fOutlets->fArtBaseView);
        fOutlets->fStatusControlOverlay->setEnabled(false);
    }
}

void PlaybackViewController3::showSongArt(const QImage& image)
{
    fArtwork = image;
    fOutlets->fAlbumArtImageView->setImage(image);
    fOutlets->fAlbumArtReflectionImageView->setImage(fOutlets->fAlbumArtView->reflectedImageRepresentationWithHeight(90));
    if (AMiniAlbumArtView* mini = miniAlbumArtView()) {
        const qreal pixelsPerPoint = qMin(8.0, mini->devicePixelRatioF() * platform::screenScale());
        mini->setBackImage(imageWithImage(image, QSizeF(30, 30), pixelsPerPoint));
        if (fPlaybackDetailsView->isBackViewVisible() && mini->imageView()) mini->imageView()->setImage(mini->backImage());
    }
}

// --- Appearance -----------------------------------------------------------------------------

void PlaybackViewController3::viewWillAppear(bool)
{
    if (platform::NavigationController* nav = navigationController())
        nav->navigationBar()->setBarStyle(platform::NavigationBar::BarStyle::Black);
    // The toggle stays off the bar until the song list has been loaded.
    if (platform::BarButtonItemPtr right = navigationItem()->rightBarButtonItem()) {
        fViewToggleButton = right;
        navigationItem()->setRightBarButtonItem(nullptr);
    }
    ab = false;
    f30SecSent = false;
    skipInProgress = false;
    okToAutoSkip = false;
    fSpinnerOn = false;
    fQuitting = false;
    fPlaybacksStarted = 0;
    fPlaybackErrorShown = false;
    fErrorSongHadBegun = false;
    fRetryWaitsForPlayer = false;
    fPlaybackErrorAlert = nullptr;
    fSongMadeNoSound = false;
    fAskedAhead = false;
    fAskingAhead = false;
    fPlayReadyWhenAnswered = false;
    fCurrentDownloadFinished = false;
    ++fSession;
    fOutlets->fSongTitle->setText(QStringLiteral("Initializing Song List..."));
    fPlayer = ALocalFilePlayer::sharedInstance();
    fPlayer->setDelegate(this);
}

void PlaybackViewController3::viewDidAppear(bool)
{
    const quint64 session = fSession;
    // The keyboard starts on a control that acts at once.
    fOutlets->fPausePlayButton->setFocus(Qt::OtherFocusReason);
    showWaitingPanel();

    if (fTopYearPlaylists.isEmpty()) {
        fTopYearPlaylists = AOrvaneWebServicesThreadManager::sharedInstance()->getPlaylist(OrvaneEndpoints::chartListUrl());
        // Left and come back meanwhile: the newer appearance starts the session.
        if (fShutDown || session != fSession) return;
        if (fTopYearPlaylists.isEmpty()) {
            playlistError();
            return;
        }
    }
    // The first chart, the newest; one chosen from the menu while the service still lists it.
    APlaylistPtr chart = fTopYearPlaylists.first();
    if (fChosenPlaylist)
        for (const APlaylistPtr& listed : fTopYearPlaylists)
            if (listed && listed->playUrl() == fChosenPlaylist->playUrl()) chart = listed;
    setPlaylist(chart);
    getList();
    if (fShutDown || session != fSession) return;
    if (!navigationItem()->rightBarButtonItem()) navigationItem()->setRightBarButtonItem(fViewToggleButton);
    // After the appearance has completed, not inside it.
    platform::performOnMainThread([self = QPointer<PlaybackViewController3>(this)] {
        if (self) self->nextSong();
    });
}

void PlaybackViewController3::getList()
{
    if (fSongs && !fSongs->isEmpty()) return;
    if (fSongs) setSongs(std::nullopt);
    if (fQuitting || !fPlaylist) return;
    const quint64 session = fSession;
    const QList<ASongPtr> songs = AOrvaneWebServicesThreadManager::sharedInstance()->getPlaylistSongs(fPlaylist->songsUrl());
    // Left and come back meanwhile: the answer belongs to a session that has ended, and the new
    // one asks for its own list.
    if (fShutDown || session != fSession) return;
    setSongs(songs);
    if (!fSongs || fSongs->isEmpty()) {
        nsLog("Cound not get the songlist");
        listError();
    }
}

// --- Next song ------------------------------------------------------------------------------

void PlaybackViewController3::nextSong()
{
    if (fShutDown) return;
    // The screen may leave and come back while a request below waits: an answer for a session
    // that has ended is not shown over the new session's song, nor played.
    const quint64 session = fSession;
    const auto sessionEnded = [this, session] { return fShutDown || session != fSession; };
    prepareForNextSong();
    emit nowPlayingChanged();
    if (fQuitting) return;

    if (fPlaylist && !fPlaylist->playUrl().isNull()) {
        ASongPtr next = AOrvaneWebServicesThreadManager::sharedInstance()->getNextPlaysong(fPlaylist->playUrl());
        if (sessionEnded()) return;
        setCurrentSong(next);
    }
    if (!fCurrentSong || fCurrentSong->songURL().isEmpty()) {
        nsLog("Didn't get a next song");
        playbackError(QString());
        return;
    }
    const ASongPtr song = fCurrentSong;
    displaySong(song);

    QImage art;
    if (song->albumArtURL() == OrvaneEndpoints::defaultImageUrl()) {
        art = platform::imageNamed(kDefaultArtName);
    } else {
        if (fQuitting) return;
        art = AOrvaneWebServicesThreadManager::sharedInstance()->getAlbumArt(song->albumArtURL());
        if (sessionEnded()) return;
        if (art.isNull()) {
            art = platform::imageNamed(kDefaultArtName);
            nsLog("Unable to get artwork...using default image");
        }
    }
    showSongArt(art);
    emit nowPlayingChanged();

    if (fQuitting) return;
    if (fSongDownload) {
        nsLog("ERROR!!  Attempted to start a new download while one was in progress!!");
        return;
    }
    fSongDownload = ASongDownload::create(song->songURL());
    // The song's length bounds how much of it may arrive.
    fSongDownload->setExpectedDuration(song->duration());
    fSongDownload->setDelegate(this);
    fSongDownload->start();
}

void PlaybackViewController3::displaySong(const ASongPtr& song)
{
    fOutlets->fSongTitle->setText(platform::stringWithFormat("%@", song->songName()));
    fOutlets->fSongTitle2->setText(platform::stringWithFormat("%@", song->artistName()));
    // The sound server's mixer names the stream after the song.
    platform::AudioSession::sharedInstance().setNowPlaying(song->songName(), song->artistName());

    QString rank = QStringLiteral("");
    if (fSongs) {
        for (const ASongPtr& entry : *fSongs) {
            if (entry && entry->isEqual(song)) {
                rank = QStringLiteral("#%1").arg(static_cast<quint32>(entry->weight()));
                break;
            }
        }
    }
    fOutlets->fRankingLabel->setText(rank);

    fOutlets->fExplicit->setVisible(song->isExplicit());
    nsLog("Song ID: %@ Duration: %i Explicit: %@", song->songId(), song->duration(), song->explicitFlag());
    if (fPlaybackDetailsView->isBackViewVisible()) positionList(song);
}

// --- Download notices -----------------------------------------------------------------------

void PlaybackViewController3::songDownloadHasFilePath(const QString& path)
{
    if (path != fCurrentSongFile) fCurrentSongFile = path;
}

void PlaybackViewController3::songDownloadIsReadyToPlay(ASongDownload*)
{
    if (fPaused) {
        // A new song always starts playing.
        fPaused = false;
        showPausePlayButton();
    }
    if (!fQuitting && fPlayer) {
        ++fPlaybacksStarted;
        fPlayer->play(fCurrentSongFile);
    }
}

void PlaybackViewController3::songDownloadDidFinish(ASongDownload*)
{
    if (fPlayer) fPlayer->disableBufferChecking();
    fCurrentDownloadFinished = true;
    askForReadySongWhenDue();
}

void PlaybackViewController3::songDownloadError(const QString&)
{
    playbackError(QStringLiteral("Sorry, There was a problem getting the audio file"));
}

// --- Player notices -------------------------------------------------------------------------

void PlaybackViewController3::updateSongPlayTime(qint32 seconds)
{
    if (fQuitting) return;
    // An update still under way from a playback stopped when the screen left is not this
    // session's first update; the status panel's own refresh always counts.
    if (fPlaybacksStarted == 0 && !fRefreshingStatus) return;
    qint32 t = seconds;
    if (!fRefreshingStatus) fHeardSeconds = std::max(fHeardSeconds, t);
    // The status panel's refresh shows the time and nothing more: were it to count as the song's
    // first update, a tap on the art while a song still arrives would report it started and
    // enable skip, and a skip then would stop nothing whose end could ask for the next song.
    if (!f30SecSent && t > 29 && !fRefreshingStatus) {
        f30SecSent = true;
        sendEvent(QStringLiteral("play_thirty"));
    }
    const qint32 duration = fCurrentSong ? fCurrentSong->duration() : 0;
    if (t > duration) t = duration;
    if (t < 0) t = 0;
    if (fCurrentSong) fCurrentSong->setCurrentPlayTime(t);

    fOutlets->fStartTime->setText(QString::asprintf("%d:%.2d", t / 60, t % 60));
    const qint32 r = t - duration;
    fOutlets->fEndTime->setText(QString::asprintf("-%d:%.2d", std::abs(r / 60), std::abs(r % 60)));
    fOutlets->fPlayProgressView->setProgress(static_cast<float>(t) / static_cast<float>(duration));

    if (!okToAutoSkip && !skipInProgress && !fRefreshingStatus) {
        okToAutoSkip = true;
        setSkipAndBuyEnabled(true);
        activityOff();
        fOutlets->fStatusControlOverlay->setEnabled(true);
        sendEvent(QStringLiteral("play_started"));
        emit nowPlayingChanged();
    }
    if (!fRefreshingStatus) askForReadySongWhenDue();
}

void PlaybackViewController3::localFilePlayerIsDone(ALocalFilePlayer*)
{
    // The player is shared and its delegate outlives a session: a playback stopped when the
    // screen left can end after the screen has come back. Its end is not this session's.
    if (fPlaybacksStarted == 0) return;
    // A ready song the playback did not go on with is played below the usual way.
    fReadyGivenToPlayer = false;
    --fPlaybacksStarted;
    const bool madeNoSound = std::exchange(fSongMadeNoSound, false);
    if (fPlaybackErrorShown || fRetryWaitsForPlayer) {
        playbackStoppedByErrorIsDone();
        return;
    }
    if (madeNoSound && !skipInProgress) {
        // A song that never sounded did not play: it failed like a broken download, and nothing
        // moves on until the user answers.
        playbackError(QStringLiteral("Sorry, There was a problem getting the audio file"));
        if (!fShutDown) scriptedRunIsOver();
        return;
    }
    if (!skipInProgress) sendPlayFinished();
    setSkipAndBuyEnabled(false);
    okToAutoSkip = false;
    skipInProgress = false;
    endDownload();
    emit nowPlayingChanged();
    if (fShutDown || scriptedRunIsOver()) return;
    if (SeamlessListening::isEnabled()) {
        if (fAskingAhead) {
            fPlayReadyWhenAnswered = true;
            return;
        }
        if (fReadySong) {
            playReadySong();
            return;
        }
    }
    nextSong();
}

void PlaybackViewController3::localFilePlayerBeganNext(ALocalFilePlayer*)
{
    // Only the ready song given to this session's playback; one that a stop, a skip or an error
    // took back meanwhile is played anew, the usual way, when that playback's done notice comes.
    if (!std::exchange(fReadyGivenToPlayer, false) || fPlaybacksStarted == 0 || !fReadySong) return;
    if (fPlaybackErrorShown || fRetryWaitsForPlayer || fShutDown || fQuitting) return;
    // The song before has been heard to its last sample: it has finished as if its playback had
    // ended, and the ready song is the current one from its first sample on.
    sendPlayFinished();
    setSkipAndBuyEnabled(false);
    okToAutoSkip = false;
    skipInProgress = false;
    endDownload();
    emit nowPlayingChanged();
    if (scriptedRunIsOver()) {
        if (fPlayer) fPlayer->stop();
        return;
    }
    playReadySong(ReadySongPlayer::HasIt);
}

void PlaybackViewController3::localFilePlayerCouldNotPlay(ALocalFilePlayer*, const QString&)
{
    // The player has logged the reason; only the end of this session's playback counts here.
    if (fPlaybacksStarted > 0) fSongMadeNoSound = true;
}

// The alert, not the end of the song, decides what comes next: the session moves on only by
// Retry, so a Retry pressed before this notice came asks for the next song here, once. The broken
// song is still the current one; its end is reported only when it had begun to play, as a song
// that never sounded has nothing to finish. Skip and buy stay as the error left them.
void PlaybackViewController3::playbackStoppedByErrorIsDone()
{
    if (fErrorSongHadBegun) sendPlayFinished();
    fErrorSongHadBegun = false;
    emit nowPlayingChanged();
    if (fShutDown || scriptedRunIsOver()) return;
    if (fRetryWaitsForPlayer && fPlaybacksStarted == 0) {
        fRetryWaitsForPlayer = false;
        nextSong();
    }
}

bool PlaybackViewController3::scriptedRunIsOver()
{
    if (fSongsBeforeExit > 0 && --fSongsBeforeExit == 0) {
        if (fOnSongsDone) fOnSongsDone();
        return true;
    }
    return false;
}

// --- Controls -------------------------------------------------------------------------------

void PlaybackViewController3::skip(QObject*)
{
    // While "Playback Error" waits for an answer a skip would move on to a song that nobody asked
    // for. No key or media control reaches here behind an alert; a direct call is held back too.
    if (fPlaybackErrorShown || fRetryWaitsForPlayer) return;
    setSkipAndBuyEnabled(false);
    if (okToAutoSkip) {
        skipInProgress = true;
        okToAutoSkip = false;
        stopCurrentSong();
        emit nowPlayingChanged();
    }
}

void PlaybackViewController3::showPausePlayButton()
{
    // The picture and the name say what a press will do.
    platform::Button* button = fOutlets->fPausePlayButton;
    button->setBackgroundImage(platform::imageNamed(fPaused ? QStringLiteral("play.png") : QStringLiteral("pause.png")));
    button->setAccessibleName(fPaused ? QStringLiteral("Play") : QStringLiteral("Pause"));
}

void PlaybackViewController3::stopCurrentSong()
{
    // A ready song given to the player is taken back: it is played anew after the done notice.
    takeReadySongBack();
    if (fPlayer && fPlayer->isPlaying()) fPlayer->stop();
    endDownload();
}

void PlaybackViewController3::pauseOrPlay(QObject*)
{
    if (fPaused) {
        if (fPlayer) fPlayer->resume();
        fPaused = false;
    } else {
        if (fPlayer) fPlayer->pause();
        fPaused = true;
    }
    showPausePlayButton();
    emit nowPlayingChanged();
}

void PlaybackViewController3::showAbout(QObject*)
{
    if (ab) return;
    platform::NavigationController* nav = navigationController();
    if (!nav) return;
    ab = true;
    auto* about = new AboutViewController(QStringLiteral("AboutViewController"));
    nav->pushViewController(about, false);
    if (nav->topViewController() != about) {
        // The stack refused it (a slide was still running): the tap is lost like one made during
        // an animation, and the next tap may push again.
        ab = false;
        delete about;
    }
}

// --- Errors ---------------------------------------------------------------------------------

void PlaybackViewController3::playbackError(const QString& messageOrNull)
{
    // Also a playback whose player is still opening the file (not playing yet): at full speed the
    // error follows the ready notice at once, and the song would start under the alert.
    if (fPlayer && (fPlayer->isPlaying() || fPlaybacksStarted > 0)) fPlayer->stop();
    endDownload();
    // Retry asks for a song of its own.
    dropReadySong();
    fPlaybackErrorShown = true;
    // okToAutoSkip holds here only once the song's first time update has come; below, the error
    // sets it itself.
    fErrorSongHadBegun = okToAutoSkip && fPlaybacksStarted > 0;
    const QString message = messageOrNull.isNull() ? QStringLiteral("Sorry, I couldn't connect to Orvane.") : messageOrNull;
    auto* alert = new platform::AlertView(QStringLiteral("Playback Error"), message, this, QStringLiteral("Exit"),
                                          {QStringLiteral("Retry")});
    fPlaybackErrorAlert = alert;
    alert->show();
    if (!okToAutoSkip) {
        okToAutoSkip = true;
        f30SecSent = false;
        setSkipAndBuyEnabled(true);
        activityOff();
        fOutlets->fStatusControlOverlay->setEnabled(true);
    }
    emit nowPlayingChanged();
}

void PlaybackViewController3::playlistError()
{
    auto* alert = new platform::AlertView(QStringLiteral("Error"),
                                          QStringLiteral("Sorry, I couldn't connect to Orvane. \nAre your internet connections enabled?"),
                                          this, QStringLiteral("Exit"));
    alert->show();
}

void PlaybackViewController3::listError()
{
    auto* alert = new platform::AlertView(QStringLiteral("Play List Error"), QStringLiteral("Unable to get Song List from Orvane"),
                                          nullptr, QStringLiteral("OK"));
    alert->show();
}

void PlaybackViewController3::didDismissWithButtonIndex(platform::AlertView* alertView, int buttonIndex)
{
    // "Exit": at once, with no clean-up and no further notices.
    if (buttonIndex == 0) platform::exitImmediately(1);
    // The Retry of an alert that a session which has since ended put up: that session is gone,
    // and the one on screen has its own song under way. The alert just goes.
    if (!alertView || alertView != fPlaybackErrorAlert) return;
    fPlaybackErrorAlert = nullptr;
    // Only "Playback Error" has another button. The playback it stopped may not have told its
    // end yet: the next song waits for that notice, so the two are not mixed up.
    fPlaybackErrorShown = false;
    if (fPlaybacksStarted > 0) {
        fRetryWaitsForPlayer = true;
        return;
    }
    nextSong();
}

// --- Waiting panel --------------------------------------------------------------------------

void PlaybackViewController3::activityOn(QWidget* view)
{
    if (fSpinnerOn || !view) return;
    fSpinnerOn = true;
    QWidget* panel = fOutlets->fActivityView;
    const QSizeF area = platform::boundsSize(view), size = platform::boundsSize(panel);
    platform::setFrameOrigin(panel, QPointF(int(area.width() - size.width()) / 2, int(area.height() - size.height()) / 2));
    platform::addSubview(view, panel);
    fOutlets->fSpinner->startAnimating();
}

void PlaybackViewController3::setActivityText(const QString& text)
{
    Outlets& o = *fOutlets;
    if (o.fActivityText->text() == text && o.fActivityText->isHidden() == text.isEmpty()) return;
    o.fActivityText->setText(text);
    QWidget* panel = o.fActivityView;
    // The square keeps its place above the line; the panel grows wide enough for the line.
    const int width = text.isEmpty() ? 96 : 300;
    const int height = text.isEmpty() ? 96 : 122;
    platform::setFrameSize(panel, QSizeF(width, height));
    platform::setFrameOrigin(o.fActivityPicture, QPointF((width - 96) / 2, 0));
    const QSizeF spinner = platform::boundsSize(o.fSpinner);
    platform::setFrameOrigin(o.fSpinner, QPointF(int(width - spinner.width()) / 2, int(96 - spinner.height()) / 2));
    platform::setFrame(o.fActivityText, QRectF(0, 100, width, 22));
    o.fActivityText->setVisible(!text.isEmpty());
    if (QWidget* view = panel->parentWidget()) {
        const QSizeF area = platform::boundsSize(view);
        platform::setFrameOrigin(panel, QPointF(int(area.width() - width) / 2, int(area.height() - height) / 2));
    }
}

void PlaybackViewController3::activityOff()
{
    fOutlets->fSpinner->stopAnimating();
    platform::removeFromSuperview(fOutlets->fActivityView);
    fSpinnerOn = false;
}

// --- Leaving --------------------------------------------------------------------------------

void PlaybackViewController3::viewWillDisappear(bool)
{
    fQuitting = true;
}

void PlaybackViewController3::viewDidDisappear(bool)
{
    endPlayback();
    fCurrentSong.reset();
    setPlaylist(nullptr);
    setSongs(std::nullopt);
    emit nowPlayingChanged();
}

void PlaybackViewController3::shutDown()
{
    fQuitting = true;
    fShutDown = true;
    endPlayback();
}

void PlaybackViewController3::endPlayback()
{
    if (fPlayer) {
        fPlayer->stop();
        fPlayer->setDelegate(nullptr);
        fPlayer = nullptr;
    }
    // Leaving deletes the file also when no download is left to end.
    if (!endDownload()) deleteTemporaryFile();
    dropReadySong();
}

// --- The next song asked for ahead ----------------------------------------------------------
// Seamless listening only: the specified rhythm asks for the next song after the done notice.

void PlaybackViewController3::askForReadySongWhenDue()
{
    if (!SeamlessListening::isEnabled() || fAskedAhead || fQuitting || fShutDown) return;
    if (!fCurrentDownloadFinished || !okToAutoSkip || skipInProgress || fPlaybacksStarted == 0) return;
    if (fPlaybackErrorShown || fRetryWaitsForPlayer) return;
    // A scripted run that ends with this song has no next one to ask for.
    if (fSongsBeforeExit == 1) return;
    if (!fPlaylist || fPlaylist->playUrl().isNull() || !fCurrentSong) return;
    if (fCurrentSong->duration() - fHeardSeconds > kAskAheadSeconds) return;
    fAskedAhead = true;
    fAskingAhead = true;
    // Not inside the notice that found it due: the request waits in an event loop of its own.
    platform::performOnMainThread([self = QPointer<PlaybackViewController3>(this), session = fSession] {
        if (self && session == self->fSession) self->askForReadySong();
    });
}

void PlaybackViewController3::askForReadySong()
{
    const quint64 session = fSession;
    const auto sessionEnded = [this, session] { return fShutDown || fQuitting || session != fSession; };
    // The current song may end while the requests below wait; its done notice then leaves the
    // next step to the end of this one.
    const auto finish = [this] {
        fAskingAhead = false;
        if (!std::exchange(fPlayReadyWhenAnswered, false)) return;
        if (fReadySong)
            playReadySong();
        else
            nextSong();
    };
    if (sessionEnded()) return;
    ASongPtr next = AOrvaneWebServicesThreadManager::sharedInstance()->getNextPlaysong(fPlaylist->playUrl());
    if (sessionEnded()) return;
    if (!next || next->songURL().isEmpty()) {
        // Asked again, the specified way, when the current song has ended.
        finish();
        return;
    }
    QImage art;
    if (next->albumArtURL() == OrvaneEndpoints::defaultImageUrl()) {
        art = platform::imageNamed(kDefaultArtName);
    } else {
        art = AOrvaneWebServicesThreadManager::sharedInstance()->getAlbumArt(next->albumArtURL());
        if (sessionEnded()) return;
        if (art.isNull()) {
            art = platform::imageNamed(kDefaultArtName);
            nsLog("Unable to get artwork...using default image");
        }
    }
    fReadySong = next;
    fReadyArt = art;
    fReadySongFile.clear();
    fReadyCanPlay = false;
    fReadyFinished = false;
    fReadyFailed = false;
    fReadyDownload = ASongDownload::create(next->songURL());
    fReadyDownload->setExpectedDuration(next->duration());
    // The current song's file may carry the same name (both begun within a second).
    fReadyDownload->setKeepsOwnFiles(true);
    auto notices = std::make_unique<ReadySongNotices>(this, fReadyDownload.get());
    fReadyDownload->setDelegate(notices.get());
    fReadyNotices = std::move(notices);
    fReadyDownload->start();
    finish();
}

void PlaybackViewController3::readySongDownloadNotice(ASongDownload* download, DownloadNotice notice, const QString& path)
{
    if (download && download == fSongDownload.get()) {
        switch (notice) {
        case DownloadNotice::FilePath: songDownloadHasFilePath(path); break;
        case DownloadNotice::ReadyToPlay: songDownloadIsReadyToPlay(download); break;
        case DownloadNotice::DidFinish: songDownloadDidFinish(download); break;
        case DownloadNotice::Error: songDownloadError(path); break;
        }
        return;
    }
    if (!download || download != fReadyDownload.get()) return;
    switch (notice) {
    case DownloadNotice::FilePath: fReadySongFile = path; break;
    case DownloadNotice::ReadyToPlay: fReadyCanPlay = true; break;
    case DownloadNotice::DidFinish: fReadyFinished = true; break;
    case DownloadNotice::Error: fReadyFailed = true; break;
    }
    giveReadySongToPlayer();
}

void PlaybackViewController3::giveReadySongToPlayer()
{
    if (!fPlayer || !fReadySong || fReadyFailed || !fReadyCanPlay || !fReadyFinished || fReadyGivenToPlayer) return;
    if (fPlaybacksStarted == 0 || skipInProgress || fPlaybackErrorShown || fRetryWaitsForPlayer || fQuitting || fShutDown)
        return;
    const QString path = fReadyDownload && !fReadyDownload->filePath().isEmpty() ? fReadyDownload->filePath() : fReadySongFile;
    if (path.isEmpty()) return;
    fReadyGivenToPlayer = true;
    fPlayer->playNext(path);
}

void PlaybackViewController3::prepareForNextSong()
{
    setSkipAndBuyEnabled(false);
    okToAutoSkip = false;
    f30SecSent = false;
    fHeardSeconds = 0;
    fCurrentDownloadFinished = false;
    fAskedAhead = false;
    showWaitingPanel();
}

void PlaybackViewController3::playReadySong(ReadySongPlayer player)
{
    prepareForNextSong();
    setCurrentSong(std::exchange(fReadySong, nullptr));
    displaySong(fCurrentSong);
    showSongArt(fReadyArt);
    fReadyArt = QImage();
    emit nowPlayingChanged();

    if (fSongDownload) {
        nsLog("ERROR!!  Attempted to start a new download while one was in progress!!");
        dropReadySong();
        return;
    }
    fSongDownload = std::move(fReadyDownload);
    fCurrentNotices = std::move(fReadyNotices);
    const QString path = fSongDownload->filePath();
    fCurrentSongFile = path.isEmpty() ? fReadySongFile : path;
    fReadySongFile.clear();
    // What the download told while it waited, in the order it told it.
    if (fReadyFailed) {
        songDownloadError(fCurrentSongFile);
        return;
    }
    // A song that followed in the player's stream is playing already, or paused by the listener
    // right at its start: it stays as it is.
    if (fReadyCanPlay && player == ReadySongPlayer::Plays) songDownloadIsReadyToPlay(fSongDownload.get());
    if (fReadyFinished) songDownloadDidFinish(fSongDownload.get());
}

void PlaybackViewController3::takeReadySongBack()
{
    if (std::exchange(fReadyGivenToPlayer, false) && fPlayer) fPlayer->playNext(QString());
}

void PlaybackViewController3::dropReadySong()
{
    takeReadySongBack();
    fReadySong.reset();
    fReadyArt = QImage();
    if (fReadyDownload) {
        fReadyDownload->stop();
        const QString path = fReadyDownload->filePath();
        if (!path.isEmpty()) QFile::remove(path);
        fReadyDownload.reset();
    }
    if (!fReadySongFile.isEmpty()) QFile::remove(fReadySongFile);
    fReadySongFile.clear();
    fReadyNotices.reset();
}

// --- List positioning -----------------------------------------------------------------------

void PlaybackViewController3::positionList(const ASongPtr& song)
{
    if (!fSongs || fSongs->isEmpty() || !song) return;
    for (int row = 0; row < fSongs->size(); ++row) {
        if (fSongs->at(row) && fSongs->at(row)->isEqual(song)) {
            setSelectedRow(platform::IndexPath::indexPathForRow(row, 0));
            fOutlets->fTableView->selectRowAtIndexPath(*fSelectedRow, true, platform::TableView::ScrollPosition::Middle);
            return;
        }
    }
}
