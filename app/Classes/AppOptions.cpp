// Command-line parsing on QCommandLineParser, with the checks each value needs.
#include "AppOptions.h"

#include "OrvaneEndpoints.h"

#include "DemoOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <cstring>

namespace {

// HOST or HOST:PORT with a port from 1 to 65535; an IPv6 literal in brackets is accepted.
bool isHostAndPort(const QString& text)
{
    // Group 1 is the host, group 2 the colon with the port, group 3 the digits alone: "[::1]:8080"
    // gives 8080. A plain host may hold no colon, so an IPv6 address without brackets does not
    // match.
    static const QRegularExpression re(QStringLiteral(R"(^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9._-]+)(:(\d{1,5}))?$)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) return false;
    if (m.captured(3).isEmpty()) return m.captured(2).isEmpty();
    // Five digits at most cannot overflow an int. "0" and "99999" pass the pattern and are turned
    // down by the range below.
    const int port = m.captured(3).toInt();
    return port >= 1 && port <= 65535;
}

} // namespace

// Walks the raw argv once and copies what is not Qt's. Names are compared without their dash and
// without any "=value", so one table entry covers both ways of giving a value.
QStringList AppOptions::argumentsBeforeApplication(int argc, char** argv)
{
    // The options QGuiApplication and QApplication take for themselves, one dash or two.
    static const QSet<QString> withValue{
        QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),   QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"), QStringLiteral("display"),        QStringLiteral("geometry"),
        QStringLiteral("style"),    QStringLiteral("stylesheet"),         QStringLiteral("session"),
        QStringLiteral("name"),     QStringLiteral("title"),              QStringLiteral("qmljsdebugger")};
    // These take no value, so the argument after one of them is kept.
    static const QSet<QString> flags{QStringLiteral("reverse"), QStringLiteral("nograb"), QStringLiteral("dograb"),
                                     QStringLiteral("widgetcount"), QStringLiteral("sync")};
    QStringList out;
    for (int i = 0; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // The program name is kept whatever it looks like. A later "--" ends the options: it and
        // all that follows are copied unfiltered, so "-- -style x" keeps its "-style".
        if (i == 0 || arg == QLatin1String("--")) {
            out << arg;
            // The inner loop uses up the remaining arguments, which ends the outer loop too; at
            // index 0 a "--" would merely be the program name.
            if (i > 0)
                while (++i < argc) out << QString::fromLocal8Bit(argv[i]);
            continue;
        }
        // Only the one-dash spelling is Qt's; "-style=x" and "-qmljsdebugger=..." carry their value.
        if (!arg.startsWith(QLatin1Char('-')) || arg.startsWith(QLatin1String("--"))) {
            out << arg;
            continue;
        }
        const QString name = arg.mid(1).section(QLatin1Char('='), 0, 0);
        if (flags.contains(name)) continue;
        if (withValue.contains(name)) {
            // "-platform offscreen" loses both words, while "-style=fusion" loses only itself. As
            // the last argument the option has no value to skip.
            if (!arg.contains(QLatin1Char('=')) && i + 1 < argc) ++i;
            continue;
        }
        // Unknown names with one dash, such as "-h", stay in for parse to judge.
        out << arg;
    }
    return out;
}

bool AppOptions::displayAvailable()
{
    // A variable that is set but empty counts as absent. Only the environment is read; no
    // connection to a display is tried.
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("DISPLAY");
}

bool AppOptions::joinsRunningInstance() const
{
    // Hosts, demo and music folders play no part here, so a start with just --demo still joins a
    // running player.
    return !newInstance && !headless && screenshotFile.isEmpty() && galleryFile.isEmpty() && !exitAfterSongs;
}

bool AppOptions::usesBuiltInService() const
{
    // The order matters: demo or a music folder wins even when an API host is given as well, and
    // the configured host is asked about only when the command line names none.
    if (demo || !musicFolders.isEmpty()) return true;
    if (!apiHost.isNull()) return false;
    return !OrvaneEndpoints::isApiHostConfigured();
}

SeamlessListening::Choice AppOptions::seamlessChoice() const
{
    // A stored false is an explicit Off; only an unset optional falls through to the stored
    // setting.
    if (seamless) return *seamless ? SeamlessListening::Choice::On : SeamlessListening::Choice::Off;
    return SeamlessListening::storedChoice();
}

// Reports through its result and leaves printing and exiting to the caller. Syntax comes first,
// then the seamless conflict, help, version, stray arguments and finally the values; the first
// failure ends the run. The caller's options are written only on success.
AppOptions::ParseResult AppOptions::parse(const QStringList& arguments, AppOptions& options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Plays the year charts of the Orvane service."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // An option with a value name as its third argument expects a value; one without is a plain
    // switch. The same objects serve later as keys for isSet and value.
    const QCommandLineOption apiHost(QStringLiteral("api-host"), QStringLiteral("Service API host."), QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption webHost(QStringLiteral("web-host"), QStringLiteral("Service web host."), QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption demo(QStringLiteral("demo"), QStringLiteral("Use the built-in substitute service."));
    const QCommandLineOption music(QStringLiteral("music"),
                                   QStringLiteral("Play this music folder as year charts (may be given more than once; remembered)."),
                                   QStringLiteral("DIR"));
    const QCommandLineOption years(QStringLiteral("years"), QStringLiteral("Only the charts of these years of the music folders."),
                                   QStringLiteral("FROM-TO"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Name every file the music index skips."));
    const QCommandLineOption headless(QStringLiteral("headless"), QStringLiteral("Run without a display (offscreen)."));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save the window as a PNG file."), QStringLiteral("FILE"));
    const QCommandLineOption screenshotDelay(QStringLiteral("screenshot-delay"),
                                             QStringLiteral("Seconds before the screenshot (default 2)."), QStringLiteral("SECONDS"));
    const QCommandLineOption exitAfterSongs(QStringLiteral("exit-after-songs"), QStringLiteral("Quit after N songs."), QStringLiteral("N"));
    const QCommandLineOption audioOutput(QStringLiteral("audio-output"), QStringLiteral("Audio output: auto or null."), QStringLiteral("auto|null"));
    const QCommandLineOption gallery(QStringLiteral("gallery"), QStringLiteral("Save a gallery of the screens."), QStringLiteral("FILE"));
    const QCommandLineOption deviceId(QStringLiteral("device-id"), QStringLiteral("Device identifier to report."), QStringLiteral("ID"));
    const QCommandLineOption deviceName(QStringLiteral("device-name"), QStringLiteral("Device name to report."), QStringLiteral("NAME"));
    const QCommandLineOption deviceModel(QStringLiteral("device-model"), QStringLiteral("Device model to report."), QStringLiteral("MODEL"));
    const QCommandLineOption systemVersion(QStringLiteral("system-version"), QStringLiteral("System version to report."), QStringLiteral("VERSION"));
    const QCommandLineOption answerAlerts(QStringLiteral("answer-alerts"),
                                          QStringLiteral("Answer every alert with the first of these buttons (scripted runs)."),
                                          QStringLiteral("TITLE[,TITLE...]"));
    const QCommandLineOption answerAlertsAfter(QStringLiteral("answer-alerts-after"),
                                               QStringLiteral("Seconds before an alert is answered (default 1)."),
                                               QStringLiteral("SECONDS"));
    const QCommandLineOption noNotifications(QStringLiteral("no-notifications"),
                                             QStringLiteral("No desktop notification when a new song starts."));
    const QCommandLineOption newInstance(QStringLiteral("new-instance"),
                                         QStringLiteral("Start another player even when one is running (a plain start brings that one forward)."));
    const QCommandLineOption seamless(QStringLiteral("seamless"),
                                      QStringLiteral("Songs follow one another without a break: the next is asked for while one "
                                                     "plays (setting playback/seamless: auto, on or off; auto is on with the "
                                                     "built-in service)."));
    const QCommandLineOption noSeamless(QStringLiteral("no-seamless"),
                                        QStringLiteral("The service's own rhythm: the next song is asked for once one has ended."));
    // An option left out of this list is unknown to the parser, and giving it on the command line
    // becomes an error.
    parser.addOptions({apiHost, webHost, demo, music, years, verbose, headless, screenshot, screenshotDelay, exitAfterSongs, audioOutput, gallery,
                       deviceId, deviceName, deviceModel, systemVersion, answerAlerts, answerAlertsAfter, noNotifications,
                       newInstance, seamless, noSeamless});

    const auto fail = [](const QString& message) { return ParseResult{Status::Error, message}; };
    // parse only records errors, whereas process would print and exit by itself and needs an
    // application object.
    if (!parser.parse(arguments)) return fail(parser.errorText());
    // Checked ahead of help because the help text names one mode, which both switches together
    // would leave undecided.
    if (parser.isSet(seamless) && parser.isSet(noSeamless)) return fail(QStringLiteral("--seamless and --no-seamless exclude each other"));
    // Help comes before the values are checked, so "--help --years x" still shows it; unknown
    // options have already failed above.
    if (parser.isSet(help)) {
        // Without an application object Qt cannot name the program; the command line can.
        QString text = parser.helpText();
        // Which mode a start with these options would play in.
        AppOptions asGiven;
        // Only the fields that usesBuiltInService and seamlessChoice read are filled in. The
        // folders stay as typed, since just the emptiness of the list counts.
        asGiven.demo = parser.isSet(demo);
        asGiven.musicFolders = parser.values(music);
        // Without the option the host must stay null, which is what sends usesBuiltInService on to
        // the configured host.
        if (parser.isSet(apiHost)) asGiven.apiHost = parser.value(apiHost);
        // As both switches together were refused above, one test settles the value: true for
        // --seamless, false for --no-seamless, unset for neither.
        if (parser.isSet(seamless) || parser.isSet(noSeamless)) asGiven.seamless = parser.isSet(seamless);
        text += QLatin1Char('\n') + SeamlessListening::describe(asGiven.seamlessChoice(), asGiven.usesBuiltInService())
              + QLatin1Char('\n');
        // The directory is cut off, so "/usr/bin/zephrola" becomes "zephrola"; the default name
        // stands in when the argument list is empty.
        text.replace(QLatin1String("<executable_name>"), QFileInfo(arguments.value(0, QStringLiteral("zephrola"))).fileName());
        return {Status::ShowHelp, text};
    }
    // Name and version are static properties that can be read without an application object, but
    // they must have been set before this call to show up here.
    if (parser.isSet(version))
        return {Status::ShowVersion, QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion()};
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));

    // Values gather in a local copy, whose member defaults stand for every option that is not
    // given.
    AppOptions o;
    // Both hosts go through the same check; the pointers let the loop write into o, and the
    // option's own name goes into the message.
    for (const auto& [option, target] : {std::pair{&apiHost, &o.apiHost}, std::pair{&webHost, &o.webHost}}) {
        if (!parser.isSet(*option)) continue;
        *target = parser.value(*option);
        if (!isHostAndPort(*target)) return fail(QStringLiteral("--%1 needs HOST or HOST:PORT, not '%2'").arg(option->names().first(), *target));
    }
    o.demo = parser.isSet(demo);
    for (const QString& folder : parser.values(music)) {
        // An empty path would make QDir mean the current directory, so it is refused first.
        if (folder.isEmpty()) return fail(QStringLiteral("--music needs a folder"));
        // Relative folders are resolved against the current directory now, so that a remembered
        // one still holds when a later start runs from elsewhere. Whether the folder exists is not
        // tested here.
        o.musicFolders << QDir(folder).absolutePath();
    }
    if (parser.isSet(years)) {
        o.years = orvane::demo::parseYears(parser.value(years).toStdString());
        if (!o.years) return fail(QStringLiteral("--years needs FROM-TO (years 1 to 9999), not '%1'").arg(parser.value(years)));
    }
    o.verbose = parser.isSet(verbose);
    o.headless = parser.isSet(headless);
    o.notifications = !parser.isSet(noNotifications);
    o.newInstance = parser.isSet(newInstance);
    if (parser.isSet(seamless) || parser.isSet(noSeamless)) o.seamless = parser.isSet(seamless);
    if (parser.isSet(screenshot)) {
        o.screenshotFile = parser.value(screenshot);
        // Empty is how joinsRunningInstance recognises that no screenshot was asked for, so an
        // empty name cannot be let through.
        if (o.screenshotFile.isEmpty()) return fail(QStringLiteral("--screenshot needs a file name"));
    }
    if (parser.isSet(screenshotDelay)) {
        bool ok = false;
        o.screenshotDelay = parser.value(screenshotDelay).toDouble(&ok);
        if (!ok || !std::isfinite(o.screenshotDelay) || o.screenshotDelay < 0 || o.screenshotDelay > 24 * 3600)
            return fail(QStringLiteral("--screenshot-delay needs a number of seconds, not '%1'").arg(parser.value(screenshotDelay)));
    }
    if (parser.isSet(exitAfterSongs)) {
        bool ok = false;
        // toInt also fails on fractions and on numbers beyond an int, so "2.5" is refused like
        // "0". The optional is set only after the check and otherwise means no limit.
        const int n = parser.value(exitAfterSongs).toInt(&ok);
        if (!ok || n < 1) return fail(QStringLiteral("--exit-after-songs needs a positive count, not '%1'").arg(parser.value(exitAfterSongs)));
        o.exitAfterSongs = n;
    }
    if (parser.isSet(audioOutput)) {
        o.audioOutput = parser.value(audioOutput);
        // The comparison is exact, so "Auto" is refused.
        if (o.audioOutput != QLatin1String("auto") && o.audioOutput != QLatin1String("null"))
            return fail(QStringLiteral("--audio-output is auto or null, not '%1'").arg(o.audioOutput));
    }
    if (parser.isSet(answerAlerts)) {
        // Empty pieces are dropped: "OK,,Cancel" gives two titles and "," gives none, which is an
        // error. Blanks are kept, so "OK, Cancel" yields a second title that starts with a space.
        o.answerAlerts = parser.value(answerAlerts).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (o.answerAlerts.isEmpty()) return fail(QStringLiteral("--answer-alerts needs at least one button title"));
    }
    if (parser.isSet(answerAlertsAfter)) {
        bool ok = false;
        o.answerAlertsAfter = parser.value(answerAlertsAfter).toDouble(&ok);
        // The same test as for the screenshot delay, with an hour as the upper bound.
        if (!ok || !std::isfinite(o.answerAlertsAfter) || o.answerAlertsAfter < 0 || o.answerAlertsAfter > 3600)
            return fail(QStringLiteral("--answer-alerts-after needs a number of seconds, not '%1'").arg(parser.value(answerAlertsAfter)));
    }
    if (parser.isSet(gallery)) o.galleryFile = parser.value(gallery);
    // Device values are taken as typed, and those not given keep the defaults of the overrides.
    if (parser.isSet(deviceId)) o.device.uniqueIdentifier = parser.value(deviceId);
    if (parser.isSet(deviceName)) o.device.name = parser.value(deviceName);
    if (parser.isSet(deviceModel)) o.device.model = parser.value(deviceModel);
    if (parser.isSet(systemVersion)) o.device.systemVersion = parser.value(systemVersion);
    // The only write to the caller's object, reached once every check has passed.
    options = o;
    // An empty result means Status::Run with no message.
    return {};
}
