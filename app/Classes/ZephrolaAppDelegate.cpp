// Launch of the application: window, navigation controller and the start-up log block.
#include "ZephrolaAppDelegate.h"

#include "Accessible.h"
#include "AlertModality.h"
#include "Bundle.h"
#include "Device.h"
#include "FocusRing.h"
#include "Log.h"
#include "MOrvaneFeedbackManager.h"
#include "ScaledScreenLayout.h"
#include "Strings.h"

#include "Process.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QKeySequence>
#include <QShortcut>

ZephrolaAppDelegate::ZephrolaAppDelegate(QObject* parent) : QObject(parent) {}

ZephrolaAppDelegate::~ZephrolaAppDelegate()
{
    delete fNavigationController.data();
    delete fWindow.data();
}

void ZephrolaAppDelegate::setWindow(QWidget* window)
{
    if (window == fWindow) return;
    QWidget* old = fWindow;
    fWindow = window;
    delete old;
    if (!window) return;
    window->setWindowIcon(applicationIcon());
    // Closing the window or Ctrl+Q ends the program, whatever it is waiting for.
    window->installEventFilter(this);
    // Spelt out: not every platform theme binds the standard Quit key.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window, nullptr, nullptr, Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, this, &ZephrolaAppDelegate::requestTermination);
    // An alert holds back every other key, not this one.
    platform::AlertModality::instance().allowOverAlerts(quit);
}

bool ZephrolaAppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == fWindow && event->type() == QEvent::Close) {
        event->ignore();
        requestTermination();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void ZephrolaAppDelegate::requestTermination()
{
    terminateWithStatus(0);
}

void ZephrolaAppDelegate::terminateWithStatus(int status)
{
    if (fTerminating) return;
    fTerminating = true;
    emit terminationStarted();
    applicationWillTerminate();
    if (fBeforeExit) fBeforeExit();
    if (fExit) fExit(status);
    else platform::exitImmediately(status);
}

void ZephrolaAppDelegate::bringWindowForward()
{
    if (!fWindow || !fWindow->isVisible()) return;
    // showNormal takes it out of the dock; raise and activate work without a window manager too.
    fWindow->showNormal();
    fWindow->raise();
    fWindow->activateWindow();
}

void ZephrolaAppDelegate::setNavigationController(platform::NavigationController* navigationController)
{
    if (navigationController == fNavigationController) return;
    platform::NavigationController* old = fNavigationController;
    fNavigationController = navigationController;
    delete old;
}

QString ZephrolaAppDelegate::deviceClassLine(const QString& model)
{
    if (model == QLatin1String("iPhone Simulator")) return QStringLiteral("SIMULATOR");
    if (model == QLatin1String("iPhone")) return QStringLiteral("IPHONE");
    if (model == QLatin1String("iPod")) return QStringLiteral("IPOD TOUCH");
    return QStringLiteral("Unknown device");
}

void ZephrolaAppDelegate::placeNavigationView()
{
    if (!fWindow || !fNavigationController) return;
    if (!fWindow->layout()) new platform::ScaledScreenLayout(fWindow);
    QWidget* view = fNavigationController->view();
    if (fWindow->layout()->indexOf(view) >= 0) return;
    fWindow->layout()->addWidget(view);
    // Sized now, not at the first show: a window that is only drawn (the gallery) is never shown.
    fWindow->layout()->activate();
}

void ZephrolaAppDelegate::applicationDidFinishLaunching()
{
    // Before the first view is shown: screen readers and keyboard users see every control.
    platform::installAccessibleInterfaces();
    platform::FocusRing::install();
    placeNavigationView();
    if (fWindow) {
        const bool maximized = fRemembersWindowPosition && restoreWindowGeometry();
        if (maximized) fWindow->showMaximized();
        else fWindow->show();
        fWindow->activateWindow();
    }
    logDeviceModel();
    logVersion();
    logIdentity();
}

namespace {
const char kWindowPositionKey[] = "window/position";
const char kWindowSizeKey[] = "window/size";
const char kWindowMaximizedKey[] = "window/maximized";
}

QIcon ZephrolaAppDelegate::applicationIcon()
{
    QIcon bundled;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        bundled.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/zephrola.png").arg(size), QSize(size, size));
    return QIcon::fromTheme(QStringLiteral("zephrola"), bundled);
}

bool ZephrolaAppDelegate::isOnSomeScreen(const QPoint& position, const QSize& size)
{
    const QPoint grip = position + QPoint(size.width() / 2, 1);
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(grip)) return true;
    return false;
}

