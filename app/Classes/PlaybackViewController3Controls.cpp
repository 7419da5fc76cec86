// The playback screen's set-up and its remaining controls: the chart name in the bar, the
// status panel, the flip between art and list, the volume, About and buy, and the keyboard.
#include "PlaybackViewController3.h"

#include "AAlbumArtView.h"
#include "AOrvaneWebServicesThreadManager.h"
#include "Accessible.h"
#include "AlertModality.h"
#include "AFlippingView.h"
#include "AMiniAlbumArtView.h"
#include "Button.h"
#include "ImageNamed.h"
#include "ImageView.h"
#include "Label.h"
#include "Log.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "OrvaneEndpoints.h"
#include "MOrvaneFeedbackManager.h"
#include "PlaybackScreenOutlets.h"
#include "PlaylistTableView.h"
#include "RunLoop.h"
#include "ScreenScale.h"
#include "SystemVolume.h"
#include "UrlOpener.h"
#include "Views.h"
#include "VolumeSlider.h"
#include "VolumeView.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QUrl>

#include <algorithm>

using platform::nsLog;

namespace {
constexpr int kVolumeViewTag = 2200;
constexpr int kVolumeSliderTag = 2202;
} // namespace

QWidget* PlaybackViewController3::loadView()
{
    QWidget* root = buildPlaybackScreen(*fOutlets);
    setView(root);
    return root;
}

void PlaybackViewController3::viewDidLoad()
{
    Outlets& o = *fOutlets;

    // The back button of screens pushed over this one; this root screen shows none of its own.
    navigationItem()->setBackBarButtonItem(std::make_shared<platform::BarButtonItem>(
        platform::imageNamed(QStringLiteral("left-arrow.png")), platform::BarButtonItem::Style::Plain, nullptr,
        platform::BarButtonItem::Action{}));
    navigationItem()->setHidesBackButton(true, false);

    auto* mini = new AMiniAlbumArtView(QRect(0, 0, 30, 30));
    mini->setToolTip(QStringLiteral("Song list or album art (L)"));
    mini->addTarget(this, [this](QObject* sender) { showPlaylistDetails(sender); });
    fViewToggleButton = std::make_shared<platform::BarButtonItem>(mini);
    navigationItem()->setRightBarButtonItem(fViewToggleButton);

    platform::setBackgroundColor(view(), Qt::black);
    platform::setBackgroundColor(o.fArtBaseView, Qt::black);
    platform::setBackgroundColor(o.fAlbumArtView, Qt::black);

    fPlaybackDetailsView = new AFlippingView(QRect(0, 0, 320, 305), o.fArtBaseView, o.fPlaylistView);
    fPlaybackDetailsView->setDelegate(this);
    platform::addSubview(o.fPlaybackView, fPlaybackDetailsView);

    o.fSongTitleBackground->setImage(platform::imageNamed(QStringLiteral("gradient.png")));
    for (platform::Label* title : {o.fSongTitle, o.fSongTitle2}) {
        title->setBackgroundColor(Qt::transparent);
        title->setFont(platform::Label::boldSystemFont(14));
    }
    o.fRankingLabel->setFont(platform::Label::boldSystemFont(24));

    platform::setBackgroundColor(o.fPlaybackControlsView, Qt::black);
    showPausePlayButton();
    o.fSkipButton->setBackgroundImage(platform::imageNamed(QStringLiteral("skip.png")));

    platform::setBackgroundColor(o.fPlaybackVolumeView, Qt::black);
    auto* volumeView = new platform::VolumeView(QRect(QPoint(), platform::boundsSize(o.fPlaybackVolumeView).toSize()));
    volumeView->sizeToFit();
    platform::setTag(volumeView, kVolumeViewTag);
    for (QObject* child : volumeView->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && QLatin1String(widget->metaObject()->className()) == QLatin1String("platform::VolumeSlider")) {
            platform::setTag(widget, kVolumeSliderTag);
            break;
        }
    }
    platform::addSubview(o.fPlaybackVolumeView, volumeView);
    connect(&platform::SystemVolume::sharedInstance(), &platform::SystemVolume::volumeChanged, this,
            [this] { volumeChanged(); });

    MOrvaneFeedbackManager::sharedInstance()->addGeneralFeedback(QStringLiteral("ApplicationStartup"));

    // What the screen's layout binds: the buttons to their actions, the list to this controller.
    connect(o.fPausePlayButton, &QAbstractButton::clicked, this, [this] { pauseOrPlay(); });
    connect(o.fSkipButton, &QAbstractButton::clicked, this, [this] { skip(); });
    connect(o.fBuyButton, &QAbstractButton::clicked, this, [this] { buySong(); });
    connect(o.fStatusControlOverlay, &QAbstractButton::clicked, this, [this] { showHideStatus(); });
    connect(o.fSongTitleControl, &QAbstractButton::clicked, this, [this] { locateSongInList(); });
    connect(o.fAboutButton, &QAbstractButton::clicked, this, [this] { showAbout(); });
    connect(o.fSongActionBuyButton, &QAbstractButton::clicked, this, [this] { buySelectedSong(); });
    connect(o.fSongActionVideoButton, &QAbstractButton::clicked, this, [this] { seeVideo(); });
    connect(o.fSongActionCancelButton, &QAbstractButton::clicked, this, [this] { cancelAndCenter(); });
    o.fTableView->setDataSource(this);
    o.fTableView->setDelegate(this);
    o.fSkipButton->setEnabled(false);
    o.fBuyButton->setEnabled(false);
    installKeyboardShortcuts();
}

