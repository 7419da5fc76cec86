// The built program itself, started headless: its launch lines on standard error, and the
// window saved as a screenshot.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Starts the program, waits until standard error shows `untilLine` (or `untilFile` exists), then
// stops it by its PID. Returns everything it wrote to standard error.
QString runBriefly(const QStringList& arguments, const QString& untilLine, const QString& untilFile = QString())
{
    // Settings and the built-in service's song cache go to a directory of the test's own.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("ZEPHROLA_SYSLOG"), QStringLiteral("0"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProgram(QStringLiteral(ZEPHROLA_EXECUTABLE));
    p.setArguments(arguments);
    p.start();
    EXPECT_TRUE(p.waitForStarted(30000)) << p.errorString().toStdString();
    QByteArray err;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000 && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        err += p.readAllStandardError();
        const bool lineSeen = !untilLine.isEmpty() && QString::fromUtf8(err).contains(untilLine);
        const bool fileSeen = !untilFile.isEmpty() && QFileInfo(untilFile).size() > 0;
        if ((untilFile.isEmpty() && lineSeen) || (!untilFile.isEmpty() && fileSeen && lineSeen)) break;
    }
    EXPECT_EQ(p.state(), QProcess::Running) << "the program ended early: " << err.toStdString();
    p.kill(); // SIGKILL to the child's own PID
    p.waitForFinished(30000);
    err += p.readAllStandardError();
    return QString::fromUtf8(err);
}

// The lines' texts without the time stamp and process prefix.
QStringList texts(const QString& stderrText)
{
    QStringList out;
    for (const QString& line : stderrText.split('\n', Qt::SkipEmptyParts)) {
        const qsizetype bracket = line.indexOf("] ");
        out << (bracket >= 0 ? line.mid(bracket + 2) : line);
    }
    return out;
}

} // namespace

TEST(ZephrolaProcess, LogsTheLaunchBlockOnStandardError)
{
    const QStringList lines = texts(runBriefly({"--headless", "--device-model", "iPhone Simulator", "--device-id", "test-id",
                                                "--device-name", "Pocket", "--system-version", "2.2.1"},
                                               "OS=2.2.1"));
    const qsizetype first = lines.indexOf("Your Current Device: iPhone Simulator");
    ASSERT_GE(first, 0) << lines.join('\n').toStdString();
    ASSERT_GE(lines.size(), first + 8);
    EXPECT_EQ(lines[first + 1], "SIMULATOR");
    EXPECT_TRUE(lines[first + 2].startsWith("Version: ")) << lines[first + 2].toStdString();
    EXPECT_TRUE(lines[first + 3].startsWith("Copyright")) << lines[first + 3].toStdString();
    EXPECT_EQ(lines.mid(first + 4, 4), (QStringList{"devID=test-id", "Name=Pocket", "Model=iPhone Simulator", "OS=2.2.1"}));
}

TEST(ZephrolaProcess, StartsTheBuiltInServiceWhenNoHostIsConfigured)
{
    const QStringList lines = texts(runBriefly({"--headless"}, "OS="));
    const QStringList service = lines.filter("Using the built-in Orvane demo service at http://127.0.0.1:");
    EXPECT_EQ(service.size(), 1) << lines.join('\n').toStdString();

    const QStringList configured = texts(runBriefly({"--headless", "--api-host", "127.0.0.1:9"}, "OS="));
    EXPECT_TRUE(configured.filter("built-in Orvane demo service").isEmpty()) << configured.join('\n').toStdString();
}

TEST(ZephrolaProcess, SavesTheWindowAsAScreenshot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("window.png");
    runBriefly({"--headless", "--screenshot", file, "--screenshot-delay", "0.3"}, "OS=", file);
    const QImage shot(file, "PNG");
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size() / shot.devicePixelRatio(), QSize(320, 480));
}

TEST(ZephrolaProcess, HelpVersionAndBadOptions)
{
    QProcess p;
    p.start(QStringLiteral(ZEPHROLA_EXECUTABLE), {"--headless", "--version"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().startsWith("Zephrola "));

    p.start(QStringLiteral(ZEPHROLA_EXECUTABLE), {"--headless", "--help"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().contains("--api-host"));

    p.start(QStringLiteral(ZEPHROLA_EXECUTABLE), {"--headless", "--audio-output", "loud"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().contains("--audio-output"));
}

TEST(ZephrolaProcess, WritesTheGalleryAndExits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("gallery.png");
    QProcess p;
    p.start(QStringLiteral(ZEPHROLA_EXECUTABLE), {"--headless", "--gallery", file});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QImage gallery(file, "PNG");
    ASSERT_FALSE(gallery.isNull());
    EXPECT_GT(gallery.width(), 640);
    EXPECT_GT(gallery.height(), 960);
}
