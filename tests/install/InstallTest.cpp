// The installed program: the desktop entry and the software-centre description pass the
// freedesktop validators, `cmake --install` lays out a tree that runs from wherever it lands, and
// the Debian package made by CPack holds that tree and runs once unpacked.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kSourceDir = QStringLiteral(ZEPHROLA_SOURCE_DIR);
const QString kBuildDir = QStringLiteral(ZEPHROLA_BUILD_DIR);

// Every file the install rules lay out, relative to the prefix.
const QStringList kInstalledFiles = {
    QStringLiteral("bin/zephrola"),
    QStringLiteral("bin/orvane-demo-service"),
    QStringLiteral("share/applications/zephrola.desktop"),
    QStringLiteral("share/metainfo/com.orvane.zephrola.metainfo.xml"),
    QStringLiteral("share/doc/zephrola/copyright"),
    QStringLiteral("share/doc/zephrola/changelog.gz"),
    QStringLiteral("share/man/man1/zephrola.1.gz"),
    QStringLiteral("share/man/man1/orvane-demo-service.1.gz"),
};
const int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

QString iconFile(int size) { return QStringLiteral("share/icons/hicolor/%1x%1/apps/zephrola.png").arg(size); }

QStringList allInstalledFiles()
{
    QStringList files = kInstalledFiles;
    for (int size : kIconSizes) files << iconFile(size);
    return files;
}

struct Ran {
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
    std::string text() const { return (out + err).toStdString(); }
};

// Runs a program to its end (or kills it after `timeoutMs`, by its PID), with settings, caches
// and the working directory in a directory of its own, so nothing is found beside it by chance.
Ran run(const QString& program, const QStringList& arguments, int timeoutMs = 120000)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("ZEPHROLA_SYSLOG"), QStringLiteral("0"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(home.path());
    p.start(program, arguments);
    Ran ran;
    if (!p.waitForStarted(30000)) {
        ran.err = p.errorString();
        return ran;
    }
    ran.finished = p.waitForFinished(timeoutMs);
    if (!ran.finished) {
        p.kill();
        p.waitForFinished(30000);
    }
    ran.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    ran.out = QString::fromUtf8(p.readAllStandardOutput());
    ran.err = QString::fromUtf8(p.readAllStandardError());
    return ran;
}

bool installed(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

// The keys of the desktop entry's main group.
QMap<QString, QString> desktopEntry(const QString& file)
{
    QMap<QString, QString> keys;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return keys;
    bool inMain = false;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) inMain = line == QLatin1String("[Desktop Entry]");
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inMain && eq > 0) keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

// What a user meets first: the version line of the program found at `prefix`/bin.
void expectRunsFrom(const QString& prefix)
{
    const Ran version = run(prefix + QStringLiteral("/bin/zephrola"), {QStringLiteral("--headless"), QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0) << version.text();
    EXPECT_EQ(version.out.trimmed(), QStringLiteral("Zephrola " ZEPHROLA_VERSION)) << version.text();
}

} // namespace

TEST(DesktopIntegration, DesktopEntryPassesTheValidator)
{
    if (!installed(QStringLiteral("desktop-file-validate")))
        GTEST_SKIP() << "desktop-file-validate is not installed (Debian: desktop-file-utils)";
    const Ran ran = run(QStringLiteral("desktop-file-validate"), {kSourceDir + QStringLiteral("/packaging/zephrola.desktop")});
    EXPECT_EQ(ran.exitCode, 0) << ran.text();
    EXPECT_TRUE(ran.out.trimmed().isEmpty()) << "warnings or hints: " << ran.text();
}

TEST(DesktopIntegration, MetainfoPassesTheValidator)
{
    if (!installed(QStringLiteral("appstreamcli"))) GTEST_SKIP() << "appstreamcli is not installed (Debian: appstream)";
    const Ran ran = run(QStringLiteral("appstreamcli"),
                        {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--pedantic"),
                         kSourceDir + QStringLiteral("/packaging/com.orvane.zephrola.metainfo.xml")});
    EXPECT_EQ(ran.exitCode, 0) << ran.text();

    // Software centres show a screenshot; a homepage nobody can reach is left out.
    QFile metainfo(kSourceDir + QStringLiteral("/packaging/com.orvane.zephrola.metainfo.xml"));
    ASSERT_TRUE(metainfo.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(metainfo.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("<screenshot type=\"default\">"))) << "no screenshot entry";
    EXPECT_FALSE(text.contains(QStringLiteral("type=\"homepage\">https://www.orvane.example"))) << "an unreachable homepage";
}

