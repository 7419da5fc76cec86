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
    // Ends on the wanted output, on the program's own end or after 60 seconds, whichever comes
    // first.
    while (waited.elapsed() < 60000 && p.state() == QProcess::Running) {
        // The read channel is still the default, standard output, so for the log this is a polling
        // pause of up to 200 ms.
        p.waitForReadyRead(200);
        err += p.readAllStandardError();
        // Searches everything read so far, not just the newest piece, so a line split between two
        // reads is still found. An empty `untilLine` never counts as seen.
        const bool lineSeen = !untilLine.isEmpty() && QString::fromUtf8(err).contains(untilLine);
        // The size is 0 for a missing file as well as for one just created and still empty, so
        // neither ends the wait.
        const bool fileSeen = !untilFile.isEmpty() && QFileInfo(untilFile).size() > 0;
        // When a file is given, both it and the line are needed; the file alone does not end the
        // run.
        if ((untilFile.isEmpty() && lineSeen) || (!untilFile.isEmpty() && fileSeen && lineSeen)) break;
    }
    // After a time-out the program still runs and this passes; it catches only a program that
    // ended by itself.
    EXPECT_EQ(p.state(), QProcess::Running) << "the program ended early: " << err.toStdString();
    p.kill(); // SIGKILL to the child's own PID
    // Reaps the child before `home` goes out of scope and its directory is removed; what was left
    // in the pipe is read afterwards.
    p.waitForFinished(30000);
    err += p.readAllStandardError();
    return QString::fromUtf8(err);
}

// The lines' texts without the time stamp and process prefix.
QStringList texts(const QString& stderrText)
{
    QStringList out;
    for (const QString& line : stderrText.split('\n', Qt::SkipEmptyParts)) {
        // Cuts after the first "] ", so "Zephrola[12:a0] OS=2.2.1" becomes "OS=2.2.1". A line
        // without that mark is kept whole.
        const qsizetype bracket = line.indexOf("] ");
        out << (bracket >= 0 ? line.mid(bracket + 2) : line);
    }
    return out;
}

} // namespace

TEST(ZephrolaProcess, LogsTheLaunchBlockOnStandardError)
{
    // "OS=2.2.1" is the last line of the block checked below, so by the time it shows, the lines
    // before it have been read too.
    const QStringList lines = texts(runBriefly({"--headless", "--device-model", "iPhone Simulator", "--device-id", "test-id",
                                                "--device-name", "Pocket", "--system-version", "2.2.1"},
                                               "OS=2.2.1"));
    // The block is found by its first line, so other log lines may come before it.
    const qsizetype first = lines.indexOf("Your Current Device: iPhone Simulator");
    ASSERT_GE(first, 0) << lines.join('\n').toStdString();
    // The block takes eight lines, `first` to `first + 7`; without this check the indexing below
    // could run past the end of the list.
    ASSERT_GE(lines.size(), first + 8);
    EXPECT_EQ(lines[first + 1], "SIMULATOR");
    EXPECT_TRUE(lines[first + 2].startsWith("Version: ")) << lines[first + 2].toStdString();
    EXPECT_TRUE(lines[first + 3].startsWith("Copyright")) << lines[first + 3].toStdString();
    EXPECT_EQ(lines.mid(first + 4, 4), (QStringList{"devID=test-id", "Name=Pocket", "Model=iPhone Simulator", "OS=2.2.1"}));
}

TEST(ZephrolaProcess, StartsTheBuiltInServiceWhenNoHostIsConfigured)
{
    const QStringList lines = texts(runBriefly({"--headless"}, "OS="));
    // The text stops at the colon because the port may differ from run to run.
    const QStringList service = lines.filter("Using the built-in Orvane demo service at http://127.0.0.1:");
    EXPECT_EQ(service.size(), 1) << lines.join('\n').toStdString();

    // With an API host given, the same wait must pass without the service's line in the log.
    const QStringList configured = texts(runBriefly({"--headless", "--api-host", "127.0.0.1:9"}, "OS="));
    EXPECT_TRUE(configured.filter("built-in Orvane demo service").isEmpty()) << configured.join('\n').toStdString();
}

TEST(ZephrolaProcess, SavesTheWindowAsAScreenshot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("window.png");
    // The log text is not needed here; passing `file` keeps the program alive until the picture
    // has content.
    runBriefly({"--headless", "--screenshot", file, "--screenshot-delay", "0.3"}, "OS=", file);
    const QImage shot(file, "PNG");
    ASSERT_FALSE(shot.isNull());
    // The picture is measured in device pixels: at a ratio of 2, 640 x 960 still counts as a 320 x
    // 480 window.
    EXPECT_EQ(shot.size() / shot.devicePixelRatio(), QSize(320, 480));
}

