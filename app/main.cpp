// Process entry point: picks the display platform, reads the command line, builds the window and
// the navigation controller and hands them to the application delegate.
#include "AppOptions.h"
#include "Bundle.h"
#include "Device.h"
#include "Log.h"
#include "ZephrolaAppDelegate.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

// Stands in as the navigation stack's root until the playback screen is wired in.
QWidget* makeNavigationController()
{
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("navigationController"));
    auto* layout = new QVBoxLayout(root);
    auto* label = new QLabel(QStringLiteral("Zephrola"), root);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return root;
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

    ZephrolaAppDelegate delegate;
    delegate.setWindow(makeWindow());
    delegate.setNavigationController(makeNavigationController());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &ZephrolaAppDelegate::applicationWillTerminate);
    delegate.applicationDidFinishLaunching();
    if (!options.screenshotFile.isEmpty()) scheduleScreenshot(delegate, options.screenshotFile, options.screenshotDelay);
    return app.exec();
}
