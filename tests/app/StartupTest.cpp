// The launch routine's log block (device class table, version line, identity lines) and the
// window it shows; the command line's options and their checks.
#include "AppOptions.h"
#include "Bundle.h"
#include "Device.h"
#include "LogCapture.h"
#include "NowPlayingNotifier.h"
#include "ZephrolaAppDelegate.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

using platform::Bundle;
using platform::Device;

namespace {

// Runs the launch routine with chosen device and bundle values and compares what it logs. Those
// values live in Device and Bundle themselves, not in the fixture, so whatever a test sets stays
// in force for the whole process until TearDown clears it.
class Launch : public ::testing::Test {
protected:
    // Runs even when an ASSERT has ended a test early, so a made-up device or bundle does not
    // reach the next test. RealBundleAndDeviceFillTheLines depends on this, as it sets nothing
    // itself.
    void TearDown() override
    {
        Device::setOverrides({});
        Bundle::resetInfoDictionaryForTesting();
    }

    // Launches a delegate with a plain window and root, returns the lines it logged.
    QStringList launch()
    {
        ZephrolaAppDelegate delegate;
        delegate.setWindow(new QWidget);
        delegate.setNavigationController(new platform::NavigationController(new platform::ViewController));
        // Capturing starts after the window and the navigation controller are set, so the returned
        // lines are those of the launch itself and a list index is a position in the log block.
        LogCapture log;
        delegate.applicationDidFinishLaunching();
        return log.lines();
    }
};

// The baseline bundle. Tests that need another value change a copy. The build is kept as text here
// and logged as a number: "3" becomes 3.000000.
const QMap<QString, QString> kInfo{{"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "3"},
                                   {"NSHumanReadableCopyright", "Copyright Orvane"}};

} // namespace

TEST_F(Launch, LogsTheWholeBlockInOrder)
{
    // The order is identifier, name, model, system version. The four values differ, so two swapped
    // fields would show in the expected lines.
    Device::setOverrides({QString("id-1"), QString("Pocket"), QString("iPhone Simulator"), QString("2.2.1")});
    Bundle::setInfoDictionaryForTesting(kInfo);
    // The whole list is compared, so an extra, missing or moved line fails too. The model is
    // expected twice: in the first line and again as "Model=".
    EXPECT_EQ(launch(), (QStringList{"Your Current Device: iPhone Simulator", "SIMULATOR", "Version: 1.0 : 3.000000",
                                     "Copyright Orvane", "devID=id-1", "Name=Pocket", "Model=iPhone Simulator", "OS=2.2.1"}));
}

TEST_F(Launch, DeviceClassComesFromTheExactModel)
{
    // The near misses pin down an exact comparison: other case ("iphone", "IPOD"), a longer name
    // with a known start ("iPhone 3G", "iPod touch") and a single trailing blank all give "Unknown
    // device".
    const struct {
        QString model;
        QString line;
    } cases[] = {
        {"iPhone Simulator", "SIMULATOR"}, {"iPhone", "IPHONE"}, {"iPod", "IPOD TOUCH"},
        {"iphone", "Unknown device"}, {"iPhone 3G", "Unknown device"}, {"iPod touch", "Unknown device"},
        {"IPOD", "Unknown device"}, {"iPhone Simulator ", "Unknown device"}, {"Linux Desktop", "Unknown device"},
        {"", "Unknown device"},
    };
    for (const auto& c : cases) {
        Device::setOverrides({std::nullopt, std::nullopt, c.model, std::nullopt});
        const QStringList lines = launch();
        // Stops the test before lines[0] and lines[1] are read from a list that is too short.
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[0], "Your Current Device: " + c.model);
        EXPECT_EQ(lines[1], c.line) << c.model.toStdString();
        // The same table is put to the function directly, so the logged line and deviceClassLine()
        // cannot drift apart unnoticed.
        EXPECT_EQ(ZephrolaAppDelegate::deviceClassLine(c.model), c.line);
    }
}

