// The application delegate: puts the navigation controller into the window, shows it and writes
// the device, version and identity lines to the log at launch.
#pragma once

#include "NavigationController.h"
#include "PlaybackViewController3.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class ZephrolaAppDelegate : public QObject {
    Q_OBJECT
public:
    explicit ZephrolaAppDelegate(QObject* parent = nullptr);
    // The navigation controller goes first, then the window.
    ~ZephrolaAppDelegate() override;

    // The delegate owns both: a setter deletes the widget it replaces.
    QWidget* window() const { return fWindow; }
    void setWindow(QWidget* window);
    platform::NavigationController* navigationController() const { return fNavigationController; }
    void setNavigationController(platform::NavigationController* navigationController);

    // The playback screen, root of the navigation controller (which owns it). The window's
    // title follows the song it plays.
    void setPlaybackViewController(PlaybackViewController3* playback);
    PlaybackViewController3* playbackViewController() const { return fPlayback; }

    // The navigation controller's view fills the window; once is enough, a second call changes
    // nothing. applicationDidFinishLaunching does it too.
    void placeNavigationView();
    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    // Ends the program the way every close does (the window's close button, Ctrl+Q, SIGINT,
    // SIGTERM, the end of a scripted run): the session stopped and its file deleted, the last
    // reports let out, `beforeExit` (the built-in service stopped), then `exit` with status 0.
    // The process ends there without tearing down the application object, so nothing still
    // winding down on a worker thread can reach an object that is gone.
    void requestTermination();
    // Shows the window above the others and gives it the keyboard focus, as far as the desktop
    // lets a program do so: for the desktop's media controls and for a second start. A window
    // not shown yet is left to the launch, which shows and activates it.
    void bringWindowForward();
    // The same, ending with `status` (the built-in service found no music to play: 2).
    void terminateWithStatus(int status);
    void setBeforeExit(std::function<void()> beforeExit) { fBeforeExit = std::move(beforeExit); }
    // The default ends the process at once; tests put a recorder in its place.
    void setExit(std::function<void(int status)> exit) { fExit = std::move(exit); }

    // The window goes back where it was when the program last ended (the setting
    // "window/position"), unless no screen shows that place now, at the size it had
    // ("window/size", no larger than the screen) and maximised again if it was
    // ("window/maximized"); saved when the program ends.
    // Off unless asked for: tests and the gallery leave the settings alone.
    void setRemembersWindowPosition(bool remembers) { fRemembersWindowPosition = remembers; }
    // Whether a window of `size` at `position` can be grabbed there: the middle of its top edge
    // lies on one of the screens.
    static bool isOnSomeScreen(const QPoint& position, const QSize& size);
    // The program's icon: the desktop theme's, else the one built into the program.
    static QIcon applicationIcon();

    // The fixed line for a device model: the simulator is tested before the phone.
    static QString deviceClassLine(const QString& model);

signals:
    // The first thing requestTermination does, before the session winds down: what stands for
    // this running program to others (its name on the session bus) goes here.
    void terminationStarted();

private:
    void logDeviceModel();
    void logVersion();
    void logIdentity();
    void updateWindowTitle();
    // Returns whether the window was maximised.
    bool restoreWindowGeometry();
    void saveWindowGeometry();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> fWindow;
    QPointer<platform::NavigationController> fNavigationController;
    QPointer<PlaybackViewController3> fPlayback;
    std::function<void()> fBeforeExit;
    std::function<void(int)> fExit;
    bool fTerminating = false;
    bool fRemembersWindowPosition = false;
};
