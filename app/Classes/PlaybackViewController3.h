// The playback screen: the root of the navigation stack and the one working screen. It drives the
// whole listening session (chart list, song list, next song, download, player, playback events),
// its views and controls, the song list on the back of the flipping view and the per-song
// action panel. Everything here runs on the main thread; the download and the player reach it
// only through queued notices.
#pragma once

#include "AFlippingViewDelegate.h"
#include "ALocalFilePlayer.h"
#include "APlaylist.h"
#include "ASong.h"
#include "ASongDownload.h"
#include "AlertViewDelegate.h"
#include "BarButtonItem.h"
#include "IndexPath.h"
#include "TableViewDataSource.h"
#include "ViewController.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AAlbumArtView;
class QMenu;
class AFlippingView;
class AMiniAlbumArtView;
class PlaylistTableView;
namespace platform {
class ActivityIndicatorView;
class AlertView;
class Button;
class ImageView;
class Label;
class ProgressView;
class VolumeSlider;
} // namespace platform

class PlaybackViewController3 : public platform::ViewController,
                                public platform::TableViewDataSource,
                                public platform::TableViewDelegate,
                                public AFlippingViewDelegate,
                                public platform::AlertViewDelegate,
                                public ASongDownloadDelegate,
                                public ALocalFilePlayerDelegate {
    Q_OBJECT
public:
    explicit PlaybackViewController3(QObject* parent = nullptr);
    ~PlaybackViewController3() override;

    // What the session is doing, for the window title and the desktop's media controls.
    enum class PlaybackStatus { Stopped, Playing, Paused };
    PlaybackStatus playbackStatus() const;

    bool paused() const { return fPaused; }
    ASongPtr currentSong() const { return fCurrentSong; }
    void setCurrentSong(const ASongPtr& song) { fCurrentSong = song; }
    std::optional<platform::IndexPath> selectedRow() const { return fSelectedRow; }
    void setSelectedRow(const std::optional<platform::IndexPath>& row) { fSelectedRow = row; }
    const std::optional<QList<ASongPtr>>& songs() const { return fSongs; }
    void setSongs(const std::optional<QList<ASongPtr>>& songs);
    APlaylistPtr playlist() const { return fPlaylist; }
    void setPlaylist(const APlaylistPtr& playlist);
    // The picture the album art shows now (the service's or the default).
    QImage currentArtwork() const { return fArtwork; }

    // What the session shows of a song: titles, rank, explicit mark (and the list moved to it when
    // shown), then its art with the reflection and the toggle's thumbnail. Public so that the
    // gallery can draw the screen with a song of its own.
    void displaySong(const ASongPtr& song);
    void showSongArt(const QImage& image);
    // The window's scale has changed: the views kept off the screen take it now, and the pictures
    // made from the art (reflection, thumbnail) are made again at the new pixels.
    void screenScaleChanged();
    // Whether skip and pause/play can be used now, as their buttons show.
    bool canSkip() const;
    bool canPausePlay() const;
    // Microseconds of the current song heard so far while it plays or is paused, finer than the
    // whole seconds of the time updates; 0 while no song plays.
    qint64 playedMicroseconds() const;

    // After this many songs have ended (download stopped, file deleted), `onDone` runs in place
    // of asking for the next song: scripted runs end cleanly after a known amount of music.
    void setExitAfterSongs(int songs, std::function<void()> onDone);

    // Ends what is under way when the application quits: player and download stopped, the
    // temporary file deleted, no new session work started.
    void shutDown();

    // --- Session (main thread) ---
    void nextSong();
    void getList();
    void positionList(const ASongPtr& song);
    void stopCurrentSong();
    void playbackError(const QString& messageOrNull);
    void playlistError();
    void listError();
    void activityOn(QWidget* view);
    void activityOff();
    // A line under the waiting panel's spinner, for waits that can tell how far they are (the
    // built-in service's first look at a music folder); empty: none.
    void setActivityText(const QString& text);

    // --- Controls ---
    void skip(QObject* sender = nullptr);
    void pauseOrPlay(QObject* sender = nullptr);
    void showHideStatus(QObject* sender = nullptr);
    void showPlaylistDetails(QObject* sender = nullptr);
    void showAlbumArt(QObject* sender = nullptr);
    void locateSongInList(QObject* sender = nullptr);
    void showAbout(QObject* sender = nullptr);
    // The chart's name in the bar (and Y) opens a menu of every chart the service lists; choosing
    // one starts a new session on it, as coming back from About does. Nothing happens while an
    // alert is up.
    void showChartMenu();
    void chooseChart(const APlaylistPtr& chart);
    void buySong(QObject* sender = nullptr);
    void updateVolume();
    void volumeChanged();
    // Escape closes the song's panel, else flips the list back to the art.
    bool cancelOperation() override;

    // --- Song list and action panel ---
    int numberOfRowsInSection(platform::TableView* tableView, int section) override;
    platform::TableViewCell* cellForRowAtIndexPath(platform::TableView* tableView,
                                                   const platform::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(platform::TableView*, const platform::IndexPath&) override { return 42.0; }
    std::optional<platform::IndexPath> willSelectRowAtIndexPath(platform::TableView* tableView,
                                                                const platform::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(platform::TableView*, const platform::IndexPath&) override {}
    // Enter on a row of the list opens its panel, as a single tap does.
    void didActivateRowAtIndexPath(platform::TableView*, const platform::IndexPath& indexPath) override;
    void evaluateTaps(const platform::IndexPath& indexPath);
    void listSongAlert(const platform::IndexPath& indexPath);
    void buySelectedSong(QObject* sender = nullptr);
    void seeVideo(QObject* sender = nullptr);
    void cancelAndCenter(QObject* sender = nullptr);

    // --- Notices ---
    void songDownloadHasFilePath(const QString& path) override;
    void songDownloadIsReadyToPlay(ASongDownload* download) override;
    void songDownloadDidFinish(ASongDownload* download) override;
    void songDownloadError(const QString& pathOrNull) override;
    void updateSongPlayTime(qint32 seconds) override;
    void localFilePlayerIsDone(ALocalFilePlayer* player) override;
    void localFilePlayerCouldNotPlay(ALocalFilePlayer* player, const QString& reason) override;
    void localFilePlayerBeganNext(ALocalFilePlayer* player) override;
    void animationDidComplete(const void* animationID, bool finished, void* context) override;
    void didDismissWithButtonIndex(platform::AlertView* alertView, int buttonIndex) override;

    // --- Lifecycle ---
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // The screen's views, for the application shell, the gallery and tests.
    struct Outlets;
    const Outlets& outlets() const { return *fOutlets; }
    platform::BarButtonItemPtr viewToggleButton() const { return fViewToggleButton; }
    AMiniAlbumArtView* miniAlbumArtView() const;
    ASongPtr actionPanelSong() const { return tmpSong; }
    // The chart list as the screen fetched it, kept across sessions.
    const QList<APlaylistPtr>& topYearPlaylists() const { return fTopYearPlaylists; }
    bool isSpinnerOn() const { return fSpinnerOn; }
    bool isStatusOn() const { return fStatusOn; }
    bool okToSkip() const { return okToAutoSkip; }
    bool isDownloading() const { return fSongDownload != nullptr; }
    // Seamless listening: the next song has been asked for while this one plays, and its
    // download is held beside the current one until this one ends.
    ASongPtr readySong() const { return fReadySong; }

signals:
    // The song shown changed, playback started, paused, resumed or stopped, or the controls
    // were enabled or disabled: whoever mirrors the player (window title, media keys) reads
    // the state again.
    void nowPlayingChanged();
    // "play_finished" went out for the current song: how many seconds of it the player reported
    // heard, and its length from the play document. Scripted runs and tests hold one to the other.
    void playFinished(qint32 heardSeconds, qint32 durationSeconds);

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void sendEvent(const QString& eventName);
    void sendPlayFinished();
    void deleteTemporaryFile();
    // Stops and releases the current download and deletes its file; false when there was none.
    bool endDownload();
    // The player stopped and let go of, the download stopped, its file deleted.
    void endPlayback();
    void showWaitingPanel();
    // The done notice of the playback that a "Playback Error" stopped.
    void playbackStoppedByErrorIsDone();
    // Counts a song that has ended; true when that was the scripted run's last one.
    bool scriptedRunIsOver();
    void setSkipAndBuyEnabled(bool enabled);
    void showPausePlayButton();
    void openSongUrl(const QString& url);
    void installKeyboardShortcuts();
    // Taps the bar's toggle as a finger would (its flip and its action), while it is on the bar.
    void tapViewToggle();
    platform::VolumeSlider* volumeSlider() const;
    void buildPanels();
    bool chartMenuCanAct() const;
    void fillChartMenu(QMenu* menu);
    // The keyboard focus back on the list, at `row` (the song panel's row, the playing song's),
    // without moving the list.
    void focusListRow(int row);
    int rowOfSong(const ASongPtr& song) const;

    // --- The next song asked for ahead (seamless listening only) ---
    class ReadySongNotices;
    enum class DownloadNotice { FilePath, ReadyToPlay, DidFinish, Error };
    // Asks for the next song once the current download is complete and at most 20 s of the
    // current song are left.
    void askForReadySongWhenDue();
    void askForReadySong();
    // The ready song becomes the current one: shown, and played as soon as its download allows.
    // Skip and buy off, the song's flags cleared and the waiting panel up: what every next song
    // starts with, asked for now or ready ahead.
    void prepareForNextSong();
    // Plays: the player is told to play it; HasIt: it followed in the player's stream already.
    enum class ReadySongPlayer { Plays, HasIt };
    void playReadySong(ReadySongPlayer player = ReadySongPlayer::Plays);
    // A ready song whose download is complete goes to the player, to follow the current song in
    // the same output stream; it becomes the current song when its first sample is heard.
    void giveReadySongToPlayer();
    void takeReadySongBack();
    // A ready song that will never play: its download stopped, its file deleted, no report.
    void dropReadySong();
    // A notice of a download begun as the ready song: the current one's once it has become that.
    void readySongDownloadNotice(ASongDownload* download, DownloadNotice notice, const QString& path);

    // Views built by loadView (the screen's layout) and set up by viewDidLoad.
    std::unique_ptr<Outlets> fOutlets;

    platform::BarButtonItemPtr fViewToggleButton;
    AFlippingView* fPlaybackDetailsView = nullptr;
    std::optional<platform::IndexPath> fSelectedRow;
    bool fPaused = false;

    ASongPtr tmpSong; // the action panel's song; held so it outlives a replaced list
    std::shared_ptr<ASongDownload> fSongDownload;
    ALocalFilePlayer* fPlayer = nullptr;
    APlaylistPtr fPlaylist;
    std::optional<QList<ASongPtr>> fSongs;
    ASongPtr fCurrentSong;
    QString fCurrentSongFile;
    QImage fArtwork;
    bool okToAutoSkip = false;
    bool skipInProgress = false;
    bool fStatusOn = false;
    bool fSpinnerOn = false;
    bool fQuitting = false;
    bool f30SecSent = false;
    bool fShutDown = false;
    quint64 fSession = 0;      // counts appearances: which session a waiting request belongs to
    int fPlaybacksStarted = 0; // play() calls of this session whose done notice has not come yet
    bool fRefreshingStatus = false; // showHideStatus is filling the panel
    // A "Playback Error" alert is up: only its Retry moves the session on to a next song.
    bool fPlaybackErrorShown = false;
    // The song the error stopped had begun to play: the end of its playback is still reported.
    bool fErrorSongHadBegun = false;
    // Retry came before the stopped playback's done notice: that notice asks for the next song.
    bool fRetryWaitsForPlayer = false;
    // The "Playback Error" alert this session put up: only its Retry moves this session on.
    QPointer<platform::AlertView> fPlaybackErrorAlert;
    // The player said the playback under way made no sound: its done notice is a failed song.
    bool fSongMadeNoSound = false;
    qint32 fHeardSeconds = 0; // the most elapsed seconds the player reported for the current song
    QList<APlaylistPtr> fTopYearPlaylists;
    // The chart chosen from the menu, played by the sessions after it instead of the first one.
    APlaylistPtr fChosenPlaylist;
    QPointer<QMenu> fChartMenu;

    // The ready song, its art and its download (with the object that takes its notices, which
    // stays with the download when it becomes the current one).
    ASongPtr fReadySong;
    QImage fReadyArt;
    std::shared_ptr<ASongDownload> fReadyDownload;
    std::unique_ptr<QObject> fReadyNotices;
    std::unique_ptr<QObject> fCurrentNotices;
    QString fReadySongFile;
    bool fReadyCanPlay = false;
    bool fReadyFinished = false;
    bool fReadyFailed = false;
    bool fCurrentDownloadFinished = false;
    bool fAskedAhead = false;   // the current song's successor has been asked for
    bool fAskingAhead = false;  // that request or its art is under way
    bool fReadyGivenToPlayer = false; // the player may go on with the ready song by itself
    bool fPlayReadyWhenAnswered = false; // the current song ended while it was under way

    int fSongsBeforeExit = -1; // -1: play on for ever
    std::function<void()> fOnSongsDone;
};
