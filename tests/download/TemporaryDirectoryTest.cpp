// The private temporary directory and the files opened in it: made private, refused when anyone
// else could reach into it, a link planted at a song's name never followed, and the start-up
// sweep that removes what a killed process left, but nothing a running instance still holds.
#include "DownloadTestSupport.h"
#include "LogCapture.h"
#include "TestHttpServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <iostream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::lstat(native(path).constData(), &st);
    return st.st_mode & 07777;
}

void writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QByteArray readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST_F(DownloadTest, ThePrivateDirectoryIsMadeForTheUserAlone)
{
    const QString expected = QStringLiteral("%1/zephrola-%2").arg(base()).arg(::geteuid());
    EXPECT_EQ(privateDir(), expected);
    EXPECT_EQ(modeOf(expected), 0700u);
    EXPECT_EQ(privateDir(), expected) << "an existing private directory is used again";
}

TEST_F(DownloadTest, ADirectoryOthersCouldReachIsRefused)
{
    const QString dir = QStringLiteral("%1/zephrola-%2").arg(base()).arg(::geteuid());
    const QString elsewhere = base() + "/elsewhere";
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    ::chmod(native(elsewhere).constData(), 0700);

    struct Case {
        const char* name;
        std::function<bool()> plant; // false: cannot be set up here
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a symbolic link", [&] { return ::symlink(native(elsewhere).constData(), native(dir).constData()) == 0; },
         "it is a symbolic link"},
        {"open to others",
         [&] { return ::mkdir(native(dir).constData(), 0700) == 0 && ::chmod(native(dir).constData(), 0755) == 0; },
         "it is open to other users"},
        {"open to the group",
         [&] { return ::mkdir(native(dir).constData(), 0700) == 0 && ::chmod(native(dir).constData(), 0770) == 0; },
         "it is open to other users"},
        {"a plain file", [&] { return QFile(dir).open(QIODevice::WriteOnly); }, "it is not a directory"},
        // Only a privileged test run can give a directory away.
        {"another user's",
         [&] {
             return ::mkdir(native(dir).constData(), 0700) == 0
                 && ::chown(native(dir).constData(), 65534, 65534) == 0;
         },
         "it belongs to another user"},
    };
    for (const Case& c : cases) {
        ::unlink(native(dir).constData());
        ::rmdir(native(dir).constData());
        if (!c.plant()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": cannot be set up without privileges\n";
            continue;
        }
        LogCapture log;
        EXPECT_TRUE(privateDir().isNull()) << c.name;
        EXPECT_EQ(log.lines(), QStringList({"Temporary directory " + dir + " refused: " + c.reason})) << c.name;
    }
}

TEST_F(DownloadTest, ADownloadWithNoSafeDirectoryFailsThroughItsErrorNotice)
{
    const QString dir = QStringLiteral("%1/zephrola-%2").arg(base()).arg(::geteuid());
    const QString elsewhere = base() + "/elsewhere";
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    ASSERT_EQ(::symlink(native(elsewhere).constData(), native(dir).constData()), 0);

    TestHttpServer server;
    server.serve("/song.mp3", std::string(100000, 's'), 200, "audio/mpeg");
    LogCapture log;
    NoticeRecorder r;
    auto download = startDownload(server.url("/song.mp3"), r);
    ASSERT_TRUE(spinUntil([&] { return r.ended(); }));
    EXPECT_EQ(r.notices, QStringList({"error (null)"}));
    EXPECT_EQ(log.count("Temporary directory " + dir + " refused: it is a symbolic link"), 1);
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(waitForThreadEnd(download));
}