bool ZephrolaAppDelegate::restoreWindowGeometry()
{
    const QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Zephrola"));
    const QVariant savedSize = settings.value(QLatin1String(kWindowSizeKey));
    if (savedSize.typeId() == QMetaType::QSize && savedSize.toSize().isValid()) {
        // No larger than the screen the window opens on (a smaller screen than last time), and
        // no smaller than the window allows.
        QSize size = savedSize.toSize();
        if (const QScreen* screen = fWindow->screen() ? fWindow->screen() : QGuiApplication::primaryScreen())
            size = size.boundedTo(screen->availableGeometry().size());
        fWindow->resize(size.expandedTo(fWindow->minimumSizeHint()).expandedTo(fWindow->minimumSize()));
    }
    const QVariant saved = settings.value(QLatin1String(kWindowPositionKey));
    if (saved.canConvert<QPoint>()) {
        const QPoint position = saved.toPoint();
        // A screen unplugged since, or a smaller one: the desktop places the window instead.
        if (isOnSomeScreen(position, fWindow->frameGeometry().size())) fWindow->move(position);
    }
    return settings.value(QLatin1String(kWindowMaximizedKey)).toBool();
}

void ZephrolaAppDelegate::saveWindowGeometry()
{
    if (!fWindow || !fWindow->isVisible()) return;
    QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Zephrola"));
    const bool maximized = fWindow->isMaximized();
    settings.setValue(QLatin1String(kWindowMaximizedKey), maximized);
    // A maximised window keeps the place and size it goes back to when it is restored.
    if (maximized) {
        if (fWindow->normalGeometry().isValid()) settings.setValue(QLatin1String(kWindowSizeKey), fWindow->normalGeometry().size());
        return;
    }
    settings.setValue(QLatin1String(kWindowPositionKey), fWindow->pos());
    settings.setValue(QLatin1String(kWindowSizeKey), fWindow->size());
}

void ZephrolaAppDelegate::setPlaybackViewController(PlaybackViewController3* playback)
{
    if (fPlayback) disconnect(fPlayback, nullptr, this, nullptr);
    fPlayback = playback;
    if (playback) connect(playback, &PlaybackViewController3::nowPlayingChanged, this, &ZephrolaAppDelegate::updateWindowTitle);
    updateWindowTitle();
}

void ZephrolaAppDelegate::updateWindowTitle()
{
    if (!fWindow) return;
    const ASongPtr song = fPlayback ? fPlayback->currentSong() : nullptr;
    const bool playing = fPlayback && fPlayback->playbackStatus() != PlaybackViewController3::PlaybackStatus::Stopped;
    const QString nowPlaying = song && playing ? QStringLiteral("%1 \u2013 %2").arg(song->songName(), song->artistName()) : QString();
    fWindow->setWindowTitle(nowPlaying.isEmpty() ? QStringLiteral("Zephrola") : nowPlaying + QStringLiteral(" \u00b7 Zephrola"));
    // A screen reader hears the song through the window's description.
    if (fWindow->accessibleDescription() != nowPlaying) {
        fWindow->setAccessibleDescription(nowPlaying);
        if (QAccessible::isActive()) {
            QAccessibleEvent event(fWindow, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void ZephrolaAppDelegate::applicationWillTerminate()
{
    if (fRemembersWindowPosition) saveWindowGeometry();
    // Player and download stopped, the temporary file deleted; then a short wait so the events
    // of the last song reach the service before the process ends.
    if (fPlayback) fPlayback->shutDown();
    constexpr int kReportDrainMs = 5000;
    MOrvaneFeedbackManager::sharedInstance()->waitForReports(kReportDrainMs);
}

void ZephrolaAppDelegate::logDeviceModel()
{
    const QString model = platform::Device::currentDevice().model();
    platform::nsLog("Your Current Device: %@", model);
    platform::nsLog("%@", deviceClassLine(model));
}

void ZephrolaAppDelegate::logVersion()
{
    const platform::Bundle& bundle = platform::Bundle::mainBundle();
    const auto info = bundle.infoDictionary();
    if (!info) {
        platform::nsLog("Couldn't get main bundle");
        return;
    }
    const auto value = [&](const char* key) {
        const auto it = info->constFind(QString::fromLatin1(key));
        return it == info->cend() ? QString() : *it;
    };
    const QString version = value("CFBundleShortVersionString");
    const float build = platform::floatValue(value("CFBundleVersion"));
    platform::nsLog("Version: %@ : %f", version, static_cast<double>(build));
    platform::nsLog("%@", value("NSHumanReadableCopyright"));
}

void ZephrolaAppDelegate::logIdentity()
{
    const platform::Device& device = platform::Device::currentDevice();
    platform::nsLog("devID=%@", device.uniqueIdentifier());
    platform::nsLog("Name=%@", device.name());
    platform::nsLog("Model=%@", device.model());
    platform::nsLog("OS=%@", device.systemVersion());
}
