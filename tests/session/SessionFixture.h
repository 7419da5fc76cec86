// A whole listening session for a test: the substitute service on loopback with short songs, the
// real playback screen as the root of a navigation controller in a window on the offscreen
// platform, the real request manager, download, player (null output unless asked otherwise) and
// reporter. Songs stream into a temporary directory of the test's own.
#pragma once

#include "DemoServiceFixture.h"
#include "LogCapture.h"
#include "PlaybackViewController3.h"
#include "ZephrolaAppDelegate.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

class QWidget;
class QAbstractButton;
namespace platform {
class AlertView;
class NavigationController;
} // namespace platform

class SessionFixture {
public:
    explicit SessionFixture(const DemoServiceFixture::Adjust& adjust = {});
    ~SessionFixture();
    SessionFixture(const SessionFixture&) = delete;
    SessionFixture& operator=(const SessionFixture&) = delete;

    // Launches as the program does: the window is shown, the screen appears and its session
    // starts.
    void start();

    DemoServiceFixture& service() { return fService; }
    PlaybackViewController3* screen() const { return fScreen; }
    const PlaybackViewController3::Outlets& views() const { return fScreen->outlets(); }
    platform::NavigationController* navigation() const { return fNavigation; }
    QWidget* window() const { return fDelegate->window(); }
    ZephrolaAppDelegate* delegate() const { return fDelegate.get(); }
    LogCapture& log() { return fLog; }

    // Runs the event loop until `done` holds; false after `timeoutMs`.
    static bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000);

    // The service's reports of `name` (all of them when empty), oldest first.
    std::vector<orvane::demo::Report> reports(const std::string& name = {}) const;
    bool waitForReports(const std::string& name, size_t count, int timeoutMs = 30000) const;
    // The request lines of the request manager ("Getting ..."), in order.
    QStringList requestLines() const;
    int countLines(const QString& prefix) const { return int(fLog.startingWith(prefix).size()); }

    // Song files in the test's temporary directory.
    QStringList temporaryFiles() const;

    // The alert on top, or nullptr; pressing a button as a person would.
    static platform::AlertView* shownAlert();
    static bool waitForAlert(const QString& title, int timeoutMs = 60000);
    static void press(platform::AlertView* alert, const QString& buttonTitle);
    static void click(QAbstractButton* button);

    // Waits until the current song has begun to play (its first time update came).
    bool waitUntilListening(int timeoutMs = 60000) const;
    // The player is idle and no download is left: nothing of the session runs any more.
    bool sessionIsIdle() const;

    // Every song that got "play_finished" must have been heard for its length, less a second
    // (time updates are whole seconds): checked when the fixture ends. A test whose songs are cut
    // short on purpose says so here.
    void allowSongsCutShort() { fSongsMayBeCutShort = true; }
    struct FinishedSong {
        qint32 heardSeconds;
        qint32 durationSeconds;
    };
    const std::vector<FinishedSong>& finishedSongs() const { return fFinished; }

private:
    QTemporaryDir fTemporaryDir;
    QByteArray fOldTmpDir;
    DemoServiceFixture fService;
    LogCapture fLog;
    std::unique_ptr<ZephrolaAppDelegate> fDelegate;
    platform::NavigationController* fNavigation = nullptr;
    PlaybackViewController3* fScreen = nullptr;
    std::vector<FinishedSong> fFinished;
    bool fSongsMayBeCutShort = false;
};