TEST(DesktopIntegration, TheScriptsTheReadmeNamesRunAsCommands)
{
    for (const char* script : {"demo", "deps", "fuzz", "pulse-env", "test"})
        EXPECT_TRUE(QFileInfo(kSourceDir + QStringLiteral("/scripts/") + QLatin1String(script)).isExecutable()) << script;
}

TEST(DesktopIntegration, ManualPagesReadWithoutWarnings)
{
    if (!installed(QStringLiteral("man"))) GTEST_SKIP() << "man is not installed (Debian: man-db)";
    for (const QString& page : {QStringLiteral("zephrola.1"), QStringLiteral("orvane-demo-service.1")}) {
        SCOPED_TRACE(page.toStdString());
        const Ran ran = run(QStringLiteral("man"), {QStringLiteral("--warnings"), QStringLiteral("-E"), QStringLiteral("UTF-8"),
                                                    QStringLiteral("-l"), QStringLiteral("-Tutf8"), QStringLiteral("-Z"),
                                                    kSourceDir + QStringLiteral("/packaging/") + page});
        EXPECT_EQ(ran.exitCode, 0) << ran.text();
        EXPECT_TRUE(ran.err.trimmed().isEmpty()) << ran.text();
    }
}

TEST(Install, IntoAnyPrefixGivesAWholeTreeThatRunsFromThere)
{
    QTemporaryDir top;
    const QString prefix = top.filePath(QStringLiteral("any prefix/opt"));
    const Ran install = run(QStringLiteral(ZEPHROLA_CMAKE), {QStringLiteral("--install"), kBuildDir, QStringLiteral("--prefix"), prefix});
    ASSERT_EQ(install.exitCode, 0) << install.text();

    for (const QString& file : allInstalledFiles()) EXPECT_TRUE(QFileInfo::exists(prefix + '/' + file)) << file.toStdString();
    for (const QString& program : {QStringLiteral("bin/zephrola"), QStringLiteral("bin/orvane-demo-service")})
        EXPECT_TRUE(QFileInfo(prefix + '/' + program).isExecutable()) << program.toStdString();
    for (int size : kIconSizes) {
        const QImage icon(prefix + '/' + iconFile(size));
        EXPECT_EQ(icon.size(), QSize(size, size)) << iconFile(size).toStdString();
        EXPECT_TRUE(icon.hasAlphaChannel()) << iconFile(size).toStdString();
    }

    // The menu entry starts what was installed and shows the icon that was installed.
    const QMap<QString, QString> entry = desktopEntry(prefix + QStringLiteral("/share/applications/zephrola.desktop"));
    EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral("/bin/") + entry.value(QStringLiteral("Exec")).section(' ', 0, 0)));
    EXPECT_EQ(entry.value(QStringLiteral("Icon")), QFileInfo(iconFile(16)).completeBaseName());
    // The desktop shows that the player is starting until its window is up.
    EXPECT_EQ(entry.value(QStringLiteral("StartupNotify")), QStringLiteral("true"));
    if (installed(QStringLiteral("appstreamcli"))) {
        // Checks the description against the tree: its launchable names a desktop file that is there.
        const Ran tree = run(QStringLiteral("appstreamcli"), {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), prefix});
        EXPECT_EQ(tree.exitCode, 0) << tree.text();
    }

    expectRunsFrom(prefix);
    // The pictures travel inside the executable (compiled in as Qt resources), so the installed
    // program draws its views from a working directory with nothing beside it.
    const QString gallery = top.filePath(QStringLiteral("gallery.png"));
    const Ran drawn = run(prefix + QStringLiteral("/bin/zephrola"), {QStringLiteral("--headless"), QStringLiteral("--gallery"), gallery});
    EXPECT_EQ(drawn.exitCode, 0) << drawn.text();
    EXPECT_FALSE(QImage(gallery).isNull()) << drawn.text();

    const Ran service = run(prefix + QStringLiteral("/bin/orvane-demo-service"), {QStringLiteral("--help")});
    EXPECT_EQ(service.exitCode, 0) << service.text();
}

