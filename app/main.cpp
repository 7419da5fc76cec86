// Process entry point: picks the display platform, reads the command line, builds the window and
// the navigation controller and hands them to the application delegate.
#include "AppOptions.h"
#include "AudioQueue.h"
#include "Bundle.h"
#include "Device.h"
#include "EmbeddedService.h"
#include "Gallery.h"
#include "ImageNamed.h"
#include "Log.h"
#include "NavigationController.h"
#include "OrvaneEndpoints.h"
#include "ViewController.h"
#include "ZephrolaAppDelegate.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

// The root screen until the playback screen takes its place: the player's art and the service
// it will talk to.
class WelcomeViewController : public platform::ViewController {
public:
    using platform::ViewController::ViewController;

protected:
    QWidget* loadView() override
    {
        auto* view = new QWidget;
        view->setAutoFillBackground(true);
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window, Qt::black);
        palette.setColor(QPalette::WindowText, Qt::white);
        view->setPalette(palette);
        auto* layout = new QVBoxLayout(view);
        auto* art = new QLabel(view);
        art->setPixmap(QPixmap::fromImage(platform::imageNamed(QStringLiteral("default_art_250.png"))));
        art->setAlignment(Qt::AlignCenter);
        auto* caption = new QLabel(QStringLiteral("Year charts from %1").arg(OrvaneEndpoints::apiHost()), view);
        caption->setAlignment(Qt::AlignCenter);
        caption->setWordWrap(true);
        layout->addStretch();
        layout->addWidget(art);
        layout->addWidget(caption);
        layout->addStretch();
        setView(view);
        return view;
    }
    void viewDidLoad() override { setTitle(QStringLiteral("Zephrola")); }
};

platform::NavigationController* makeNavigationController()
{
    auto* navigation = new platform::NavigationController(new WelcomeViewController);
    navigation->navigationBar()->setBarStyle(platform::NavigationBar::BarStyle::Black);
    return navigation;
}

// Host overrides from the command line, and the built-in service when no host is configured.
bool setUpService(const AppOptions& options, EmbeddedService& embedded)
{
    if (!options.apiHost.isNull() && !OrvaneEndpoints::setApiHost(options.apiHost)) return false;
    if (!options.webHost.isNull() && !OrvaneEndpoints::setWebHost(options.webHost)) return false;
    if (options.demo || !OrvaneEndpoints::isApiHostConfigured()) embedded.start();
    return true;
}

QWidget* makeWindow()
{
    auto* window = new QWidget;
    window->setObjectName(QStringLiteral("window"));
    window->setWindowTitle(QStringLiteral("Zephrola"));
    window->setFixedSize(320, 480); // the handheld's screen, upright
    return window;
}

void scheduleScreenshot(ZephrolaAppDelegate& delegate, const QString& file, double delaySeconds)
{
    QTimer::singleShot(static_cast<int>(delaySeconds * 1000.0), &delegate, [&delegate, file] {
        if (!delegate.window() || !delegate.window()->grab().save(file, "PNG"))
            platform::nsLog("Couldn't save screenshot %@", file);
    });
}

} // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen when the application object is made, so look before.
    if (AppOptions::wantsHeadless(argc, argv)) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zephrola"));
    const QString version = platform::Bundle::mainBundle().valueForKey(QStringLiteral("CFBundleShortVersionString"));
    if (!version.isNull()) QApplication::setApplicationVersion(version);

    AppOptions options;
    const AppOptions::ParseResult parsed = AppOptions::parse(QApplication::arguments(), options);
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
    platform::Device::setOverrides(options.device);
    platform::setAudioOutputMode(options.audioOutput == QLatin1String("null") ? platform::AudioOutputMode::Null
                                                                               : platform::AudioOutputMode::Auto);

    if (!options.galleryFile.isEmpty()) return writeGallery(options.galleryFile) ? 0 : 1;

    EmbeddedService embedded;
    if (!setUpService(options, embedded)) {
        std::fputs("zephrola: the service host must be HOST[:PORT]\n", stderr);
        return 2;
    }
    // Songs still streaming from the built-in service end before the application object goes.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&embedded] { embedded.stop(); });

    ZephrolaAppDelegate delegate;
    delegate.setWindow(makeWindow());
    delegate.setNavigationController(makeNavigationController());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &ZephrolaAppDelegate::applicationWillTerminate);
    delegate.applicationDidFinishLaunching();
    if (!options.screenshotFile.isEmpty()) scheduleScreenshot(delegate, options.screenshotFile, options.screenshotDelay);
    return app.exec();
}
