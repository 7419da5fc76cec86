// The playback screen's views as its layout builds them. Views marked "off screen while hidden"
// have no superview while they are not shown; the controller owns them then.
#pragma once

#include "PlaybackViewController3.h"

#include <QPointer>
#include <QWidget>

struct PlaybackViewController3::Outlets {
    QWidget* fPlaybackView = nullptr;                      // holds the flipping view
    QWidget* fArtBaseView = nullptr;                       // album-art side
    AAlbumArtView* fAlbumArtView = nullptr;
    platform::ImageView* fAlbumArtImageView = nullptr;
    platform::ImageView* fAlbumArtReflectionImageView = nullptr;
    platform::Button* fStatusControlOverlay = nullptr;     // over the art: shows or hides the status panel
    QPointer<QWidget> fStatusView;                         // off screen while hidden
    platform::Label* fStartTime = nullptr;
    platform::ProgressView* fPlayProgressView = nullptr;
    platform::Label* fEndTime = nullptr;
    QWidget* fPlaylistView = nullptr;                      // song-list side
    PlaylistTableView* fTableView = nullptr;
    platform::ImageView* fSongTitleBackground = nullptr;
    platform::Label* fSongTitle = nullptr;
    platform::Label* fSongTitle2 = nullptr;
    platform::ImageView* fExplicit = nullptr;
    platform::Button* fSongTitleControl = nullptr;         // over the titles: finds the song in the list
    platform::ImageView* fRankingImage = nullptr;
    platform::Label* fRankingLabel = nullptr;
    platform::Button* fAboutButton = nullptr;              // the "i" of the title area
    QWidget* fPlaybackControlsView = nullptr;
    QWidget* fPlaybackVolumeView = nullptr;
    platform::Button* fPausePlayButton = nullptr;
    platform::Button* fSkipButton = nullptr;
    platform::Button* fBuyButton = nullptr;
    QPointer<QWidget> fActivityView;                       // off screen while hidden
    platform::ActivityIndicatorView* fSpinner = nullptr;
    platform::ImageView* fActivityPicture = nullptr;       // the panel's dark square behind the spinner
    platform::Label* fActivityText = nullptr;              // a line under it (how far the music index is)
    QPointer<QWidget> fSongActionView;                     // off screen while hidden
    platform::Label* fSongActionTitle = nullptr;
    platform::Label* fSongActionArtist = nullptr;
    platform::Button* fSongActionBuyButton = nullptr;
    platform::Button* fSongActionVideoButton = nullptr;
    platform::Button* fSongActionCancelButton = nullptr;
};

// Builds the screen's views (what an interface file would hold) into `o` and returns the root
// view, 320 x 436 points: the flipping area, the title area and the control bar.
QWidget* buildPlaybackScreen(PlaybackViewController3::Outlets& o);