TEST(Install, DebianPackageHoldsTheTreeAndRunsUnpacked)
{
    if (!installed(QStringLiteral("dpkg-deb"))) GTEST_SKIP() << "dpkg-deb is not installed: no Debian package to make";
    QTemporaryDir top;
    // Stripped, as a release build's package is (and lintian asks): then compressing even a
    // debug build's binaries takes seconds, not minutes.
    const Ran packed = run(QStringLiteral(ZEPHROLA_CPACK),
                           {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), top.path(),
                            QStringLiteral("-D"), QStringLiteral("CPACK_DEBIAN_COMPRESSION_TYPE=gzip"),
                            QStringLiteral("-D"), QStringLiteral("CPACK_STRIP_FILES=ON"),
                            QStringLiteral("--config"), kBuildDir + QStringLiteral("/CPackConfig.cmake")}, 600000);
    ASSERT_EQ(packed.exitCode, 0) << packed.text();
    const QStringList debs = QDir(top.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << packed.text();
    EXPECT_TRUE(debs.first().startsWith(QStringLiteral("zephrola_" ZEPHROLA_VERSION "_"))) << debs.first().toStdString();
    const QString deb = top.filePath(debs.first());

    const Ran listed = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
    ASSERT_EQ(listed.exitCode, 0) << listed.text();
    QStringList paths;
    for (const QString& line : listed.out.split('\n', Qt::SkipEmptyParts)) paths << line.section(' ', -1);
    for (const QString& file : allInstalledFiles())
        EXPECT_TRUE(paths.contains(QStringLiteral("./usr/") + file)) << file.toStdString() << "\n" << listed.text();
    for (const QString& path : paths) EXPECT_TRUE(path.startsWith(QStringLiteral("./usr/"))) << path.toStdString();

    const Ran fields = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Package"), QStringLiteral("Version"),
                                                         QStringLiteral("Depends"), QStringLiteral("Section"),
                                                         QStringLiteral("Recommends"), QStringLiteral("Suggests")});
    ASSERT_EQ(fields.exitCode, 0) << fields.text();
    EXPECT_TRUE(fields.out.contains(QStringLiteral("Package: zephrola\n"))) << fields.text();
    EXPECT_TRUE(fields.out.contains(QStringLiteral("Version: " ZEPHROLA_VERSION "\n"))) << fields.text();
    EXPECT_TRUE(fields.out.contains(QStringLiteral("Section: sound"))) << fields.text();
    for (const QString& library : {QStringLiteral("libqt6widgets6"), QStringLiteral("libqt6network6"),
                                   QStringLiteral("libmpg123-0"), QStringLiteral("libpulse0")})
        EXPECT_TRUE(fields.out.contains(library)) << library.toStdString() << " missing from " << fields.text();
    // Titles in emoji draw as empty boxes without a font that has them; CJK fonts are large, so
    // they are only suggested.
    EXPECT_TRUE(fields.out.contains(QRegularExpression(QStringLiteral("Recommends: .*fonts-noto-color-emoji")))) << fields.text();
    EXPECT_TRUE(fields.out.contains(QStringLiteral("Suggests: fonts-noto-cjk"))) << fields.text();

    // Debian's own checks: no error and no warning (informational tags are fine).
    if (installed(QStringLiteral("lintian"))) {
        const Ran lint = run(QStringLiteral("lintian"), {QStringLiteral("--fail-on"), QStringLiteral("error,warning"),
                                                          QStringLiteral("--tag-display-limit"), QStringLiteral("0"), deb}, 600000);
        EXPECT_EQ(lint.exitCode, 0) << lint.text();
        for (const QString& line : lint.out.split('\n', Qt::SkipEmptyParts))
            EXPECT_FALSE(line.startsWith(QStringLiteral("E: ")) || line.startsWith(QStringLiteral("W: "))) << line.toStdString();
    }

    // Unpacked, never installed: the package's own tree must run as it is.
    const QString root = top.filePath(QStringLiteral("root"));
    const Ran unpacked = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.text();
    expectRunsFrom(root + QStringLiteral("/usr"));
}
