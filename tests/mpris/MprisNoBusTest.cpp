// Without a session bus the player plays as before and one log line says that MPRIS is off.
#include "MprisBridge.h"
#include "MprisService.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

TEST(MprisNoBus, ThePlayerPlaysOnAndOneLineSaysMprisIsOff)
{
    SessionFixture s;
    MprisBridge bridge(s.screen(), *s.delegate());
    EXPECT_FALSE(bridge.registerOnSessionBus());
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    EXPECT_FALSE(bridge.service().isRegistered());
    EXPECT_TRUE(bridge.service().artPath().isEmpty()) << "no picture is written for nobody";
    EXPECT_EQ(s.log().startingWith(QStringLiteral("MPRIS")), QStringList{QStringLiteral("MPRIS is off: no session bus")});
}
