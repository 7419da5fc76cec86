// The program's command line: service hosts, demo and headless modes, screenshots, test hooks and
// device identity overrides.
#pragma once

#include "Device.h"
#include "SeamlessListening.h"

#include <QString>
#include <QStringList>

#include <optional>

struct AppOptions {
    QString apiHost;             // HOST[:PORT] of the service's API, null for the built-in default
    QString webHost;             // HOST[:PORT] of the service's web site
    bool demo = false;           // run against the built-in substitute service
    QStringList musicFolders;    // the built-in service on these folders (absolute; remembered)
    bool verbose = false;        // the music index names every file it skips
    std::optional<std::pair<int, int>> years; // only these years' charts of the music folders
    bool headless = false;       // Qt's offscreen platform, no display needed
    QString screenshotFile;      // PNG of the window, saved once after screenshotDelay
    double screenshotDelay = 2.0;
    std::optional<int> exitAfterSongs;
    QString audioOutput = QStringLiteral("auto"); // "auto" or "null"
    QString galleryFile;
    QStringList answerAlerts;     // button titles pressed on every alert, for scripted runs
    double answerAlertsAfter = 1.0; // as if a person had read the alert first
    bool notifications = true;    // a desktop notification for each new song
    bool newInstance = false;     // run beside a player already open instead of raising it
    std::optional<bool> seamless; // --seamless / --no-seamless; unset: the setting playback/seamless
    platform::DeviceOverrides device;

    enum class Status { Run, ShowHelp, ShowVersion, Error };
    struct ParseResult {
        Status status = Status::Run;
        QString message; // the help text, the version line or the error
    };

    // A plain start: one per desktop, so it brings a player already running forward instead
    // of playing over it. Headless, scripted and picture-taking runs, and --new-instance, go
    // beside the others and leave the running one alone.
    bool joinsRunningInstance() const;

    // `arguments` as QCoreApplication::arguments() gives them, program name first.
    static ParseResult parse(const QStringList& arguments, AppOptions& options);

    // The process arguments as the application object would leave them: Qt's own options
    // (-platform, -display, -style ... and their values) taken out, so they are not mistaken
    // for ours when the command line is read before that object exists.
    static QStringList argumentsBeforeApplication(int argc, char** argv);

    // True when a display can be asked for: a platform chosen in QT_QPA_PLATFORM, or a
    // Wayland or X display named in the environment.
    static bool displayAvailable();

    // Whether this start runs against the built-in service: the demo charts, music folders, or no
    // API host on the command line or in the settings.
    bool usesBuiltInService() const;
    // The seamless setting as this start sees it: the command line before the stored setting.
    SeamlessListening::Choice seamlessChoice() const;
};
