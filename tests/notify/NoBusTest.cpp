// Without a session bus a notice is dropped at once with one log line, and so is every later one.
#include "DesktopNotifications.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

TEST(DesktopNotificationsNoBus, OneLineAndNothingMore)
{
    LogCapture log;
    platform::DesktopNotifications notifications(QStringLiteral("Zephrola"), QStringLiteral("zephrola"), QStringLiteral("zephrola"));
    for (int i = 0; i < 3; ++i) notifications.show({QStringLiteral("song %1").arg(i), QStringLiteral("artist"), {}});
    EXPECT_TRUE(notifications.isOff());
    EXPECT_EQ(log.startingWith(QStringLiteral("Desktop notifications")),
              QStringList{QStringLiteral("Desktop notifications are off: no session bus")});
}
