// The window's set-up and its orderly end, shared by every place that runs the real screen.
#include "ZephrolaWindow.h"

#include "ALocalFilePlayer.h"
#include "Accessible.h"
#include "AlertView.h"
#include "MOrvaneFeedbackManager.h"
#include "NavigationController.h"
#include "PlaybackViewController3.h"
#include "RunLoop.h"
#include "Views.h"
#include "ScaledScreenLayout.h"
#include "ScreenScale.h"
#include "ZephrolaAppDelegate.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

namespace {

// A stopped playback winds down within a slice; a stalled sound server may hold it longer.
constexpr int kPlayJobEndWaitMs = 10000;

} // namespace

PlaybackViewController3* buildZephrolaWindow(ZephrolaAppDelegate& delegate)
{
    auto* window = new QWidget;
    window->setObjectName(QStringLiteral("window"));
    window->setWindowTitle(QStringLiteral("Zephrola"));
    // Read as the application's frame, by the program's name; the song is its description.
    platform::setAccessibleRole(window, QAccessible::Window);
    window->setAccessibleName(QStringLiteral("Zephrola"));
    // The handheld's screen, upright, at its own size; it grows with the window (the layout keeps
    // it whole, centred on black, and no smaller than this).
    window->resize(platform::kScreenWidthPoints, platform::kScreenHeightPoints);
    platform::setBackgroundColor(window, Qt::black);
    delegate.setWindow(window);
    auto* playback = new PlaybackViewController3;
    auto* navigation = new platform::NavigationController(playback);
    navigation->navigationBar()->setBarStyle(platform::NavigationBar::BarStyle::Black);
    delegate.setNavigationController(navigation);
    delegate.setPlaybackViewController(playback);
    delegate.placeNavigationView();
    if (auto* layout = qobject_cast<platform::ScaledScreenLayout*>(window->layout()))
        layout->setScaleChanged([screen = QPointer<PlaybackViewController3>(playback)] {
            if (screen) screen->screenScaleChanged();
        });
    return playback;
}

void tearDownZephrolaWindow(ZephrolaAppDelegate& delegate, int reportWaitMs)
{
    for (platform::AlertView* alert : platform::AlertView::shownAlerts()) {
        alert->setDelegate(nullptr);
        alert->dismissWithClickedButtonIndex(-1, false);
    }
    if (PlaybackViewController3* playback = delegate.playbackViewController()) playback->shutDown();
    // The player outlives this screen and serves the next one: its last playback ends first, and
    // what it queued for this screen is handled while the screen is still there.
    ALocalFilePlayer* player = ALocalFilePlayer::sharedInstance();
    platform::runLoopUntil([player] { return !player->hasPlayJob(); }, kPlayJobEndWaitMs);
    QCoreApplication::sendPostedEvents();
    MOrvaneFeedbackManager::sharedInstance()->waitForReports(reportWaitMs);
    delegate.setPlaybackViewController(nullptr);
    delegate.setNavigationController(nullptr); // its screens and their views
    delegate.setWindow(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