TEST_F(Launch, VersionLineUsesTheBuildAsASinglePrecisionNumber)
{
    // 16777217 is 2^24 + 1, the first whole number a float cannot hold; it rounds to 16777216,
    // while a double would print it unchanged. Text that is no number and a missing build both
    // give 0.000000.
    const struct {
        std::optional<QString> build;
        QString line;
    } cases[] = {
        {QString("3"), "Version: 1.0 : 3.000000"}, {QString("1.23"), "Version: 1.0 : 1.230000"},
        {QString("1.2"), "Version: 1.0 : 1.200000"}, {QString("abc"), "Version: 1.0 : 0.000000"},
        {QString("16777217"), "Version: 1.0 : 16777216.000000"}, {std::nullopt, "Version: 1.0 : 0.000000"},
    };
    for (const auto& c : cases) {
        QMap<QString, QString> info = kInfo;
        // An empty optional removes the key instead of storing empty text, so the last case really
        // is a bundle without a build.
        if (c.build) info["CFBundleVersion"] = *c.build;
        else info.remove("CFBundleVersion");
        Bundle::setInfoDictionaryForTesting(info);
        EXPECT_EQ(launch().value(2), c.line);
    }
}

TEST_F(Launch, MissingValuesAndMissingBundleOnlyChangeTheLines)
{
    Device::setOverrides({QString("id-2"), QString("N"), QString("iPod"), QString("3.1")});
    Bundle::setInfoDictionaryForTesting(QMap<QString, QString>{});
    EXPECT_EQ(launch().mid(2, 2), (QStringList{"Version: (null) : 0.000000", "(null)"}));

    Bundle::setInfoDictionaryForTesting(std::nullopt);
    EXPECT_EQ(launch(), (QStringList{"Your Current Device: iPod", "IPOD TOUCH", "Couldn't get main bundle", "devID=id-2",
                                     "Name=N", "Model=iPod", "OS=3.1"}));
}

TEST_F(Launch, RealBundleAndDeviceFillTheLines)
{
    const QStringList lines = launch();
    // Eight lines also show that the main bundle was found, since the block has seven without one.
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], "Your Current Device: Linux Desktop");
    EXPECT_EQ(lines[1], "Unknown device");
    // Compared only up to the separator; the build number behind it is left open, because its
    // logged form differs from the text in the bundle.
    EXPECT_TRUE(lines[2].startsWith("Version: " + Bundle::mainBundle().valueForKey("CFBundleShortVersionString") + " : "));
    EXPECT_EQ(lines[4], "devID=" + Device::currentDevice().uniqueIdentifier());
}

TEST_F(Launch, ShowsTheWindowWithTheNavigationControllerInside)
{
    ZephrolaAppDelegate delegate;
    auto* window = new QWidget;
    auto* root = new platform::ViewController;
    auto* navigation = new platform::NavigationController(root);
    delegate.setWindow(window);
    delegate.setNavigationController(navigation);
    delegate.applicationDidFinishLaunching();
    // A child widget counts as visible only while its ancestors are shown, so the checks below
    // cover the chain from the window down to the root screen.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(navigation->view()->parentWidget(), window);
    EXPECT_TRUE(navigation->view()->isVisible());
    EXPECT_TRUE(root->view()->isVisible()) << "the root screen is on screen";

    // A QPointer turns null when its object is destroyed. No event loop runs between the setter
    // and the check, so the old controller must be deleted within the setter and not by a deferred
    // delete.
    QPointer<platform::NavigationController> replaced = navigation;
    delegate.setNavigationController(new platform::NavigationController(new platform::ViewController));
    EXPECT_TRUE(replaced.isNull()) << "the old navigation controller is released";
}

TEST_F(Launch, TheWindowHasTheProgramsIcon)
{
    // applicationDidFinishLaunching() is not called here: the icon has to be there as soon as
    // setWindow() returns.
    ZephrolaAppDelegate delegate;
    auto* window = new QWidget;
    delegate.setWindow(window);
    const QIcon icon = window->windowIcon();
    ASSERT_FALSE(icon.isNull());
    // The built-in pictures when the theme has none: every size the menu entry installs.
    if (QIcon::fromTheme(QStringLiteral("zephrola")).isNull()) {
        // QIcon scales a picture down to the requested size but not up, so an exact match at 256
        // needs a picture at least that large.
        for (int size : {16, 48, 256}) EXPECT_EQ(icon.pixmap(QSize(size, size)).size(), QSize(size, size)) << size;
    }
}

