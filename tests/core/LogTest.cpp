// Log formatting ("%@" and printf conversions) and whole-line output from several threads.
#include "Log.h"
#include "LogCapture.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdio>
#include <thread>
#include <unistd.h>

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

TEST(LogOutput, ARenameWhileOthersLogGivesEveryLineOneWholeName)
{
    // Standard error goes to a file for a while; it is kept if the process dies meanwhile, since
    // a sanitizer's report would be in it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    dir.setAutoRemove(false);
    const QString path = dir.filePath(QStringLiteral("stderr.txt"));
    std::fprintf(stderr, "standard error of this test goes to %s\n", qPrintable(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const int savedStderr = ::dup(STDERR_FILENO);
    ASSERT_GE(savedStderr, 0);
    ASSERT_GE(::dup2(file.handle(), STDERR_FILENO), 0);

    // The name is read for every line's prefix, so a rename must never be seen half done; names
    // of different lengths make a torn read show.
    const QString longName = QString(QStringLiteral("Renamed Player ")).repeated(40).trimmed();
    std::atomic<bool> logging{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([t] { for (int i = 0; i < 300; ++i) nsLog("thread %i line %i", t, i); });
    std::thread renamer([&] {
        for (int i = 0; logging; ++i) setLogProcessName(i % 2 ? QStringLiteral("Zephrola") : longName);
    });
    for (auto& th : threads) th.join();
    logging = false;
    renamer.join();
    setLogProcessName(QStringLiteral("Zephrola"));
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    file.close();

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Only our lines: a sanitizer may write its own report to the same stream.
    static const QRegularExpression ours(QStringLiteral(R"(thread \d line \d+$)"));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')).filter(ours);
    ASSERT_EQ(lines.size(), 900);
    const QRegularExpression shape(QStringLiteral(R"(^\S+ \S+ (Zephrola|%1)\[\d+:[0-9a-f]+\] thread \d line \d+$)")
                                       .arg(QRegularExpression::escape(longName)));
    int wrong = 0;
    for (const QString& l : lines) wrong += !shape.match(l).hasMatch();
    EXPECT_EQ(wrong, 0);
    dir.remove();
}
