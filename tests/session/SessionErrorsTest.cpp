// What the user sees when the service fails: the alerts, their texts and buttons, and what
// "Retry" and "OK" lead to. "Exit" ends the process and is tried on the real program elsewhere.
#include "SessionFixture.h"

#include "AlertView.h"
#include "Button.h"
#include "Label.h"
#include "PlaybackScreenOutlets.h"

#include <gtest/gtest.h>

using orvane::demo::Options;

namespace {

QStringList buttonTitles(platform::AlertView* alert)
{
    QStringList titles;
    for (int i = 0; i < alert->numberOfButtons(); ++i) titles << alert->buttonTitleAtIndex(i);
    return titles;
}

} // namespace

TEST(SessionErrors, PlaybackErrorsOfferExitAndRetryAndRetryAsksAgain)
{
    struct Case {
        const char* what;
        std::function<void(Options&)> fault;
        const char* message;
        const char* logLine;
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionFixture s(c.fault);
        s.start();
        ASSERT_TRUE(SessionFixture::waitForAlert(QStringLiteral("Playback Error")));
        platform::AlertView* alert = SessionFixture::shownAlert();
        EXPECT_EQ(alert->message(), QString::fromUtf8(c.message));
        EXPECT_EQ(buttonTitles(alert), (QStringList{"Exit", "Retry"}));
        if (c.logLine) {
            EXPECT_TRUE(s.log().contains(QString::fromUtf8(c.logLine)));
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
}

TEST(SessionErrors, AnEmptyChartListEndsTheSessionWithOnlyExit)
{
    SessionFixture s([](Options& o) { o.faults.emptyChartList = orvane::demo::kEveryAnswer; });
    s.start();
    ASSERT_TRUE(SessionFixture::waitForAlert(QStringLiteral("Error")));
    platform::AlertView* alert = SessionFixture::shownAlert();
    EXPECT_EQ(alert->message(), QStringLiteral("Sorry, I couldn't connect to Orvane. \nAre your internet connections enabled?"));
    EXPECT_EQ(buttonTitles(alert), QStringList{"Exit"});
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
