// What the user sees when the service fails: the alerts, their texts and buttons, and what
// "Retry" and "OK" lead to. "Exit" ends the process and is tried on the real program elsewhere.
#include "SessionFixture.h"

#include "ALocalFilePlayer.h"
#include "AOrvaneWebServicesThreadManager.h"
#include "ASongDownload.h"
#include "ActivityIndicatorView.h"
#include "AlertView.h"
#include "Button.h"
#include "Label.h"
#include "MOrvaneFeedbackManager.h"
#include "Mp3Fixtures.h"
#include "NavigationController.h"
#include "PlaybackScreenOutlets.h"
#include "RunLoop.h"

#include <QApplication>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <map>

using orvane::demo::Options;

namespace {

QStringList buttonTitles(platform::AlertView* alert)
{
    QStringList titles;
    for (int i = 0; i < alert->numberOfButtons(); ++i) titles << alert->buttonTitleAtIndex(i);
    return titles;
}

// The service's playback events by the play answer whose callbacks they used, each in order.
std::map<long long, std::vector<std::string>> eventsByPlay(const SessionFixture& s)
{
    std::map<long long, std::vector<std::string>> events;
    for (const auto& r : s.reports())
        if (r.kind == "event") events[r.play].push_back(r.name);
    return events;
}

const QString kNextSongLine = QStringLiteral("Getting next song for playlist: ");

} // namespace

