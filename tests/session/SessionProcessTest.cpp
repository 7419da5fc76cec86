// The real program as a child process against the substitute service in this test: a scripted
// run of two songs, and "Exit" ending it with status 1, also in the middle of a download.
#include "DemoServiceFixture.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <csignal>
#include <unistd.h>

namespace {

struct PlayerRun {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString log;
    QStringList leftFiles;
};

// Runs the program; with `signalWhen`, sends `signalNumber` once a line of its output contains
// that text.
PlayerRun runPlayer(DemoServiceFixture& service, const QStringList& extra, int timeoutMs = 120000,
                    const QString& signalWhen = {}, int signalNumber = 0)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("TMPDIR", home.path());
    env.insert("ZEPHROLA_SYSLOG", "0");
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QString host = QString::fromStdString(service.baseUrl()).mid(7);
    p.start(QStringLiteral(ZEPHROLA_EXECUTABLE), QStringList{"--headless", "--audio-output", "null", "--api-host", host} + extra);
    PlayerRun run;
    EXPECT_TRUE(p.waitForStarted(30000));
    if (!signalWhen.isEmpty()) {
        QByteArray seen;
        QElapsedTimer waited;
        waited.start();
        while (!seen.contains(signalWhen.toUtf8()) && p.state() == QProcess::Running && waited.elapsed() < timeoutMs) {
            p.waitForReadyRead(100);
            seen += p.readAll();
        }
        EXPECT_TRUE(seen.contains(signalWhen.toUtf8())) << seen.toStdString();
        run.log = QString::fromUtf8(seen);
        ::kill(pid_t(p.processId()), signalNumber);
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(10000);
        ADD_FAILURE() << "the program did not end";
    }
    run.exitCode = p.exitCode();
    run.status = p.exitStatus();
    run.log += QString::fromUtf8(p.readAll());
    run.leftFiles = QDir(home.filePath(QStringLiteral("zephrola-%1").arg(getuid()))).entryList(QDir::Files);
    return run;
}

std::vector<std::string> reportNames(DemoServiceFixture& service)
{
    std::vector<std::string> names;
    for (const auto& r : service.service().reports()) names.push_back(r.name);
    return names;
}

} // namespace

TEST(SessionProcess, ExitsCleanlyAfterTheScriptedNumberOfSongs)
{
    DemoServiceFixture service;
    const PlayerRun run = runPlayer(service, {"--exit-after-songs", "2"});
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0) << run.log.toStdString();
    EXPECT_TRUE(run.leftFiles.isEmpty()) << run.leftFiles.join(' ').toStdString();
    EXPECT_EQ(reportNames(service), (std::vector<std::string>{"ApplicationStartup", "play_started", "play_finished",
                                                              "play_started", "play_finished"}));
}

TEST(SessionProcess, ExitOnAnEmptyChartListEndsWithStatusOneAndNoSongAskedFor)
{
    DemoServiceFixture service([](orvane::demo::Options& o) { o.faults.emptyChartList = orvane::demo::kEveryAnswer; });
    const PlayerRun run = runPlayer(service, {"--answer-alerts", "Exit", "--answer-alerts-after", "0.2"}, 60000);
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 1) << run.log.toStdString();
    EXPECT_EQ(service.service().stats().playAnswers, 0);
    EXPECT_FALSE(run.log.contains("Getting next song"));
}

TEST(SessionProcess, ExitInTheMiddleOfADownloadEndsAtOnceWithStatusOne)
{
    // The song breaks off after playing has begun; "Exit" is pressed the moment the alert shows,
    // while the download, play and report threads are still winding down.
    DemoServiceFixture service([](orvane::demo::Options& o) {
        o.rate = 24000;
        o.faults.cutSongs = orvane::demo::kEveryAnswer;
        o.faults.cutSongAfterBytes = 64000;
    });
    const PlayerRun run = runPlayer(service, {"--answer-alerts", "Exit", "--answer-alerts-after", "0"}, 60000);
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 1) << run.log.toStdString();
    EXPECT_FALSE(run.log.contains("Sanitizer")) << run.log.toStdString();
    EXPECT_FALSE(run.log.contains("runtime error")) << run.log.toStdString();
}

TEST(SessionProcess, SigintAndSigtermWhilePlayingEndWithStatusZeroAndNoFileLeft)
{
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        // Slow enough that the song is still arriving when the signal comes.
        DemoServiceFixture service([](orvane::demo::Options& o) { o.rate = 16000; });
        const PlayerRun run = runPlayer(service, {}, 60000, "play_started", signalNumber);
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 0) << run.log.toStdString();
        EXPECT_TRUE(run.leftFiles.isEmpty()) << run.leftFiles.join(' ').toStdString();
        EXPECT_EQ(service.service().stats().playAnswers, 1);
    }
}
