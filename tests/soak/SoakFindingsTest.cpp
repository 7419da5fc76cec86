// What the soak found in the player, each as a session that shows it every time. Disabled until
// the player is mended; run with --gtest_also_run_disabled_tests.
#include "SessionFixture.h"

#include "NavigationController.h"
#include "RunLoop.h"

#include <gtest/gtest.h>

// About and straight back while the next song is still being asked for: the new session asks for
// a song of its own, and the old request, answered later, goes on as if the screen had never
// left. It shows its song, fetches its art over the new song's and meets the new download
// ("ERROR!!  Attempted to start a new download while one was in progress!!").
TEST(SoakFindings, DISABLED_ANextSongAskedForBeforeLeavingEndsWithTheSessionItBelongedTo)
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
