// The playback screen's views, built in code: 320 points wide under the navigation bar, the
// flipping area (album art with its reflection, or the song list) on top, the title area with
// rank and explicit mark below it, and the control bar with pause/play, skip, buy and volume.
#include "PlaybackScreenOutlets.h"

#include "AAlbumArtView.h"
#include "Accessible.h"
#include "ActivityIndicatorView.h"
#include "Button.h"
#include "FocusTrap.h"
#include "ImageNamed.h"
#include "ImageView.h"
#include "Label.h"
#include "PlaylistTableView.h"
#include "ProgressView.h"
#include "ScreenScale.h"
#include "Views.h"

using namespace platform;

namespace {

constexpr int kWidth = 320;
constexpr int kFlipHeight = 305;
constexpr int kTitleTop = kFlipHeight;
constexpr int kTitleHeight = 52;
constexpr int kControlsTop = kTitleTop + kTitleHeight;
constexpr int kScreenHeight = 436; // a 480-point window less the 44-point bar
const QColor kSecondaryText(0xb4, 0xb6, 0xbe);

Label* makeLabel(QWidget* parent, const QRect& frame, qreal points, const QColor& color,
                 Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* label = new Label(parent);
    setFrame(label, frame);
    label->setFont(Label::boldSystemFont(points));
    label->setTextColor(color);
    label->setBackgroundColor(Qt::transparent);
    label->setTextAlignment(alignment);
    return label;
}

Button* makeButton(QWidget* parent, const QRect& frame, const QString& picture, const QString& title = {})
{
    auto* button = new Button(parent);
    setFrame(button, frame);
    if (!picture.isEmpty()) button->setBackgroundImage(imageNamed(picture));
    if (!title.isEmpty()) {
        button->setText(title);
        button->setFont(Label::boldSystemFont(14));
    }
    return button;
}

void buildArtSide(PlaybackViewController3::Outlets& o)
{
    // No parent: the flipping view takes it as its front side.
    o.fArtBaseView = new QWidget;
    o.fArtBaseView->setObjectName(QStringLiteral("artBaseView"));
    setFrameSize(o.fArtBaseView, QSizeF(kWidth, kFlipHeight));

    o.fAlbumArtView = new AAlbumArtView(o.fArtBaseView);
    setFrame(o.fAlbumArtView, QRectF(35, 8, 250, 250));
    o.fAlbumArtImageView = new ImageView(o.fAlbumArtView);
    o.fAlbumArtImageView->setObjectName(QStringLiteral("albumArt"));
    setFrame(o.fAlbumArtImageView, QRectF(0, 0, 250, 250));
    // The reflection runs 90 points below the art; the flipping area's edge cuts its faint end.
    o.fAlbumArtReflectionImageView = new ImageView(o.fArtBaseView);
    o.fAlbumArtReflectionImageView->setObjectName(QStringLiteral("albumArtReflection"));
    setFrame(o.fAlbumArtReflectionImageView, QRectF(35, 258, 250, 90));
    o.fStatusControlOverlay = makeButton(o.fArtBaseView, QRect(35, 8, 250, 250), {});
    o.fStatusControlOverlay->setObjectName(QStringLiteral("statusOverlay"));
    o.fStatusControlOverlay->setAccessibleName(QStringLiteral("Elapsed and remaining time"));
    o.fStatusControlOverlay->setAccessibleDescription(QStringLiteral("Shows or hides the times over the album art"));
    platform::setAccessibleToggle(o.fStatusControlOverlay, false);
    o.fAlbumArtImageView->setAccessibleName(QStringLiteral("Album art"));

    // Times and progress, laid over the top of the art while shown.
    o.fStatusView = new QWidget;
    o.fStatusView->setObjectName(QStringLiteral("statusView"));
    setFrameSize(o.fStatusView, QSizeF(kWidth, 36));
    setFrame(new ImageView(imageNamed(QStringLiteral("status-panel.png")), o.fStatusView), QRectF(0, 0, kWidth, 36));
    o.fStartTime = makeLabel(o.fStatusView, QRect(8, 8, 44, 20), 12, Qt::white);
    o.fStartTime->setText(QStringLiteral("0:00"));
    o.fStartTime->setAccessibleDescription(QStringLiteral("Elapsed time"));
    o.fPlayProgressView = new ProgressView(ProgressView::Style::Default, o.fStatusView);
    setFrame(o.fPlayProgressView, QRectF(56, 13, 208, 10));
    o.fPlayProgressView->setAccessibleName(QStringLiteral("Progress"));
    o.fEndTime = makeLabel(o.fStatusView, QRect(268, 8, 46, 20), 12, Qt::white, Qt::AlignRight | Qt::AlignVCenter);
    o.fEndTime->setText(QStringLiteral("-0:00"));
    o.fEndTime->setAccessibleDescription(QStringLiteral("Remaining time"));
}

void buildListSide(PlaybackViewController3::Outlets& o)
{
    o.fPlaylistView = new QWidget;
    o.fPlaylistView->setObjectName(QStringLiteral("playlistView"));
    setFrameSize(o.fPlaylistView, QSizeF(kWidth, kFlipHeight));
    setBackgroundColor(o.fPlaylistView, Qt::black);
    o.fTableView = new PlaylistTableView(QRect(0, 0, kWidth, kFlipHeight), o.fPlaylistView);
    o.fTableView->setAccessibleName(QStringLiteral("Song list"));

    // The song's action panel: name and artist, buy, video page, close.
    o.fSongActionView = new QWidget;
    o.fSongActionView->setObjectName(QStringLiteral("songActionView"));
    setFrame(o.fSongActionView, QRectF(20, 60, 280, 170));
    setAccessibleRole(o.fSongActionView, QAccessible::Dialog);
    o.fSongActionView->setAccessibleName(QStringLiteral("Song actions"));
    setFrame(new ImageView(imageNamed(QStringLiteral("action-panel.png")), o.fSongActionView), QRectF(0, 0, 280, 170));
    o.fSongActionTitle = makeLabel(o.fSongActionView, QRect(14, 14, 252, 22), 16, Qt::white, Qt::AlignCenter);
    o.fSongActionTitle->setAdjustsFontSizeToFitWidth(true);
    o.fSongActionTitle->setMinimumFontSize(10);
    o.fSongActionArtist = makeLabel(o.fSongActionView, QRect(14, 36, 252, 20), 13, kSecondaryText, Qt::AlignCenter);
    o.fSongActionBuyButton = makeButton(o.fSongActionView, QRect(16, 72, 120, 40), QStringLiteral("action-button-accent.png"),
                                        QStringLiteral("Buy"));
    o.fSongActionVideoButton = makeButton(o.fSongActionView, QRect(144, 72, 120, 40), QStringLiteral("action-button.png"),
                                          QStringLiteral("Video"));
    o.fSongActionCancelButton = makeButton(o.fSongActionView, QRect(16, 120, 248, 40), QStringLiteral("action-button.png"),
                                           QStringLiteral("Cancel"));
    // While the panel is up the keyboard stays on its three buttons.
    keepTabWithin(o.fSongActionView);
}

void buildTitleArea(QWidget* root, PlaybackViewController3::Outlets& o)
{
    o.fSongTitleBackground = new ImageView(root);
    setFrame(o.fSongTitleBackground, QRectF(0, kTitleTop, kWidth, kTitleHeight));
    o.fRankingImage = new ImageView(imageNamed(QStringLiteral("rank-badge.png")), root);
    setFrameOrigin(o.fRankingImage, QPointF(4, kTitleTop + 8));
    o.fRankingLabel = makeLabel(root, QRect(4, kTitleTop + 8, 62, 36), 24, Qt::white, Qt::AlignCenter);
    o.fRankingLabel->setObjectName(QStringLiteral("rankingLabel"));
    // Up to five digits stay whole in the badge: a long rank is drawn smaller, not cut off.
    o.fRankingLabel->setAdjustsFontSizeToFitWidth(true);
    o.fRankingLabel->setMinimumFontSize(10);
    o.fRankingLabel->setAccessibleDescription(QStringLiteral("Chart position"));
    o.fSongTitle = makeLabel(root, QRect(84, kTitleTop + 7, 180, 20), 14, Qt::white);
    o.fSongTitle->setObjectName(QStringLiteral("songTitle"));
    o.fSongTitle->setAccessibleDescription(QStringLiteral("Title"));
    o.fSongTitle->setAdjustsFontSizeToFitWidth(true);
    o.fSongTitle->setMinimumFontSize(10);
    o.fSongTitle2 = makeLabel(root, QRect(84, kTitleTop + 26, 180, 20), 14, kSecondaryText);
    o.fSongTitle2->setObjectName(QStringLiteral("songTitle2"));
    o.fSongTitle2->setAccessibleDescription(QStringLiteral("Artist"));
    o.fExplicit = new ImageView(imageNamed(QStringLiteral("explicit.png")), root);
    o.fExplicit->setObjectName(QStringLiteral("explicitMark"));
    o.fExplicit->setAccessibleName(QStringLiteral("Explicit"));
    setFrameOrigin(o.fExplicit, QPointF(266, kTitleTop + 9));
    o.fExplicit->hide();
    o.fSongTitleControl = makeButton(root, QRect(0, kTitleTop, 284, kTitleHeight), {});
    o.fSongTitleControl->setObjectName(QStringLiteral("songTitleControl"));
    o.fSongTitleControl->setAccessibleName(QStringLiteral("Find the song in the list"));
    // It acts only while the list is shown; the flip makes it a Tab stop then.
    o.fSongTitleControl->setFocusPolicy(Qt::NoFocus);
    o.fAboutButton = makeButton(root, QRect(291, kTitleTop + 15, 22, 22), QStringLiteral("info.png"));
    o.fAboutButton->setObjectName(QStringLiteral("aboutButton"));
    o.fAboutButton->setToolTip(QStringLiteral("About (I)"));
    o.fAboutButton->setAccessibleName(QStringLiteral("About"));
}

void buildControls(QWidget* root, PlaybackViewController3::Outlets& o)
{
    o.fPlaybackControlsView = new QWidget(root);
    setFrame(o.fPlaybackControlsView, QRectF(0, kControlsTop, kWidth, kScreenHeight - kControlsTop));
    o.fPausePlayButton = makeButton(o.fPlaybackControlsView, QRect(70, 2, 44, 44), {});
    o.fPausePlayButton->setObjectName(QStringLiteral("pausePlayButton"));
    o.fPausePlayButton->setToolTip(QStringLiteral("Pause or play (Space)"));
    o.fSkipButton = makeButton(o.fPlaybackControlsView, QRect(138, 2, 44, 44), {});
    o.fSkipButton->setObjectName(QStringLiteral("skipButton"));
    o.fSkipButton->setToolTip(QStringLiteral("Skip (Right arrow)"));
    o.fSkipButton->setAccessibleName(QStringLiteral("Skip"));
    o.fBuyButton = makeButton(o.fPlaybackControlsView, QRect(206, 9, 64, 30), QStringLiteral("buy.png"));
    o.fBuyButton->setObjectName(QStringLiteral("buyButton"));
    o.fBuyButton->setToolTip(QStringLiteral("Buy this song (B)"));
    o.fBuyButton->setAccessibleName(QStringLiteral("Buy"));
    o.fPlaybackVolumeView = new QWidget(o.fPlaybackControlsView);
    o.fPlaybackVolumeView->setObjectName(QStringLiteral("playbackVolumeView"));
    setFrame(o.fPlaybackVolumeView, QRectF(10, 51, 300, 23));
}

void buildWaitingPanel(PlaybackViewController3::Outlets& o)
{
    o.fActivityView = new QWidget;
    o.fActivityView->setObjectName(QStringLiteral("activityView"));
    setFrameSize(o.fActivityView, QSizeF(96, 96));
    o.fActivityPicture = new ImageView(imageNamed(QStringLiteral("activity-panel.png")), o.fActivityView);
    setFrame(o.fActivityPicture, QRectF(0, 0, 96, 96));
    o.fSpinner = new ActivityIndicatorView(ActivityIndicatorView::Style::WhiteLarge, o.fActivityView);
    setAccessibleRole(o.fSpinner, QAccessible::Animation);
    o.fSpinner->setAccessibleName(QStringLiteral("Loading"));
    const QSizeF spinner = boundsSize(o.fSpinner);
    setFrameOrigin(o.fSpinner, QPointF(int(96 - spinner.width()) / 2, int(96 - spinner.height()) / 2));
    o.fActivityText = makeLabel(o.fActivityView, QRect(0, 100, 96, 22), 13, Qt::white, Qt::AlignCenter);
    o.fActivityText->setObjectName(QStringLiteral("activityText"));
    o.fActivityText->setBackgroundColor(QColor(0, 0, 0, 180));
    o.fActivityText->setAdjustsFontSizeToFitWidth(true);
    o.fActivityText->setMinimumFontSize(9);
    o.fActivityText->hide();
}

} // namespace

QWidget* buildPlaybackScreen(PlaybackViewController3::Outlets& o)
{
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("playbackScreen"));
    root->resize(kWidth, kScreenHeight); // the navigation controller sizes it
    o.fPlaybackView = new QWidget(root);
    setFrame(o.fPlaybackView, QRectF(0, 0, kWidth, kFlipHeight));
    buildArtSide(o);
    buildListSide(o);
    buildTitleArea(root, o);
    buildControls(root, o);
    buildWaitingPanel(o);
    return root;
}
