// What the soak found in the player, each as the session that showed it every time, kept so that
// it stays mended.
#include "SessionFixture.h"

#include "ALocalFilePlayer.h"
#include "AMiniAlbumArtView.h"
#include "Button.h"
#include "NavigationController.h"
#include "PlaybackScreenOutlets.h"
#include "RunLoop.h"

#include <QTest>
#include <gtest/gtest.h>

// About and straight back while the next song is still being asked for: the new session asks for
// a song of its own, and the old request, answered later, went on as if the screen had never
// left. It showed its song, fetched its art over the new song's and met the new download
// ("ERROR!!  Attempted to start a new download while one was in progress!!").
TEST(SoakFindings, ANextSongAskedForBeforeLeavingEndsWithTheSessionItBelongedTo)
{
    SessionFixture s([](orvane::demo::Options& o) {
        o.faults.stalledAnswers = 1;
        o.faults.stallEndpoint = orvane::demo::Endpoint::Play;
        o.faults.stallSeconds = 3;
    });
    PlaybackViewController3* screen = s.screen();
    platform::NavigationController* navigation = s.navigation();
    bool left = false;
    const int observer = platform::addLogObserver([&](const QString& line) {
        if (left || !line.startsWith(QStringLiteral("Getting next song for playlist: "))) return;
        left = true;
        platform::performOnMainThread([screen, navigation] {
            screen->showAbout();
            navigation->popViewControllerAnimated(false);
        });
    });
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    // The stalled answer has come back by now, and whatever it set going has run.
    s.waitFor([] { return false; }, 4000);
    platform::removeLogObserver(observer);
    EXPECT_EQ(s.countLines(QStringLiteral("ERROR!!")), 0);
    EXPECT_EQ(s.countLines(QStringLiteral("Song ID: ")), 1) << "only the new session's song is shown";
    EXPECT_EQ(s.countLines(QStringLiteral("Getting album art for song: ")), 1);
}

// The art tapped for the status panel while the next song is still arriving (the list was shown
// when it was asked for, so the waiting panel left the tap enabled): the refresh counted as the
// song's first time update. "play_started" went out for a song that does not play, skip was
// enabled, and a skip then stopped nothing, so no end ever asked for the next song: the session
// stood still until the screen is left and shown again.
TEST(SoakFindings, TheStatusPanelOverASongStillArrivingDoesNotStartIt)
{
    SessionFixture s([](orvane::demo::Options& o) {
        o.faults.cutSongs = 1;
        o.faults.cutSongAfterBytes = 20000;
    });
    s.start();
    ASSERT_TRUE(SessionFixture::waitForAlert(QStringLiteral("Playback Error")));
    const auto flip = [&] {
        AMiniAlbumArtView* mini = s.screen()->miniAlbumArtView();
        QTest::mouseClick(mini, Qt::LeftButton, Qt::NoModifier, mini->rect().center());
        QTest::qWait(1000); // the flip's animation
    };
    flip(); // to the list
    // The next song's body is held back, so the screen waits for it.
    orvane::demo::Faults stall;
    stall.stalledAnswers = 1;
    stall.stallEndpoint = orvane::demo::Endpoint::Song;
    stall.stallSeconds = 6;
    s.service().service().setFaults(stall);
    SessionFixture::press(SessionFixture::shownAlert(), QStringLiteral("Retry"));
    ASSERT_TRUE(s.waitFor([&] { return s.screen()->isDownloading(); }, 10000));
    flip(); // back to the art, the song still arriving
    SessionFixture::click(s.views().fStatusControlOverlay);
    EXPECT_FALSE(s.screen()->canSkip()) << "nothing plays yet";
    EXPECT_FALSE(s.waitForReports("play_started", 1, 1500)) << "the song is still held back";
    // A skip now would end the session for good: the song must still come and play.
    if (s.screen()->canSkip()) SessionFixture::click(s.views().fSkipButton);
    EXPECT_TRUE(s.waitFor([&] { return s.reports("play_started").size() >= 1 && ALocalFilePlayer::sharedInstance()->isPlaying(); },
                          30000));
}
