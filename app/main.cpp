// Process entry point: picks the display platform, reads the command line, has the window built
// for the application delegate and launches it.
#include "ALocalFilePlayer.h"
#include "AlertView.h"
#include "AppOptions.h"
#include "AudioQueue.h"
#include "Bundle.h"
#include "Device.h"
#include "EmbeddedService.h"
#include "Gallery.h"
#include "ImageNamed.h"
#include "JobQueue.h"
#include "Log.h"
#include "Memory.h"
#include "MprisBridge.h"
#include "NetworkProxy.h"
#include "NowPlayingNotifier.h"
#include "OrvaneEndpoints.h"
#include "PlaybackViewController3.h"
#include "SeamlessListening.h"
#include "SingleInstance.h"
#include "TemporaryDirectory.h"
#include "TerminationSignals.h"
#include "ZephrolaAppDelegate.h"
#include "ZephrolaWindow.h"

#include <QApplication>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Host overrides from the command line, then the built-in service: on the made-up charts with
// --demo, on the music folders of --music (remembered for later starts once they give a song,
// see EmbeddedService::followFirstPass) or of an earlier one, or on the made-up charts when no host is configured.
// In seamless listening the made-up charts' first song is made from the start.
bool setUpService(const AppOptions& options, EmbeddedService& embedded)
{
    if (!options.apiHost.isNull() && !OrvaneEndpoints::setApiHost(options.apiHost)) return false;
    if (!options.webHost.isNull() && !OrvaneEndpoints::setWebHost(options.webHost)) return false;
    const bool firstSongAhead = SeamlessListening::resolve(options.seamlessChoice(), true);
    if (options.demo) {
        embedded.start(firstSongAhead);
        return true;
    }
    const QStringList music = options.musicFolders.isEmpty() && options.apiHost.isNull()
                                  ? EmbeddedService::rememberedMusicFolders()
                                  : options.musicFolders;
    if (!music.isEmpty()) {
        embedded.startOnMusic(music, options.years, options.verbose);
        return true;
    }
    if (!OrvaneEndpoints::isApiHostConfigured()) embedded.start(firstSongAhead);
    return true;
}

// One plain start per session bus, under a name of the program's own (MPRIS's is taken by
// headless and scripted runs too).
const QString kInstanceBusName = QStringLiteral("com.orvane.Zephrola");
const QString kInstanceObjectPath = QStringLiteral("/com/orvane/Zephrola");
// A running player answers at once from its event loop; one still starting up (a first index of
// a music folder) answers later, and the request waits there for it.
constexpr int kActivateAnswerWaitMs = 5000;

// A --music folder that plainly gives no song (missing, no folder, unreadable, empty, or a small
// folder without a music file) ends the start before any window, and is not remembered.
bool musicFoldersUsable(const AppOptions& options)
{
    if (options.demo) return true;
    for (const QString& folder : options.musicFolders) {
        const QString problem = EmbeddedService::musicFolderProblem(folder);
        if (problem.isNull()) continue;
        std::fputs(qPrintable(QStringLiteral("zephrola: ") + problem + QLatin1Char('\n')), stderr);
        return false;
    }
    return true;
}

void scheduleScreenshot(ZephrolaAppDelegate& delegate, const QString& file, double delaySeconds)
{
    QTimer::singleShot(static_cast<int>(delaySeconds * 1000.0), &delegate, [&delegate, file] {
        // Written aside and renamed into place, so whoever waits for the file never reads half a PNG.
        QSaveFile out(file);
        const bool saved = delegate.window() && out.open(QIODevice::WriteOnly)
            && delegate.window()->grab().save(&out, "PNG") && out.commit();
        if (!saved) platform::nsLog("Couldn't save screenshot %@", file);
    });
}

} // namespace