TEST(SessionErrors, PlaybackErrorsOfferExitAndRetryAndRetryAsksAgain)
{
    struct Case {
        const char* what;
        std::function<void(Options&)> fault;
        const char* message;
        const char* logLine;
        double songIdleTimeout = 0; // 0: the download's default
    };
    const Case cases[] = {
        {"no song URL in the play answer", [](Options& o) { o.faults.missingSongUrl = 4; },
         "Sorry, I couldn't connect to Orvane.", "Didn't get a next song"},
        {"the song's connection cut before it could play",
         [](Options& o) {
             o.faults.cutSongs = 1;
             o.faults.cutSongAfterBytes = 20000;
         },
         "Sorry, There was a problem getting the audio file", nullptr},
        // Sent on to a server that takes the connection and never answers: only the idle limit,
        // restarted by the redirect, ends the song.
        {"the song sent on to a server that never answers",
         [](Options& o) { o.faults.songsRedirectedToSilence = 1; },
         "Sorry, There was a problem getting the audio file", "Connection failed: No answer headers for 2 seconds", 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASongDownload::setIdleTimeoutForTesting(c.songIdleTimeout);
        SessionFixture s(c.fault);
        s.start();
        ASSERT_TRUE(SessionFixture::waitForAlert(QStringLiteral("Playback Error")));
        platform::AlertView* alert = SessionFixture::shownAlert();
        EXPECT_EQ(alert->message(), QString::fromUtf8(c.message));
        EXPECT_EQ(buttonTitles(alert), (QStringList{"Exit", "Retry"}));
        if (c.logLine) {
            // A failed connection's line names the server after the reason.
            const QString line = QString::fromUtf8(c.logLine);
            const QString pattern = QStringLiteral("^") + QRegularExpression::escape(line) +
                                    (line.startsWith(QLatin1String("Connection failed: "))
                                         ? QStringLiteral(R"( \(127\.0\.0\.1:\d+\)$)")
                                         : QStringLiteral("$"));
            EXPECT_EQ(s.log().lines().filter(QRegularExpression(pattern)).size(), 1)
                << s.log().lines().join('\n').toStdString();
        }
        // The failed song's file is gone; skip and buy usable, the waiting panel down.
        EXPECT_TRUE(s.temporaryFiles().isEmpty());
        EXPECT_FALSE(s.screen()->isDownloading());
        EXPECT_TRUE(s.views().fSkipButton->isEnabled());
        EXPECT_FALSE(s.screen()->isSpinnerOn());

        const int asked = s.countLines(QStringLiteral("Getting next song for playlist: "));
        SessionFixture::press(alert, QStringLiteral("Retry"));
        ASSERT_TRUE(s.waitFor([&] { return s.screen()->okToSkip() && s.reports("play_started").size() == 1; }));
        EXPECT_EQ(s.countLines(QStringLiteral("Getting next song for playlist: ")), asked + 1);
        EXPECT_EQ(SessionFixture::shownAlert(), nullptr);
    }
    ASongDownload::setIdleTimeoutForTesting(0);
}

TEST(SessionErrors, AnEmptyChartListEndsTheSessionWithOnlyExit)
{
    SessionFixture s([](Options& o) { o.faults.emptyChartList = orvane::demo::kEveryAnswer; });
    s.start();
    ASSERT_TRUE(SessionFixture::waitForAlert(QStringLiteral("Error")));
    platform::AlertView* alert = SessionFixture::shownAlert();
    EXPECT_EQ(alert->message(), QStringLiteral("Sorry, I couldn't connect to Orvane. \nAre your internet connections enabled?"));
    EXPECT_EQ(buttonTitles(alert), QStringList{"Exit"});
    // The waiting panel stays as it was, but its spinner does not turn behind the alert.
    int spinning = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        for (auto* spinner : top->findChildren<platform::ActivityIndicatorView*>()) {
            if (!spinner->isAnimating()) continue;
            ++spinning;
            EXPECT_FALSE(spinner->isTurning());
        }
    EXPECT_EQ(spinning, 1);
    s.waitFor([] { return false; }, 1500);
    EXPECT_TRUE(s.log().startingWith(QStringLiteral("Getting next song")).isEmpty());
    EXPECT_TRUE(s.log().startingWith(QStringLiteral("Getting list of songs")).isEmpty());
    EXPECT_EQ(s.screen()->navigationItem()->rightBarButtonItem(), nullptr) << "the list toggle stays off the bar";
}

TEST(SessionErrors, AnEmptySongListIsReportedAndTheMusicGoesOn)
{
    // Every try of the song list fails once; the next song still plays.
    SessionFixture s([](Options& o) { o.faults.brokenSongList = 4; });
    s.start();
    ASSERT_TRUE(SessionFixture::waitForAlert(QStringLiteral("Play List Error")));
    platform::AlertView* alert = SessionFixture::shownAlert();
    EXPECT_EQ(alert->message(), QStringLiteral("Unable to get Song List from Orvane"));
    EXPECT_EQ(buttonTitles(alert), QStringList{"OK"});
    EXPECT_TRUE(s.log().contains(QStringLiteral("Cound not get the songlist")));
    ASSERT_TRUE(s.waitFor([&] { return s.reports("play_started").size() == 1; }));
    EXPECT_EQ(s.views().fRankingLabel->text(), QString()) << "no list, no rank";
    SessionFixture::press(alert, QStringLiteral("OK"));
    EXPECT_EQ(SessionFixture::shownAlert(), nullptr);
    EXPECT_TRUE(s.screen()->okToSkip());
}

// A song whose connection breaks off, before it could play or after playing began (slowly, or at
// full speed, where the ready notice and the error come back to back while the player is still
// opening the file): the error stops everything of that song, deletes its file and waits for the
// user. "Retry", pressed at once or once the player has wound down, asks for exactly one song,
// and the service hears only of songs whose audio played.
TEST(SessionErrors, ASongThatBreaksOffWaitsForRetryAndReportsOnlyWhatPlayed)
{
    struct Case {
        const char* what;
        long long rate;
        long long cutAfterBytes;
        bool mayHaveBegun; // its audio may have started before the error came
    };
    const Case cases[] = {
        {"cut before it could play", 0, 20000, false},
        {"cut after playing began, at a slow rate", 24000, 66000, true},
        {"cut after playing began, at full speed", 0, 90000, true},
    };
    ALocalFilePlayer* player = ALocalFilePlayer::sharedInstance();
    for (const Case& c : cases) {
        for (bool retryAtOnce : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (retryAtOnce ? ", Retry at once" : ", Retry once the player is idle"));
            SessionFixture s([&](Options& o) {
                o.rate = c.rate;
                o.faults.cutSongs = 1;
                o.faults.cutSongAfterBytes = c.cutAfterBytes;
            });
            // The broken song, when it had begun, is reported finished where it broke off.
            s.allowSongsCutShort();
            s.start();
            ASSERT_TRUE(SessionFixture::waitForAlert(QStringLiteral("Playback Error")));
            EXPECT_EQ(SessionFixture::shownAlert()->message(), QStringLiteral("Sorry, There was a problem getting the audio file"));
            if (!retryAtOnce) {
                // Whatever the error stopped winds down and its last notices are handled.
                ASSERT_TRUE(s.waitFor([&] { return !player->hasPlayJob(); }, 15000));
                s.waitFor([] { return false; }, 500);
                EXPECT_EQ(s.countLines(kNextSongLine), 1) << "no next song while the alert is up";
                EXPECT_FALSE(player->isPlaying());
                EXPECT_FALSE(s.screen()->isDownloading());
                EXPECT_TRUE(s.temporaryFiles().isEmpty()) << "the broken song's file is gone";
                // Skip (its key, the desktop's media controls) leads nowhere while the alert asks.
                s.screen()->skip();
                s.waitFor([] { return false; }, 300);
                EXPECT_EQ(s.countLines(kNextSongLine), 1);
            }
            SessionFixture::press(SessionFixture::shownAlert(), QStringLiteral("Retry"));
            ASSERT_TRUE(s.waitFor([&] { return s.screen()->okToSkip() && eventsByPlay(s).count(2) != 0; }));
            EXPECT_EQ(s.countLines(kNextSongLine), 2) << "one next song for one Retry";
            // The retried song plays to its end, and the session stops there.
            bool ended = false;
            s.screen()->setExitAfterSongs(1, [&] { ended = true; });
            ASSERT_TRUE(s.waitFor([&] { return ended; }));
            ASSERT_TRUE(MOrvaneFeedbackManager::sharedInstance()->waitForReports(10000));

            EXPECT_EQ(s.countLines(QStringLiteral("ERROR!!")), 0);
            EXPECT_TRUE(s.temporaryFiles().isEmpty());
            std::map<long long, std::vector<std::string>> events = eventsByPlay(s);
            const std::vector<std::string> played{"play_started", "play_finished"};
            EXPECT_EQ(events[2], played) << "the retried song";
            if (c.mayHaveBegun) {
                EXPECT_TRUE(events[1].empty() || events[1] == played) << "the broken song: all or nothing";
            } else {
                EXPECT_TRUE(events[1].empty()) << "the broken song never played";
            }
            events.erase(1);
            events.erase(2);
            EXPECT_TRUE(events.empty()) << "reports for a play answer that never played";
            EXPECT_EQ(SessionFixture::shownAlert(), nullptr);
        }
    }
}