TEST_F(Launch, TheWindowGoesBackWhereItWasUnlessNoScreenShowsThatPlace)
{
    // The settings of this test's own, not the user's.
    QTemporaryDir settingsDir;
    // The path applies to the whole process and to QSettings objects made after this call, so it
    // has to come before the first of them.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    // Positions are taken relative to the available area, so the cases hold for a screen of
    // another size or one that does not start at 0,0.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint onScreen = screen.topLeft() + QPoint(40, 30);
    // Being partly on the screen is not enough to be restored. On a screen with columns 0 to 999,
    // the grip case puts the 320 pixel wide window at 899: 101 columns would show, yet the saved
    // place is refused.
    const struct {
        const char* name;
        QVariant saved;
        bool restored;
    } cases[] = {
        {"on the screen", onScreen, true},
        {"left of every screen", QPoint(screen.left() - 5000, screen.top() + 10), false},
        {"below every screen", QPoint(screen.left() + 10, screen.bottom() + 50), false},
        {"its grip just off the right edge", QPoint(screen.right() - 100, screen.top() + 10), false},
        {"not a position", QStringLiteral("somewhere"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block ends the QSettings object before the delegate is made; its
            // destructor writes out what is still pending.
            QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Zephrola"));
            settings.setValue(QStringLiteral("window/position"), c.saved);
        }
        ZephrolaAppDelegate delegate;
        delegate.setRemembersWindowPosition(true);
        auto* window = new QWidget;
        // A fixed width makes it certain how much of the window each saved position leaves on the
        // screen.
        window->setFixedSize(320, 480);
        // The starting place differs from the saved offset of 40,30, so a restored window and one
        // left alone cannot be mistaken for each other.
        window->move(screen.topLeft() + QPoint(200, 100));
        delegate.setWindow(window);
        delegate.setNavigationController(new platform::NavigationController(new platform::ViewController));
        delegate.applicationDidFinishLaunching();
        if (c.restored) EXPECT_EQ(window->pos(), c.saved.toPoint());
        else EXPECT_EQ(window->pos(), screen.topLeft() + QPoint(200, 100));
    }

    // Where the window is when the program ends is saved for the next run.
    ZephrolaAppDelegate delegate;
    // The loop's last case left the text "somewhere" in the settings, so the final check passes
    // only if ending the program replaces it.
    delegate.setRemembersWindowPosition(true);
    auto* window = new QWidget;
    delegate.setWindow(window);
    delegate.setNavigationController(new platform::NavigationController(new platform::ViewController));
    delegate.applicationDidFinishLaunching();
    // Saved offset 40,30 plus 7,9 gives 47,39 from the screen's corner, a place no earlier case
    // has stored.
    window->move(onScreen + QPoint(7, 9));
    delegate.applicationWillTerminate();
    const QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Zephrola"));
    EXPECT_EQ(settings.value(QStringLiteral("window/position")).toPoint(), onScreen + QPoint(7, 9));
    // Back to where Qt keeps a user's settings by default.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

// A launch with a plain 320 x 480 window that is placed, sized and saved as the program's is.
struct LaunchedWithSavedWindow {
    // Both members are initialised before this body runs, though they are declared below it. The
    // window gets resize() and not a fixed size, since a fixed one could not take on the saved
    // size.
    LaunchedWithSavedWindow()
    {
        delegate.setRemembersWindowPosition(true);
        window->resize(320, 480);
        delegate.setWindow(window);
        delegate.setNavigationController(new platform::NavigationController(new platform::ViewController));
        delegate.applicationDidFinishLaunching();
    }
    ZephrolaAppDelegate delegate;
    // Handed to the delegate and not deleted here; tests use it only while this object, and so the
    // delegate, lives.
    QWidget* window = new QWidget;
};

TEST_F(Launch, TheWindowOpensAtItsLastSizeAndMaximisedIfItWas)
{
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    // A saved 200 x 100 is raised to the window's own 320 x 480, 20000 x 20000 is cut to the
    // available screen area, and a value that is no size leaves 320 x 480. The maximised case
    // still expects 400 x 560, as the size to return to.
    const struct {
        const char* name;
        QVariant size;
        bool maximized;
        QSize opened;
    } cases[] = {
        {"the size it had", QSize(400, 560), false, QSize(400, 560)},
        {"smaller than the screen at its own size", QSize(200, 100), false, QSize(320, 480)},
        {"larger than the screen", QSize(20000, 20000), false, screen},
        {"not a size", QStringLiteral("large"), false, QSize(320, 480)},
        {"maximised", QSize(400, 560), true, QSize(400, 560)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Zephrola"));
            // Both keys are written in each pass, so nothing of the case before is left over.
            settings.setValue(QStringLiteral("window/size"), c.size);
            settings.setValue(QStringLiteral("window/maximized"), c.maximized);
        }
        LaunchedWithSavedWindow launched;
        QWidget* window = launched.window;
        EXPECT_EQ(window->isMaximized(), c.maximized);
        // A maximised window's size() is that of the maximised state; normalGeometry() holds what
        // it goes back to.
        const QSize opened = c.maximized ? window->normalGeometry().size() : window->size();
        EXPECT_EQ(opened, c.opened);
    }

    // The size and the maximised state when the program ends are saved for the next run.
    for (bool maximized : {false, true}) {
        LaunchedWithSavedWindow launched;
        ZephrolaAppDelegate& delegate = launched.delegate;
        QWidget* window = launched.window;
        // The table's last case left the maximised flag set, so the first window here opens
        // maximised. It must be made normal first, or the resize below would not set its normal
        // size.
        window->showNormal();
        window->resize(450, 600);
        // Maximised only after the resize, so that 450 x 600 is the normal size at the end. That
        // is what must be saved in both passes, not the screen-filling size.
        if (maximized) window->showMaximized();
        delegate.applicationWillTerminate();
        const QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Zephrola"));
        EXPECT_EQ(settings.value(QStringLiteral("window/maximized")).toBool(), maximized);
        EXPECT_EQ(settings.value(QStringLiteral("window/size")).toSize(), QSize(450, 600)) << maximized;
    }
    // The temporary folder is deleted when the test returns, so later QSettings objects must not
    // be left pointing at it.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

TEST(NowPlayingNotifier, NotificationsAreOnUnlessTheSettingSaysFalse)
{
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    // An invalid QVariant means "no such setting". The key is then removed, because a value stored
    // by an earlier case would otherwise still count.
    const auto setTo = [](const QVariant& value) {
        QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Zephrola"));
        if (value.isValid()) settings.setValue(QStringLiteral("desktop/notifications"), value);
        else settings.remove(QStringLiteral("desktop/notifications"));
    };
    // Text is tried beside real booleans because the settings file keeps a boolean as text, which
    // is what a later run reads back.
    const struct {
        QVariant value;
        bool enabled;
    } cases[] = {{QVariant(), true}, {true, true}, {false, false}, {QStringLiteral("false"), false}, {QStringLiteral("true"), true}};
    for (const auto& c : cases) {
        setTo(c.value);
        EXPECT_EQ(NowPlayingNotifier::enabledInSettings(), c.enabled) << c.value.toString().toStdString();
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

TEST(AppOptions, ParsesEveryOption)
{
    AppOptions o;
    // The list starts with the program's name, as argv does. The result carries the status and a
    // message; the values themselves go into the object passed in.
    const auto r = AppOptions::parse(
        {"zephrola", "--api-host", "127.0.0.1:8080", "--web-host", "web.example", "--demo", "--headless", "--screenshot",
         "/tmp/s.png", "--screenshot-delay", "0.5", "--exit-after-songs", "3", "--audio-output", "null", "--gallery",
         "/tmp/g.png", "--device-id", "abc", "--device-name", "Pocket", "--device-model", "iPhone", "--system-version", "2.2",
         "--no-notifications", "--new-instance"},
        o);
    ASSERT_EQ(r.status, AppOptions::Status::Run) << r.message.toStdString();
    EXPECT_EQ(o.apiHost, "127.0.0.1:8080");
    EXPECT_EQ(o.webHost, "web.example");
    EXPECT_TRUE(o.demo);
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.screenshotFile, "/tmp/s.png");
    EXPECT_DOUBLE_EQ(o.screenshotDelay, 0.5);
    EXPECT_EQ(o.exitAfterSongs, 3);
    EXPECT_EQ(o.audioOutput, "null");
    EXPECT_EQ(o.galleryFile, "/tmp/g.png");
    EXPECT_EQ(o.device.uniqueIdentifier, "abc");
    EXPECT_EQ(o.device.name, "Pocket");
    EXPECT_EQ(o.device.model, "iPhone");
    EXPECT_EQ(o.device.systemVersion, "2.2");
    EXPECT_FALSE(o.notifications);
    EXPECT_TRUE(o.newInstance);

    // A fresh object, so nothing set by the long command line above can pass for a default.
    AppOptions defaults;
    ASSERT_EQ(AppOptions::parse({"zephrola"}, defaults).status, AppOptions::Status::Run);
    // isNull() tells "not given" from an empty string; the optionals below do the same for the
    // song count and the device model.
    EXPECT_TRUE(defaults.apiHost.isNull());
    EXPECT_DOUBLE_EQ(defaults.screenshotDelay, 2.0);
    EXPECT_EQ(defaults.audioOutput, "auto");
    EXPECT_FALSE(defaults.exitAfterSongs.has_value());
    EXPECT_FALSE(defaults.device.model.has_value());
    EXPECT_TRUE(defaults.notifications);
    EXPECT_FALSE(defaults.newInstance);
}

// Only a plain start looks for a player that is already running; what tests and scripts run
// goes beside it.
TEST(AppOptions, OnlyAPlainStartJoinsARunningPlayer)
{
    // The options that still join are grouped several to a row. Those that prevent it stand one to
    // a row, which shows that each is enough by itself.
    const struct {
        QStringList arguments;
        bool joins;
    } cases[] = {
        {{}, true},
        {{"--demo", "--music", "/m", "--api-host", "h:1", "--audio-output", "null", "--no-notifications"}, true},
        {{"--answer-alerts", "OK", "--verbose", "--device-name", "Pocket"}, true},
        {{"--new-instance"}, false},
        {{"--headless"}, false},
        {{"--screenshot", "/tmp/s.png"}, false},
        {{"--gallery", "/tmp/g.png"}, false},
        {{"--exit-after-songs", "1"}, false},
    };
    for (const auto& c : cases) {
        AppOptions o;
        ASSERT_EQ(AppOptions::parse(QStringList{"zephrola"} + c.arguments, o).status, AppOptions::Status::Run);
        EXPECT_EQ(o.joinsRunningInstance(), c.joins) << c.arguments.join(' ').toStdString();
    }
}

TEST(AppOptions, RejectsBadValues)
{
    // The ports 0 and 70000 lie on either side of the valid 1 to 65535. The last three rows are an
    // unknown option, a stray word and an option whose value is missing.
    const QStringList bad[] = {
        {"--api-host", "host:0"}, {"--api-host", "host:70000"}, {"--api-host", "http://host/"}, {"--web-host", "a b"},
        {"--screenshot-delay", "soon"}, {"--screenshot-delay", "-1"}, {"--exit-after-songs", "0"},
        {"--exit-after-songs", "two"}, {"--audio-output", "pulse"}, {"--no-such-option"}, {"stray"}, {"--api-host"},
    };
    for (const QStringList& args : bad) {
        AppOptions o;
        // Set beforehand so that a parse which writes a value and then fails would be noticed, as
        // could happen with a bad port after a good host name.
        o.apiHost = "kept";
        const auto r = AppOptions::parse(QStringList{"zephrola"} + args, o);
        EXPECT_EQ(r.status, AppOptions::Status::Error) << args.join(' ').toStdString();
        EXPECT_FALSE(r.message.isEmpty());
        EXPECT_EQ(o.apiHost, "kept") << "a failed parse leaves the options alone";
    }
    AppOptions o;
    EXPECT_EQ(AppOptions::parse({"zephrola", "--help"}, o).status, AppOptions::Status::ShowHelp);
    EXPECT_EQ(AppOptions::parse({"zephrola", "--version"}, o).status, AppOptions::Status::ShowVersion);
    // The colons inside the brackets belong to the IPv6 address; only the one after them starts
    // the port.
    EXPECT_EQ(AppOptions::parse({"zephrola", "--api-host", "[::1]:9000"}, o).status, AppOptions::Status::Run);
}

// The seamless mode: the command line before the setting, auto on with the built-in service only.
TEST(AppOptions, SeamlessModeFromTheCommandLineAndTheService)
{
    using Choice = SeamlessListening::Choice;
    // An empty optional means the command line left the mode open, which differs from false, an
    // explicit "--no-seamless". With "--demo" the built-in service is used even though another
    // host is named.
    const struct {
        QStringList arguments;
        std::optional<bool> seamless;
        bool builtIn;
    } cases[] = {
        {{}, std::nullopt, true},
        {{"--api-host", "h:1"}, std::nullopt, false},
        {{"--api-host", "h:1", "--demo"}, std::nullopt, true},
        {{"--seamless"}, true, true},
        {{"--no-seamless", "--api-host", "h:1"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        AppOptions o;
        ASSERT_EQ(AppOptions::parse(QStringList{"zephrola"} + c.arguments, o).status, AppOptions::Status::Run);
        EXPECT_EQ(o.seamless, c.seamless);
        EXPECT_EQ(o.usesBuiltInService(), c.builtIn);
    }
    // Auto follows the service. On and Off are each paired with the service value that would give
    // the opposite under Auto, so a result that followed the service would fail.
    const struct {
        Choice choice;
        bool builtIn;
        bool on;
    } modes[] = {
        {Choice::Auto, true, true}, {Choice::Auto, false, false}, {Choice::On, false, true}, {Choice::Off, true, false},
    };
    for (const auto& m : modes) EXPECT_EQ(SeamlessListening::resolve(m.choice, m.builtIn), m.on);
    // The result tells whether the text was understood, not whether the mode is on: "off" passes
    // here. Case and surrounding blanks do not matter.
    for (const char* text : {"auto", "on", "off", " On "}) EXPECT_TRUE(SeamlessListening::parseChoice(text)) << text;
    for (const char* text : {"", "yes", "1"}) EXPECT_FALSE(SeamlessListening::parseChoice(text)) << text;

    // The stored setting counts only where the command line says nothing.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    // A stored word that is not understood counts as Auto, and either command line switch wins
    // over the opposite stored word.
    const struct {
        const char* stored;
        QStringList arguments;
        Choice choice;
    } stored[] = {
        {"off", {}, Choice::Off}, {"on", {}, Choice::On}, {"sometimes", {}, Choice::Auto},
        {"off", {"--seamless"}, Choice::On}, {"on", {"--no-seamless"}, Choice::Off},
    };
    for (const auto& c : stored) {
        SCOPED_TRACE(c.stored);
        // This unnamed object is destroyed at the end of the statement, so the value is stored
        // before the options are parsed and asked.
        QSettings(QStringLiteral("Orvane"), QStringLiteral("Zephrola")).setValue(QStringLiteral("playback/seamless"), c.stored);
        AppOptions o;
        ASSERT_EQ(AppOptions::parse(QStringList{"zephrola"} + c.arguments, o).status, AppOptions::Status::Run);
        EXPECT_EQ(o.seamlessChoice(), c.choice);
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

// The command line is read before the application object exists, so Qt's own options must be
// taken out as the application would take them, and nothing of ours with them.
TEST(AppOptions, ArgumentsBeforeTheApplicationLeaveQtsOwnOut)
{
    // The arguments are taken by value to get writable characters for argv. The loop must go by
    // reference: pointers into copies would dangle, while args outlives the call.
    const auto before = [](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        return AppOptions::argumentsBeforeApplication(static_cast<int>(argv.size()), argv.data());
    };
    // "-platform" takes the next word with it, "-style=Fusion" carries its value itself, and
    // "-reverse" has none, so the "--api-host" after it must survive. Behind "--" nothing is
    // removed, and the unrelated "-v" stays.
    const struct {
        std::vector<std::string> given;
        QStringList left;
    } cases[] = {
        {{"zephrola", "--demo", "--headless"}, {"zephrola", "--demo", "--headless"}},
        {{"zephrola", "-platform", "xcb", "--demo"}, {"zephrola", "--demo"}},
        {{"zephrola", "-style=Fusion", "-reverse", "--api-host", "h:1"}, {"zephrola", "--api-host", "h:1"}},
        {{"zephrola", "--", "-platform", "x"}, {"zephrola", "--", "-platform", "x"}},
        {{"zephrola", "-v"}, {"zephrola", "-v"}},
    };
    // The program's name stays in front, which is the form parse() is given in the tests above.
    for (const auto& c : cases) EXPECT_EQ(before(c.given), c.left) << c.left.join(' ').toStdString();
}