int main(int argc, char** argv)
{
    // Ctrl+C and SIGTERM end the program with status 0 from here on, whenever they come.
    platform::catchTerminationSignals();
    // Help, version and mistakes on the command line are answered before the application object
    // exists: making it without a display aborts the process.
    QCoreApplication::setApplicationName(QStringLiteral("Zephrola"));
    const QString version = platform::Bundle::mainBundle().valueForKey(QStringLiteral("CFBundleShortVersionString"));
    if (!version.isNull()) QCoreApplication::setApplicationVersion(version);
    AppOptions options;
    const AppOptions::ParseResult parsed = AppOptions::parse(AppOptions::argumentsBeforeApplication(argc, argv), options);
    switch (parsed.status) {
    case AppOptions::Status::ShowHelp:
    case AppOptions::Status::ShowVersion:
        std::fputs(qPrintable(parsed.message + QLatin1Char('\n')), stdout);
        return 0;
    case AppOptions::Status::Error:
        std::fputs(qPrintable(QStringLiteral("zephrola: ") + parsed.message + QLatin1Char('\n')), stderr);
        return 2;
    case AppOptions::Status::Run:
        break;
    }
    // The platform plugin is chosen when the application object is made, so look before.
    if (options.headless) qputenv("QT_QPA_PLATFORM", "offscreen");
    else if (!AppOptions::displayAvailable()) {
        std::fputs("zephrola: no display found (DISPLAY and WAYLAND_DISPLAY are not set); use --headless to run without one\n",
                   stderr);
        return 2;
    }
    platform::limitAllocatorRetention();
    QApplication app(argc, argv);
    // The window belongs to the desktop entry (its name and icon in docks and task switchers).
    QGuiApplication::setDesktopFileName(QStringLiteral("zephrola"));

    // A --music folder that cannot give a song is told even while another player runs.
    if (!musicFoldersUsable(options)) return 2;
    // Before anything is asked of the service, started or played: of two plain starts, even at
    // the same moment, one plays and the other brings its window forward.
    platform::SingleInstance instance(kInstanceBusName, kInstanceObjectPath);
    if (options.joinsRunningInstance()) {
        switch (instance.claimOrActivateHolder(kActivateAnswerWaitMs)) {
        case platform::SingleInstance::Claim::Raised:
            platform::nsLog("Zephrola is already running; brought its window forward");
            return 0;
        case platform::SingleInstance::Claim::NotAnswered:
            platform::nsLog("Zephrola is already running and still starting; its window comes forward when it is up");
            return 0;
        case platform::SingleInstance::Claim::First:
        case platform::SingleInstance::Claim::Unclaimed:
            break;
        }
    }
    // From here on start-up makes what a plain end would leave behind (settings, the built-in
    // service's threads and files): a signal is only noted, and each step below looks at it.
    platform::deferTerminationSignals();

    // http_proxy, https_proxy and no_proxy as other desktop programs read them; before any request.
    platform::useSystemProxySettings();

    platform::Device::setOverrides(options.device);
    platform::setAudioOutputMode(options.audioOutput == QLatin1String("null") ? platform::AudioOutputMode::Null
                                                                               : platform::AudioOutputMode::Auto);

    if (!options.galleryFile.isEmpty()) return writeGallery(options.galleryFile) ? 0 : 1;

    if (!options.answerAlerts.isEmpty())
        platform::AlertView::setAutomaticAnswers(options.answerAlerts, int(options.answerAlertsAfter * 1000.0));

    // Song files that a killed earlier run left behind (another running instance keeps its own).
    platform::removeAbandonedSongFiles();

    EmbeddedService embedded;
    // A first index of a music folder can take minutes; a signal ends it at the next file.
    embedded.setAbandonFlag(&platform::terminationRequestedFlag());
    if (!setUpService(options, embedded)) {
        std::fputs("zephrola: the service host must be HOST[:PORT]\n", stderr);
        return 2;
    }
    if (platform::terminationRequested()) return 0;
    {
        const SeamlessListening::Choice choice = options.seamlessChoice();
        const bool builtIn = embedded.isRunning();
        SeamlessListening::setEnabled(SeamlessListening::resolve(choice, builtIn),
                                      SeamlessListening::describe(choice, builtIn));
        platform::nsLog("%@", SeamlessListening::description());
        ALocalFilePlayer::sharedInstance()->setEndsAtOnce(SeamlessListening::isEnabled());
    }
    ZephrolaAppDelegate delegate;
    delegate.setRemembersWindowPosition(!options.headless);
    PlaybackViewController3* playback = buildZephrolaWindow(delegate);
    // The desktop's media keys and sound menu (MPRIS), once the window is up.
    MprisBridge mpris(playback, delegate);
    // A desktop notification for each new song, unless turned off; the music never waits for it.
    std::unique_ptr<NowPlayingNotifier> notifier;
    if (options.notifications && NowPlayingNotifier::enabledInSettings())
        notifier = std::make_unique<NowPlayingNotifier>(playback);
    // The session ends first (its last reports still reach the built-in service); then the media
    // controls' name and art file go, and songs still streaming from that service end.
    delegate.setBeforeExit([&embedded, &mpris] {
        mpris.shutDown();
        embedded.stop();
    });
    if (options.exitAfterSongs)
        playback->setExitAfterSongs(*options.exitAfterSongs, [&delegate] { delegate.requestTermination(); });
    platform::handleTerminationSignals([&delegate] { delegate.requestTermination(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &ZephrolaAppDelegate::requestTermination);
    // A start made while this one winds down plays by itself.
    QObject::connect(&delegate, &ZephrolaAppDelegate::terminationStarted, &instance, &platform::SingleInstance::release);
    instance.setActivationHandler([&delegate] {
        platform::nsLog("Brought the window forward for another start");
        delegate.bringWindowForward();
    });
    // A signal while the window was being built: the orderly end, without showing it.
    if (platform::terminationRequested()) delegate.requestTermination();
    // What a song's buffers took goes back to the system between songs, not at the end of the session.
    platform::returnFreeMemoryPeriodically(&delegate);
    delegate.applicationDidFinishLaunching();
    if (embedded.isRunning()) embedded.followFirstPass(playback, delegate, options.demo ? QStringList() : options.musicFolders);
    mpris.registerOnSessionBus();
    if (!options.screenshotFile.isEmpty()) scheduleScreenshot(delegate, options.screenshotFile, options.screenshotDelay);
    const int status = app.exec();
    // Requests and reports that outlived the session must not run on while the application and
    // the statics they use are destroyed; what has not ended by then ends with the process.
    if (!platform::JobQueue::waitForAllQueues(2000)) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