void PlaybackViewController3::installKeyboardShortcuts()
{
    QWidget* screen = view();
    // Each key does what its control does, and only while that control can be used.
    auto bind = [this, screen](const QKeySequence& key, std::function<void()> action) {
        auto* shortcut = new QShortcut(key, screen, nullptr, nullptr, Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [screen, action] {
            if (screen->isVisible()) action();
        });
    };
    bind(QKeySequence(Qt::Key_Space), [this] {
        if (fOutlets->fPausePlayButton->isEnabled()) pauseOrPlay();
    });
    bind(QKeySequence(Qt::Key_Right), [this] {
        if (fOutlets->fSkipButton->isEnabled()) skip();
    });
    bind(QKeySequence(Qt::Key_L), [this] { tapViewToggle(); });
    bind(QKeySequence(Qt::Key_B), [this] {
        if (fOutlets->fBuyButton->isEnabled()) buySong();
    });
    bind(QKeySequence(Qt::Key_I), [this] {
        if (fOutlets->fAboutButton->isEnabled()) showAbout();
    });
    bind(QKeySequence(Qt::Key_Y), [this] { showChartMenu(); });
    // The keyboard's volume keys reach the window only where the desktop leaves them to it.
    const auto stepVolume = [this](QAbstractSlider::SliderAction step) {
        return [this, step] {
            if (platform::VolumeSlider* slider = volumeSlider()) slider->triggerAction(step);
        };
    };
    for (const QKeySequence& up : {QKeySequence(Qt::Key_VolumeUp), QKeySequence(Qt::CTRL | Qt::Key_Up)})
        bind(up, stepVolume(QAbstractSlider::SliderSingleStepAdd));
    for (const QKeySequence& down : {QKeySequence(Qt::Key_VolumeDown), QKeySequence(Qt::CTRL | Qt::Key_Down)})
        bind(down, stepVolume(QAbstractSlider::SliderSingleStepSub));
    bind(QKeySequence(Qt::Key_VolumeMute), [this] {
        if (platform::VolumeSlider* slider = volumeSlider()) slider->toggleMute();
    });
}

void PlaybackViewController3::tapViewToggle()
{
    AMiniAlbumArtView* mini = miniAlbumArtView();
    if (!mini || navigationItem()->rightBarButtonItem() != fViewToggleButton) return;
    platform::Touch touch;
    touch.phase = platform::Touch::Phase::Ended;
    touch.view = mini;
    touch.tapCount = 1;
    mini->touchesEnded(touch);
}

bool PlaybackViewController3::cancelOperation()
{
    if (fOutlets->fSongActionView && fOutlets->fSongActionView->parentWidget()) {
        cancelAndCenter();
        return true;
    }
    if (fPlaybackDetailsView && fPlaybackDetailsView->isBackViewVisible()) {
        tapViewToggle();
        return true;
    }
    return false;
}