// Without a display, the command line is still answered, and a start that needs a display ends
// with one line instead of Qt's abort.
TEST(ZephrolaProcess, HelpVersionAndBadOptionsWithoutADisplay)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well, since a value such as "offscreen" set for the test run would
    // let Qt start without a display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    // The "\n" after "on" or "off" matters: it tells an explicit choice from the automatic one,
    // whose line goes on with "(auto: ...". The last case, with no arguments, is the start that
    // needs a display; its error has to mention --headless.
    const struct {
        QStringList arguments;
        int status;
        const char* out; // in standard output, or for an error in its one line on standard error
    } cases[] = {
        {{"--version"}, 0, "Zephrola "},
        {{"--help"}, 0, "--api-host"},
        {{"--headless", "--help"}, 0, "--headless"},
        {{"--help"}, 0, "Seamless listening: on (auto: the built-in service)"},
        {{"--api-host", "127.0.0.1:9", "--help"}, 0, "Seamless listening: off (auto: a configured API host)"},
        {{"--api-host", "127.0.0.1:9", "--seamless", "--help"}, 0, "Seamless listening: on\n"},
        {{"--demo", "--no-seamless", "--help"}, 0, "Seamless listening: off\n"},
        {{"--seamless", "--no-seamless"}, 2, "--no-seamless"},
        {{"--audio-output", "loud"}, 2, "--audio-output"},
        {{"--no-such-option"}, 2, "no-such-option"},
        {{}, 2, "--headless"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ZEPHROLA_EXECUTABLE), c.arguments);
        ASSERT_TRUE(p.waitForFinished(60000));
        // Qt's abort would end the program by a signal and show here as CrashExit, whatever the
        // exit code says.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.status);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (c.status == 0) {
            EXPECT_TRUE(out.contains(QLatin1String(c.out))) << out.toStdString();
        } else {
            // The prefix at the very start and a single newline together mean that the error is
            // the whole of standard error, with no Qt message before or after it.
            EXPECT_TRUE(err.startsWith(QLatin1String("zephrola: ")) && err.contains(QLatin1String(c.out))) << err.toStdString();
            EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
        }
    }
}

// Pointed at a closed port, the headless player says in its log why it waits and how to answer;
// answered with "Exit", it ends with status 1.
TEST(ZephrolaProcess, HeadlessAlertsAreLoggedAndCanBeAnswered)
{
    // "\\n" is a backslash and an "n" in the log, not a line break, so the alert stays on one line
    // and can be compared as a whole.
    const QString alert = QStringLiteral("Alert \"Error\": Sorry, I couldn't connect to Orvane. \\nAre your internet "
                                         "connections enabled? (buttons: Exit)");
    // Waits for the hint that names the option. Nobody answers in this run, so runBriefly() has to
    // kill the player.
    const QStringList lines = texts(runBriefly({"--headless", "--api-host", "127.0.0.1:9"}, "--answer-alerts"));
    const QString all = lines.join('\n');
    // count() matches whole lines and filter() parts of lines, so the alert has to be exact while
    // the hint may have text around it.
    EXPECT_EQ(lines.count(alert), 1) << all.toStdString();
    EXPECT_EQ(lines.filter("Nobody can see this alert without a display: answer it with --answer-alerts Exit").size(), 1)
        << all.toStdString();
    EXPECT_FALSE(lines.filter("Error calling web service: http://127.0.0.1:9/").isEmpty()) << all.toStdString();

    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("ZEPHROLA_SYSLOG"), QStringLiteral("0"));
    // Started directly, because runBriefly() expects a program that is still running and kills it,
    // while this one has to end by itself with its own status.
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ZEPHROLA_EXECUTABLE),
            {"--headless", "--api-host", "127.0.0.1:9", "--answer-alerts", "Exit", "--answer-alerts-after", "0"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("Alert \"Error\""))) << err.toStdString();
    // With an answer given in advance the alert is still logged, but the hint on how to answer is
    // not.
    EXPECT_FALSE(err.contains(QStringLiteral("Nobody can see this alert"))) << err.toStdString();
}

TEST(ZephrolaProcess, WritesTheGalleryAndExits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("gallery.png");
    QProcess p;
    p.start(QStringLiteral(ZEPHROLA_EXECUTABLE), {"--headless", "--gallery", file});
    // No kill is needed: writing the gallery is the whole run, and a player that stayed open would
    // fail here.
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QImage gallery(file, "PNG");
    ASSERT_FALSE(gallery.isNull());
    // 640 x 960 is the 320 x 480 window at twice its size, so the gallery must be larger than that
    // in both directions.
    EXPECT_GT(gallery.width(), 640);
    EXPECT_GT(gallery.height(), 960);
}
