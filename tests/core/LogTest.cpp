// Log formatting ("%@" and printf conversions) and whole-line output from several threads.
#include "Log.h"
#include "LogCapture.h"

#include <gtest/gtest.h>
#include <thread>

using namespace platform;

TEST(LogFormat, FillsObjectsAndNumbers)
{
    EXPECT_EQ(stringWithFormat("Version: %@ : %f", QStringLiteral("1.0"), double(1.2f)),
              QStringLiteral("Version: 1.0 : 1.200000"));
    EXPECT_EQ(stringWithFormat("%@", std::optional<QString>{}), QStringLiteral("(null)"));
    EXPECT_EQ(stringWithFormat("%@|%@", QString(), QStringLiteral("")), QStringLiteral("(null)|"));
    EXPECT_EQ(stringWithFormat("No Response recieved %u x: %@", 2u, QUrl("http://h/p?q=1")),
              QStringLiteral("No Response recieved 2 x: http://h/p?q=1"));
    EXPECT_EQ(stringWithFormat("%i: %@ : %@", 0, QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("0: a : b"));
    EXPECT_EQ(stringWithFormat("%d:%.2d", 1, 5), QStringLiteral("1:05"));
    EXPECT_EQ(stringWithFormat("(%.2f)", double(1.234f)), QStringLiteral("(1.23)"));
    EXPECT_EQ(stringWithFormat("#%u", 7), QStringLiteral("#7"));
    EXPECT_EQ(stringWithFormat("100%% %@", 5), QStringLiteral("100% 5"));
    EXPECT_EQ(stringWithFormat("missing %@ %i"), QStringLiteral("missing (null) 0"));
}

TEST(LogOutput, ThreadsWriteWholeLines)
{
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] { for (int i = 0; i < 50; ++i) nsLog("thread %i line %i", t, i); });
    for (auto& th : threads) th.join();
    const QStringList lines = capture.lines();
    ASSERT_EQ(lines.size(), 200);
    for (const QString& l : lines) EXPECT_TRUE(l.startsWith(QStringLiteral("thread "))) << l.toStdString();
}