bool PlaybackViewController3::canSkip() const
{
    return fOutlets->fSkipButton && fOutlets->fSkipButton->isEnabled();
}

bool PlaybackViewController3::canPausePlay() const
{
    return fOutlets->fPausePlayButton && fOutlets->fPausePlayButton->isEnabled();
}

qint64 PlaybackViewController3::playedMicroseconds() const
{
    if (playbackStatus() == PlaybackStatus::Stopped || !fCurrentSong) return 0;
    // As the time updates show it: never past the song's length, when it has one.
    const qint64 played = std::max<qint64>(fPlayer->playedMicroseconds(), 0);
    const qint64 length = qint64(fCurrentSong->duration()) * 1000000;
    return length > 0 ? std::min(played, length) : played;
}

void PlaybackViewController3::setPlaylist(const APlaylistPtr& playlist)
{
    if (playlist == fPlaylist) return;
    fPlaylist = playlist;
    // The chart's name is a button that opens the menu of charts; the label draws it as before.
    auto* button = new platform::Button;
    button->setObjectName(QStringLiteral("chartMenuButton"));
    platform::setFrame(button, QRectF(0, 0, 205, 30));
    button->setEnabled(playlist != nullptr);
    button->setToolTip(QStringLiteral("Choose the year (Y)"));
    platform::setAccessibleRole(button, QAccessible::ButtonMenu);
    button->setAccessibleName(playlist ? playlist->name() : QString());
    button->setAccessibleDescription(QStringLiteral("Chart: opens the menu of charts"));
    connect(button, &QAbstractButton::clicked, this, [this] { showChartMenu(); });
    auto* label = new platform::Label(button);
    label->setObjectName(QStringLiteral("chartTitle"));
    platform::setFrame(label, QRectF(0, 0, 205, 30));
    label->setFont(platform::Label::boldSystemFont(24));
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumFontSize(6);
    label->setTextAlignment(Qt::AlignCenter);
    label->setTextColor(Qt::white);
    label->setBackgroundColor(Qt::transparent);
    label->setText(playlist ? playlist->name() : QString());
    label->setAccessibleDescription(QStringLiteral("Chart"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    navigationItem()->setTitleView(button);
}

bool PlaybackViewController3::chartMenuCanAct() const
{
    // Nothing behind an alert answers (the alerts keep the keys and clicks; this holds a choice
    // made in a menu that was open before the alert came), and only the screen on top of the
    // stack has the menu.
    if (fShutDown || fQuitting || !fPlaylist || fTopYearPlaylists.isEmpty()) return false;
    if (platform::AlertModality::isUp()) return false;
    const platform::NavigationController* nav = const_cast<PlaybackViewController3*>(this)->navigationController();
    return !nav || nav->topViewController() == this;
}

void PlaybackViewController3::fillChartMenu(QMenu* menu)
{
    menu->clear();
    for (const APlaylistPtr& chart : fTopYearPlaylists) {
        if (!chart) continue;
        QAction* action = menu->addAction(chart->name());
        action->setCheckable(true);
        action->setChecked(fPlaylist && chart->playUrl() == fPlaylist->playUrl());
        connect(action, &QAction::triggered, this, [this, chart] {
            // After the menu has closed, not inside its click.
            platform::performOnMainThread([self = QPointer<PlaybackViewController3>(this), chart] {
                if (self) self->chooseChart(chart);
            });
        });
    }
}

void PlaybackViewController3::showChartMenu()
{
    if (!chartMenuCanAct()) return;
    if (!fChartMenu) {
        fChartMenu = new QMenu(view());
        fChartMenu->setObjectName(QStringLiteral("chartMenu"));
        fChartMenu->setAccessibleName(QStringLiteral("Charts"));
    }
    QPointer<QMenu> menu = fChartMenu;
    fillChartMenu(menu);
    QWidget* title = navigationItem()->titleView();
    const QPoint at = title ? title->mapToGlobal(QPoint(0, title->height())) : view()->mapToGlobal(QPoint(0, 0));
    menu->popup(at);
    // The list the session began with may be older than the service's: a music folder read for
    // the first time lists more years as it goes. The menu shows it at once and takes the newer
    // list when it comes; later sessions start on the newest chart of that list.
    const QList<APlaylistPtr> now = AOrvaneWebServicesThreadManager::sharedInstance()->getPlaylist(OrvaneEndpoints::chartListUrl());
    if (fShutDown || now.isEmpty()) return;
    fTopYearPlaylists = now;
    if (menu && menu->isVisible()) fillChartMenu(menu);
}

void PlaybackViewController3::chooseChart(const APlaylistPtr& chart)
{
    if (!chart || !chartMenuCanAct()) return;
    // A new session on that chart, as coming back from About starts one: the song and its
    // download stopped, its file deleted, song and list forgotten.
    fChosenPlaylist = chart;
    viewWillDisappear(false);
    viewDidDisappear(false);
    viewWillAppear(false);
    viewDidAppear(false);
}

void PlaybackViewController3::screenScaleChanged()
{
    Outlets& o = *fOutlets;
    for (QWidget* view : {o.fArtBaseView, o.fPlaylistView, static_cast<QWidget*>(o.fStatusView),
                          static_cast<QWidget*>(o.fActivityView), static_cast<QWidget*>(o.fSongActionView)})
        platform::applyScreenScale(view);
    if (!fArtwork.isNull()) showSongArt(fArtwork);
}

void PlaybackViewController3::showHideStatus(QObject*)
{
    if (fStatusOn) {
        fStatusOn = false;
        platform::removeFromSuperview(fOutlets->fStatusView);
    } else {
        fStatusOn = true;
        fRefreshingStatus = true;
        updateSongPlayTime(fCurrentSong ? fCurrentSong->currentPlayTime() : 0);
        fRefreshingStatus = false;
        platform::addSubview(fOutlets->fArtBaseView, fOutlets->fStatusView);
    }
    platform::setAccessibleToggle(fOutlets->fStatusControlOverlay, fStatusOn);
}

void PlaybackViewController3::showPlaylistDetails(QObject*)
{
    fOutlets->fAlbumArtReflectionImageView->hide();
    fPlaybackDetailsView->flip();
    fViewToggleButton->setAction([this](QObject* sender) { showAlbumArt(sender); });
}

void PlaybackViewController3::showAlbumArt(QObject*)
{
    fPlaybackDetailsView->flip();
    fViewToggleButton->setAction([this](QObject* sender) { showPlaylistDetails(sender); });
}

void PlaybackViewController3::animationDidComplete(const void*, bool, void*)
{
    // Finding the song in the list is a Tab stop only while the list is there to find it in.
    fOutlets->fSongTitleControl->setFocusPolicy(fPlaybackDetailsView->isBackViewVisible() ? Qt::TabFocus : Qt::NoFocus);
    if (fPlaybackDetailsView->isFrontViewVisible()) {
        fOutlets->fAlbumArtReflectionImageView->show();
        return;
    }
    if (!fSongs || fSongs->isEmpty()) getList();
    positionList(fCurrentSong);
    // The keyboard follows the flip to the list, onto the playing song's row.
    focusListRow(rowOfSong(fCurrentSong));
}

void PlaybackViewController3::locateSongInList(QObject*)
{
    if (fPlaybackDetailsView->isBackViewVisible()) positionList(fCurrentSong);
}

void PlaybackViewController3::openSongUrl(const QString& url)
{
    // Opening never throws here; a URL the desktop refuses is logged by the opener.
    platform::openURL(QUrl(url), platform::webSchemes());
}

void PlaybackViewController3::buySong(QObject*)
{
    const QString buyUrl = fCurrentSong ? fCurrentSong->buyURL() : QString();
    nsLog("Attempting BUY URL: %@", buyUrl);
    if (buyUrl.length() > 0) openSongUrl(buyUrl);
}

void PlaybackViewController3::volumeChanged()
{
    updateVolume();
}

platform::VolumeSlider* PlaybackViewController3::volumeSlider() const
{
    QWidget* volumeView = platform::viewWithTag(fOutlets->fPlaybackVolumeView, kVolumeViewTag);
    return qobject_cast<platform::VolumeSlider*>(platform::viewWithTag(volumeView, kVolumeSliderTag));
}

void PlaybackViewController3::updateVolume()
{
    if (platform::VolumeSlider* slider = volumeSlider()) slider->updateVolumeFromSystem();
}
