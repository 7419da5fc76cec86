// Leaving the playback screen for the About screen and coming back: the session stops, the
// About screen does its work, and a new session starts on the chart list already fetched.
#include "SessionFixture.h"

#include "ALocalFilePlayer.h"
#include "AOrvaneWebServicesThreadManager.h"
#include "AboutViewController.h"
#include "Button.h"
#include "Label.h"
#include "Log.h"
#include "NavigationController.h"
#include "OrvaneEndpoints.h"
#include "RunLoop.h"
#include "PlaybackScreenOutlets.h"
#include "UrlOpenRecorder.h"

#include <QAccessible>
#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <functional>
#include <gtest/gtest.h>

namespace {

AboutViewController* aboutScreen(const SessionFixture& s)
{
    return qobject_cast<AboutViewController*>(s.navigation()->topViewController());
}

// The service holds its first play answer back for three seconds.
void stallFirstPlayAnswer(orvane::demo::Options& o)
{
    o.faults.stalledAnswers = 1;
    o.faults.stallEndpoint = orvane::demo::Endpoint::Play;
    o.faults.stallSeconds = 3;
}

// Runs `press` on the main thread once the first next-song request has gone out: it is handled
// inside that request's wait, as a person's press would be. Ends with the object.
class PressWhileTheNextSongIsAskedFor {
public:
    explicit PressWhileTheNextSongIsAskedFor(std::function<void()> press)
    {
        observer_ = platform::addLogObserver([this, press = std::move(press)](const QString& line) {
            if (!line.startsWith(QStringLiteral("Getting next song for playlist: ")) || pressed_.exchange(true)) return;
            platform::performOnMainThread(press);
        });
    }
    ~PressWhileTheNextSongIsAskedFor() { platform::removeLogObserver(observer_); }

private:
    std::atomic<bool> pressed_{false};
    int observer_ = 0;
};

} // namespace

TEST(SessionNavigation, AboutStopsTheSessionAndComingBackStartsANewOne)
{
    SessionFixture s;
    platform::UrlOpenRecorder opened;
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    const ASongPtr before = s.screen()->currentSong();

    // Two taps in a row push one screen.
    SessionFixture::click(s.views().fAboutButton);
    s.screen()->showAbout();
    ASSERT_TRUE(s.waitFor([&] { return aboutScreen(s) != nullptr; }));
    EXPECT_EQ(s.navigation()->viewControllers().size(), 2);
    AboutViewController* about = aboutScreen(s);

    // The session has stopped: nothing plays, nothing downloads, the file is gone.
    EXPECT_TRUE(s.waitFor([] { return !ALocalFilePlayer::sharedInstance()->isPlaying(); }, 10000));
    EXPECT_FALSE(s.screen()->isDownloading());
    EXPECT_TRUE(s.temporaryFiles().isEmpty());
    EXPECT_EQ(s.screen()->currentSong(), nullptr);

    // The About screen: title, version lines, the settings and the recommendation mail.
    EXPECT_EQ(about->title(), QStringLiteral("About Orvane"));
    EXPECT_FALSE(about->navigationItem()->hidesBackButton());
    EXPECT_FALSE(about->versionLabel()->text().isEmpty());
    EXPECT_TRUE(about->buildLabel()->text().startsWith('(')) << about->buildLabel()->text().toStdString();
    EXPECT_EQ(s.log().startingWith(QStringLiteral("Getting list of settings: ")).size(), 1);
    const platform::BarButtonItemPtr tell = about->navigationItem()->rightBarButtonItem();
    ASSERT_TRUE(tell) << "the service's settings name an app id";
    EXPECT_EQ(tell->title(), QStringLiteral("Tell a Friend"));
    tell->trigger();
    ASSERT_EQ(opened.urls().size(), 1);
    const QString recommended = about->recommendUrl();
    ASSERT_FALSE(recommended.isEmpty());
    EXPECT_EQ(opened.urls().first().toString(QUrl::FullyEncoded),
              QStringLiteral("mailto:?subject=Great%20iPhone/Touch%20App&body=Check%20This%20Out:%0A") + recommended);
    SessionFixture::click(about->webSiteButton());
    ASSERT_EQ(opened.urls().size(), 2);
    EXPECT_EQ(opened.urls().last().toString(), QString::fromStdString(s.service().baseUrl()) + '/');

    // Back: a new session on the same chart list, with its own song list and next song.
    const int nextAsked = s.countLines(QStringLiteral("Getting next song for playlist: "));
    s.navigation()->popViewControllerAnimated(false);
    ASSERT_TRUE(s.waitUntilListening());
    EXPECT_EQ(s.countLines(QStringLiteral("Getting list of playlists: ")), 1);
    EXPECT_EQ(s.countLines(QStringLiteral("Getting list of songs for playlist: ")), 2);
    EXPECT_EQ(s.countLines(QStringLiteral("Getting next song for playlist: ")), nextAsked + 1);
    EXPECT_NE(s.screen()->currentSong(), before);

    // A second visit fetches the settings again.
    SessionFixture::click(s.views().fAboutButton);
    ASSERT_TRUE(s.waitFor([&] { return aboutScreen(s) != nullptr; }));
    EXPECT_EQ(s.log().startingWith(QStringLiteral("Getting list of settings: ")).size(), 2);
}