// A song body that holds no sound (it does not open as MP3, or nothing of it decodes) is a
// failed song, not a played one: the "Playback Error" alert of a broken download, its file gone,
// one log line with the reason, and no report at all. The session waits for the user, and Retry
// plays the next song to its end.
TEST(SessionErrors, ASongThatMakesNoSoundFailsAndRetryPlaysTheNext)
{
    ALocalFilePlayer* player = ALocalFilePlayer::sharedInstance();
    for (const mp3fixtures::UndecodableBody& body : mp3fixtures::undecodableBodies()) {
        SCOPED_TRACE(body.what);
        SessionFixture s([&](Options& o) { o.faults.songBodies = {std::string(body.bytes.constData(), size_t(body.bytes.size()))}; });
        s.start();
        ASSERT_TRUE(SessionFixture::waitForAlert(QStringLiteral("Playback Error")));
        platform::AlertView* alert = SessionFixture::shownAlert();
        EXPECT_EQ(alert->message(), QStringLiteral("Sorry, There was a problem getting the audio file"));
        EXPECT_EQ(buttonTitles(alert), (QStringList{"Exit", "Retry"}));
        // Nothing goes on behind the alert: no next song, no second alert.
        ASSERT_TRUE(s.waitFor([&] { return !player->hasPlayJob(); }, 15000));
        s.waitFor([] { return false; }, 1000);
        EXPECT_EQ(platform::AlertView::shownAlerts().size(), 1);
        EXPECT_EQ(s.countLines(kNextSongLine), 1);
        EXPECT_TRUE(s.temporaryFiles().isEmpty()) << "the failed song's file is gone";
        EXPECT_FALSE(s.screen()->isDownloading());
        const QStringList lines = s.log().startingWith(QStringLiteral("Could not play "));
        ASSERT_EQ(lines.size(), 1) << s.log().lines().join('\n').toStdString();
        EXPECT_TRUE(lines.front().contains(QStringLiteral(": ") + QString::fromUtf8(body.reason))) << lines.front().toStdString();
        ASSERT_TRUE(MOrvaneFeedbackManager::sharedInstance()->waitForReports(10000));
        EXPECT_TRUE(eventsByPlay(s).empty()) << "a report for a song that never sounded";

        SessionFixture::press(alert, QStringLiteral("Retry"));
        ASSERT_TRUE(s.waitFor([&] { return s.screen()->okToSkip() && eventsByPlay(s).count(2) != 0; }));
        bool ended = false;
        s.screen()->setExitAfterSongs(1, [&] { ended = true; });
        ASSERT_TRUE(s.waitFor([&] { return ended; }));
        ASSERT_TRUE(MOrvaneFeedbackManager::sharedInstance()->waitForReports(10000));
        std::map<long long, std::vector<std::string>> events = eventsByPlay(s);
        EXPECT_EQ(events[2], (std::vector<std::string>{"play_started", "play_finished"}));
        events.erase(2);
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(s.finishedSongs().size(), 1u);
        EXPECT_EQ(s.countLines(kNextSongLine), 2) << "one next song for one Retry";
        EXPECT_EQ(SessionFixture::shownAlert(), nullptr);
        EXPECT_TRUE(s.temporaryFiles().isEmpty());
    }
}