TEST_F(DownloadTest, FilesAreOpenedPrivateAndNeverThroughALink)
{
    const QString dir = privateDir();
    const QString victim = base() + "/victim";
    writeText(victim, "keep me");

    const QString plain = dir + "/plain.mp3";
    writeText(plain, "older and longer content");
    ::chmod(native(plain).constData(), 0600);
    int fd = platform::openPrivateFileForWriting(plain);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_EQ(readText(plain), QByteArray("new")) << "an existing file is written over from its start";

    const QString fresh = dir + "/fresh.mp3";
    fd = platform::openPrivateFileForWriting(fresh);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(modeOf(fresh), 0600u);

    const QString link = dir + "/link.mp3";
    ASSERT_EQ(::symlink(native(victim).constData(), native(link).constData()), 0);
    errno = 0;
    EXPECT_EQ(platform::openPrivateFileForWriting(link), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(readText(victim), QByteArray("keep me"));
}

TEST_F(DownloadTest, ALinkPlantedAtTheSongsNameIsNotFollowed)
{
    const QString dir = privateDir();
    const QString victim = base() + "/victim";
    writeText(victim, "keep me");
    // Every name the answer could get in the next seconds.
    const qint64 now = qRound64((QDateTime::currentMSecsSinceEpoch() - 978307200000LL) / 1000.0);
    for (qint64 n = now - 1; n <= now + 30; ++n)
        ASSERT_EQ(::symlink(native(victim).constData(), native(QStringLiteral("%1/%2.mp3").arg(dir).arg(n)).constData()), 0);

    TestHttpServer server;
    server.serve("/song.mp3", std::string(100000, 's'), 200, "audio/mpeg");
    LogCapture log;
    NoticeRecorder r;
    auto download = startDownload(server.url("/song.mp3"), r);
    ASSERT_TRUE(spinUntil([&] { return r.ended(); }));
    EXPECT_EQ(r.notices, QStringList({"error (null)"}));
    EXPECT_EQ(log.startingWith("Could not open " + dir + "/").size(), 1);
    EXPECT_EQ(readText(victim), QByteArray("keep me"));
    EXPECT_TRUE(waitForThreadEnd(download));
}

TEST_F(DownloadTest, TheSweepRemovesOnlySongFilesThatNoRunningInstanceHolds)
{
    const QString dir = privateDir();
    const QString victim = base() + "/victim.mp3";
    writeText(victim, "keep me");
    writeText(dir + "/100.mp3", "left by a killed process");
    writeText(dir + "/-7.mp3", "left by a killed process");
    writeText(dir + "/100-2.mp3", "left by a killed process");
    writeText(dir + "/notes.txt", "not a song file");
    writeText(dir + "/song.mp3", "not a name the download gives");
    ASSERT_EQ(::symlink(native(victim).constData(), native(dir + "/200.mp3").constData()), 0);

    // A song this process is downloading, and one another running instance holds.
    TestHttpServer server;
    server.serve("/song.mp3", std::string(100000, 's'), 200, "audio/mpeg");
    NoticeRecorder r;
    auto download = startDownload(server.url("/song.mp3"), r);
    ASSERT_TRUE(spinUntil([&] { return r.ended(); }));
    ASSERT_TRUE(r.has("finish"));
    const QString ours = download->filePath();
    const QString theirs = dir + "/300.mp3";
    QProcess other;
    other.start(QStringLiteral(SONG_FILE_HOLDER), {theirs});
    ASSERT_TRUE(other.waitForReadyRead(30000)) << other.errorString().toStdString();
    ASSERT_EQ(other.readAllStandardOutput(), QByteArray("held\n"));

    LogCapture log;
    EXPECT_EQ(platform::removeAbandonedSongFiles(), 3);
    EXPECT_EQ(log.lines(), QStringList({"Removed 3 song files left behind in " + dir}));
    QStringList left = QDir(dir).entryList(QDir::Files | QDir::System);
    left.sort();
    const QStringList kept = {QFileInfo(theirs).fileName(), QFileInfo(ours).fileName(), "200.mp3", "notes.txt",
                              "song.mp3"};
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_EQ(readText(victim), QByteArray("keep me"));

    // Once the other instance is killed and our download is let go, their files are abandoned.
    other.kill();
    ASSERT_TRUE(other.waitForFinished(30000));
    ASSERT_TRUE(waitForThreadEnd(download));
    EXPECT_EQ(platform::removeAbandonedSongFiles(), 2);
    EXPECT_FALSE(QFile::exists(theirs));
    EXPECT_FALSE(QFile::exists(ours));
    EXPECT_TRUE(QFileInfo(dir + "/200.mp3").isSymLink());
    EXPECT_EQ(platform::removeAbandonedSongFiles(), 0);
}

TEST_F(DownloadTest, TheSweepsLineCountsInWords)
{
    const QString dir = privateDir();
    const struct {
        int files;
        QStringList lines;
    } cases[] = {
        {0, {}},
        {1, {"Removed 1 song file left behind in " + dir}},
        {2, {"Removed 2 song files left behind in " + dir}},
    };
    for (const auto& c : cases) {
        for (int n = 0; n < c.files; ++n) writeText(QStringLiteral("%1/%2.mp3").arg(dir).arg(500 + n), "left by a killed process");
        LogCapture log;
        EXPECT_EQ(platform::removeAbandonedSongFiles(), c.files);
        EXPECT_EQ(log.lines(), c.lines) << c.files;
    }
}

// Two instances starting a song in the same second: the one that comes second writes a file of
// its own instead of truncating the other's (which the other may be playing).
TEST_F(DownloadTest, ASongFileNameAnotherInstanceHoldsIsLeftToIt)
{
    const QString dir = privateDir();
    // Every name the answer could get in the next seconds, held by another running instance.
    const qint64 now = qRound64((QDateTime::currentMSecsSinceEpoch() - 978307200000LL) / 1000.0);
    QStringList theirs;
    for (qint64 n = now - 1; n <= now + 30; ++n) theirs << QStringLiteral("%1/%2.mp3").arg(dir).arg(n);
    QProcess other;
    other.start(QStringLiteral(SONG_FILE_HOLDER), theirs);
    ASSERT_TRUE(other.waitForReadyRead(30000)) << other.errorString().toStdString();
    ASSERT_EQ(other.readAllStandardOutput(), QByteArray("held\n"));

    TestHttpServer server;
    server.serve("/song.mp3", std::string(100000, 's'), 200, "audio/mpeg");
    NoticeRecorder r;
    auto download = startDownload(server.url("/song.mp3"), r);
    ASSERT_TRUE(spinUntil([&] { return r.ended(); }));
    ASSERT_TRUE(r.has("finish"));
    const QString ours = download->filePath();
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(dir) + "/-?[0-9]+-2\\.mp3$").match(ours).hasMatch())
        << ours.toStdString();
    EXPECT_EQ(QFileInfo(ours).size(), 100000);
    for (const QString& path : theirs) EXPECT_EQ(readText(path), QByteArray("held")) << path.toStdString();

    // Each instance's files stay its own: ours is not swept while we hold it, theirs not either.
    EXPECT_EQ(platform::removeAbandonedSongFiles(), 0);
    other.kill();
    ASSERT_TRUE(other.waitForFinished(30000));
    ASSERT_TRUE(waitForThreadEnd(download));
    EXPECT_EQ(platform::removeAbandonedSongFiles(), theirs.size() + 1);
}