TEST(SessionNavigation, LeavingWhileTheNextSongIsAskedForStartsNoArtOrDownload)
{
    SessionFixture s(stallFirstPlayAnswer);
    PlaybackViewController3* screen = s.screen();
    PressWhileTheNextSongIsAskedFor about([screen] { screen->showAbout(); });
    s.start();
    ASSERT_TRUE(s.waitFor([&] { return aboutScreen(s) != nullptr; }));

    // The answer comes while the About screen is up: the titles are set, nothing more.
    ASSERT_TRUE(s.waitFor([&] { return !s.log().startingWith(QStringLiteral("Song ID: ")).isEmpty(); }, 30000));
    s.waitFor([] { return false; }, 1500);
    EXPECT_TRUE(s.log().startingWith(QStringLiteral("Getting album art for song: ")).isEmpty());
    EXPECT_FALSE(s.screen()->isDownloading());
    EXPECT_TRUE(s.temporaryFiles().isEmpty());
    ASSERT_TRUE(s.screen()->currentSong());
    EXPECT_EQ(s.views().fSongTitle->text(), s.screen()->currentSong()->songName());
}

TEST(SessionNavigation, AnAnswerForASessionThatEndedIsNotShownOverTheNewOne)
{
    // About and straight back while the next song is still being asked for: the new session asks
    // for a song of its own, and the old answer, which comes later, is dropped.
    SessionFixture s(stallFirstPlayAnswer);
    PlaybackViewController3* screen = s.screen();
    platform::NavigationController* navigation = s.navigation();
    PressWhileTheNextSongIsAskedFor aboutAndBack([screen, navigation] {
        screen->showAbout();
        navigation->popViewControllerAnimated(false);
    });
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    const ASongPtr playing = s.screen()->currentSong();
    // Long enough for the stalled answer to have come back and been dropped.
    ASSERT_TRUE(s.waitFor([&] { return s.service().service().stats().playAnswers >= 2; }, 10000));
    s.waitFor([] { return false; }, 1500);
    EXPECT_EQ(s.countLines(QStringLiteral("ERROR!!")), 0);
    EXPECT_EQ(s.countLines(QStringLiteral("Song ID: ")), 1) << "only the new session's song is shown";
    EXPECT_EQ(s.screen()->currentSong(), playing);
    EXPECT_EQ(s.views().fSongTitle->text(), playing->songName());
}

TEST(SessionNavigation, AnAboutTapDuringTheSlideBackIsLostButTheNextOneWorks)
{
    SessionFixture s;
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    s.screen()->showAbout();
    ASSERT_TRUE(s.waitFor([&] { return aboutScreen(s) != nullptr; }));
    s.navigation()->popViewControllerAnimated(true);
    s.screen()->showAbout(); // the slide is still running: refused
    EXPECT_EQ(s.navigation()->viewControllers().size(), 1);
    ASSERT_TRUE(s.waitUntilListening());
    s.screen()->showAbout();
    EXPECT_TRUE(s.waitFor([&] { return aboutScreen(s) != nullptr; })) << "About still opens";
}

namespace {

QMenu* chartMenu(const SessionFixture& s)
{
    return s.screen()->view()->findChild<QMenu*>(QStringLiteral("chartMenu"));
}

platform::Button* chartMenuButton(const SessionFixture& s)
{
    return s.window()->findChild<platform::Button*>(QStringLiteral("chartMenuButton"));
}

int chartIdOf(const APlaylistPtr& chart)
{
    return chart->playUrl().section(QLatin1Char('/'), -1).toInt();
}

} // namespace