// The song list of a session that ended while it was asked for comes back late and empty (its
// request gave up): it belongs to no session now. The session on screen keeps its own list and
// sees no "Play List Error".
TEST(SessionErrors, ALateEmptySongListOfAnEndedSessionLeavesTheNewSessionAlone)
{
    AOrvaneWebServicesThreadManager* requests = AOrvaneWebServicesThreadManager::sharedInstance();
    requests->setWaitCeilingForTesting(3);
    struct RestoreCeiling {
        AOrvaneWebServicesThreadManager* requests;
        ~RestoreCeiling() { requests->setWaitCeilingForTesting(AOrvaneWebServicesThreadManager::kCallerWaitCeiling); }
    } restore{requests};
    // The first song list is held back well past the caller's ceiling.
    SessionFixture s([](Options& o) {
        o.faults.stalledAnswers = 1;
        o.faults.stallEndpoint = orvane::demo::Endpoint::SongList;
        o.faults.stallSeconds = 6;
    });
    // The screen leaves for About and comes back while the first song list is being asked for.
    PlaybackViewController3* screen = s.screen();
    platform::NavigationController* navigation = s.navigation();
    bool left = false;
    const int observer = platform::addLogObserver([&](const QString& line) {
        if (left || !line.startsWith(QStringLiteral("Getting list of songs for playlist: "))) return;
        left = true;
        platform::performOnMainThread([screen, navigation] {
            screen->showAbout();
            navigation->popViewControllerAnimated(false);
        });
    });
    s.start();
    ASSERT_TRUE(s.waitFor([&] { return s.log().contains(QStringLiteral("No answer after 3 seconds: the request counts as failed")); }));
    ASSERT_TRUE(s.waitUntilListening());
    s.waitFor([] { return false; }, 500);
    platform::removeLogObserver(observer);
    EXPECT_EQ(s.countLines(QStringLiteral("Getting list of songs for playlist: ")), 2);
    EXPECT_EQ(s.countLines(QStringLiteral("Cound not get the songlist")), 0);
    EXPECT_EQ(SessionFixture::shownAlert(), nullptr);
    ASSERT_TRUE(s.screen()->songs());
    EXPECT_FALSE(s.screen()->songs()->isEmpty()) << "the new session's list stays";
    EXPECT_EQ(s.countLines(kNextSongLine), 1) << "only the new session asks for a song";
}

// A "Playback Error" can outlive its session: the screen leaves and comes back under it (no key
// or tap reaches the screen behind an alert, but a call can). Its Retry then belongs to no session:
// the new session goes on alone, asks for nothing more, and its song plays to its end once.
TEST(SessionErrors, TheRetryOfAnEndedSessionsAlertLeavesTheNewSessionAlone)
{
    SessionFixture s([](Options& o) { o.faults.missingSongUrl = 4; });
    s.start();
    ASSERT_TRUE(SessionFixture::waitForAlert(QStringLiteral("Playback Error")));
    platform::AlertView* stale = SessionFixture::shownAlert();
    s.screen()->showAbout();
    s.navigation()->popViewControllerAnimated(false);
    ASSERT_TRUE(s.waitFor([&] { return s.reports("play_started").size() == 1 && s.screen()->okToSkip(); }));
    ASSERT_EQ(SessionFixture::shownAlert(), stale) << "the old alert is still up";

    const int asked = s.countLines(kNextSongLine);
    const long long play = s.service().service().stats().playAnswers;
    SessionFixture::press(stale, QStringLiteral("Retry"));
    EXPECT_EQ(SessionFixture::shownAlert(), nullptr);
    bool ended = false;
    s.screen()->setExitAfterSongs(1, [&] { ended = true; });
    ASSERT_TRUE(s.waitFor([&] { return ended; }));
    ASSERT_TRUE(MOrvaneFeedbackManager::sharedInstance()->waitForReports(10000));

    EXPECT_EQ(s.countLines(kNextSongLine), asked) << "the stale Retry asked for no song";
    EXPECT_EQ(s.countLines(QStringLiteral("ERROR!!")), 0);
    EXPECT_EQ(eventsByPlay(s)[play], (std::vector<std::string>{"play_started", "play_finished"}));
    EXPECT_TRUE(s.temporaryFiles().isEmpty());
}