// The chart's name in the bar opens a menu of every chart the service lists, by a click or by Y;
// choosing one starts a new session on it as coming back from About does: the song stopped
// without a report of its end, its file gone, and the chosen chart's songs played.
TEST(SessionNavigation, TheChartMenuStartsANewSessionOnTheChosenChart)
{
    SessionFixture s;
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    const QList<APlaylistPtr> charts =
        AOrvaneWebServicesThreadManager::sharedInstance()->getPlaylist(OrvaneEndpoints::chartListUrl());
    ASSERT_EQ(charts.size(), 3);
    EXPECT_EQ(s.screen()->playlist()->name(), charts.first()->name()) << "the first session plays the first chart";

    struct Case {
        int chart;
        bool byKey;
    };
    for (const Case& c : {Case{1, true}, Case{2, false}, Case{0, true}}) {
        SCOPED_TRACE(c.chart);
        platform::Button* button = chartMenuButton(s);
        ASSERT_TRUE(button);
        QAccessibleInterface* readOut = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(readOut);
        EXPECT_EQ(readOut->role(), QAccessible::ButtonMenu);
        EXPECT_EQ(readOut->text(QAccessible::Name), s.screen()->playlist()->name());

        if (c.byKey)
            QTest::keyClick(s.window(), Qt::Key_Y);
        else
            SessionFixture::click(button);
        QMenu* menu = chartMenu(s);
        ASSERT_TRUE(menu && menu->isVisible());
        const QList<QAction*> items = menu->actions();
        ASSERT_EQ(items.size(), charts.size());
        for (int i = 0; i < charts.size(); ++i) {
            EXPECT_EQ(items[i]->text(), charts[i]->name());
            EXPECT_EQ(items[i]->isChecked(), charts[i]->name() == s.screen()->playlist()->name());
        }

        const size_t started = s.reports("play_started").size();
        const size_t finished = s.reports("play_finished").size();
        const ASongPtr before = s.screen()->currentSong();
        const int songLists = s.countLines(QStringLiteral("Getting list of songs for playlist: "));
        items[c.chart]->trigger();
        menu->hide();
        ASSERT_TRUE(s.waitFor([&] {
            const auto reports = s.reports("play_started");
            return reports.size() > started && reports.back().chartId == chartIdOf(charts[c.chart]);
        })) << "the service plays the chosen chart";
        EXPECT_EQ(s.screen()->playlist()->name(), charts[c.chart]->name());
        EXPECT_EQ(s.window()->findChild<platform::Label*>(QStringLiteral("chartTitle"))->text(), charts[c.chart]->name());
        EXPECT_EQ(s.countLines(QStringLiteral("Getting list of songs for playlist: ")), songLists + 1);
        EXPECT_EQ(s.reports("play_finished").size(), finished) << "the stopped song reports no end";
        EXPECT_NE(s.screen()->currentSong(), before);
        EXPECT_LE(s.temporaryFiles().size(), 1) << "the stopped song's file is gone";
        ASSERT_TRUE(s.waitUntilListening());
    }
}

// While an alert is up neither the menu nor Y does anything, not even a choice made in a menu
// opened before the alert came.
TEST(SessionNavigation, TheChartMenuDoesNothingWhileAnAlertIsUp)
{
    SessionFixture s;
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    const QString playing = s.screen()->playlist()->name();
    QTest::keyClick(s.window(), Qt::Key_Y);
    QMenu* menu = chartMenu(s);
    ASSERT_TRUE(menu && menu->isVisible());
    QAction* other = menu->actions().at(1);
    menu->hide();

    s.screen()->listError();
    ASSERT_TRUE(SessionFixture::waitForAlert(QStringLiteral("Play List Error")));
    const int songLists = s.countLines(QStringLiteral("Getting list of songs for playlist: "));
    other->trigger();
    QTest::keyClick(s.window(), Qt::Key_Y);
    SessionFixture::click(chartMenuButton(s));
    // The choice is queued behind the click: let the queue run out.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(s.screen()->playlist()->name(), playing);
    EXPECT_EQ(s.countLines(QStringLiteral("Getting list of songs for playlist: ")), songLists);

    SessionFixture::press(SessionFixture::shownAlert(), QStringLiteral("OK"));
    ASSERT_TRUE(s.waitFor([] { return SessionFixture::shownAlert() == nullptr; }));
    QTest::keyClick(s.window(), Qt::Key_Y);
    EXPECT_TRUE(menu->isVisible()) << "the menu works again once the alert is gone";
    menu->hide();
}
