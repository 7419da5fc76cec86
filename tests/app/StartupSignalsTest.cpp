// Ctrl+C (SIGINT) and SIGTERM at every moment of a plain start of the real program: before the
// window (while a session bus keeps it waiting), during a music folder's first index pass,
// during the first request and while a song plays. Each ends with status 0 and leaves no file.
#include "MusicFolderMaker.h"
#include "PlayerProcess.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A session bus that takes the connection into its backlog and never says a word: a program
// that connects waits for the bus's time-out. Tells when someone has connected, without
// answering.
class SilentBus {
public:
    explicit SilentBus(const QString& path) : fPath(path.toStdString())
    {
        fFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        fPath.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fFd < 0 || ::bind(fFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fFd, 8) != 0) {
            if (fFd >= 0) ::close(fFd);
            fFd = -1;
        }
    }
    ~SilentBus()
    {
        if (fFd >= 0) ::close(fFd);
        ::unlink(fPath.c_str());
    }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    bool listening() const { return fFd >= 0; }
    QString address() const { return QStringLiteral("unix:path=") + QString::fromStdString(fPath); }
    bool someoneConnected() const
    {
        pollfd p{fFd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

private:
    std::string fPath;
    int fFd = -1;
};

// Small MP3 files, each its own (the index knows a file by its inode), enough that reading
// their tags takes a while.
void fillManySongs(musictest::MusicFolder& folder, int count)
{
    const std::string tone = musictest::toneMp3(0.1);
    for (int n = 0; n < count; ++n) folder.addFile(QStringLiteral("d%1/s%2.mp3").arg(n / 500).arg(n).toStdString(), tone);
}

QStringList entriesOf(const QString& directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

enum class Moment { BeforeTheWindow, FirstIndexPass, FirstRequest, SongPlays };

const char* nameOf(Moment moment)
{
    switch (moment) {
    case Moment::BeforeTheWindow: return "before the window, waiting on the session bus";
    case Moment::FirstIndexPass: return "during a music folder's first index pass";
    case Moment::FirstRequest: return "during the first request";
    case Moment::SongPlays: return "while a song plays";
    }
    return "";
}

// The made-up songs, made once for every case.
QTemporaryDir gSongCache;

} // namespace

TEST(StartupSignals, EveryMomentEndsWithStatusZeroAndNoFileLeft)
{
    musictest::MusicFolder music;
    fillManySongs(music, 8000);
    for (const Moment moment : {Moment::BeforeTheWindow, Moment::FirstIndexPass, Moment::FirstRequest, Moment::SongPlays}) {
        for (const int signalNumber : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(nameOf(moment)) + (signalNumber == SIGTERM ? ", SIGTERM" : ", SIGINT"));
            QTemporaryDir dir;
            const PlayerProcess::Home home{dir.path(), dir.filePath("tmp"), gSongCache.path()};
            const QString index = dir.filePath("data/orvane-demo-service/music-index.sqlite");
            QStringList arguments{"--audio-output", "null", "--no-notifications"};
            QProcessEnvironment environment;
            SilentBus bus(dir.filePath("bus"));
            TestHttpServer service;
            StallGate held; // after the server: lets go first
            std::function<bool()> reached;
            switch (moment) {
            case Moment::BeforeTheWindow:
                ASSERT_TRUE(bus.listening());
                environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
                reached = [&] { return bus.someoneConnected(); };
                break;
            case Moment::FirstIndexPass:
                arguments << "--music" << QString::fromStdString(music.path());
                reached = [&] { return QFileInfo::exists(index); };
                break;
            case Moment::FirstRequest:
                service.get(".*", [&](const httplib::Request&, httplib::Response&) { held.hold(); });
                arguments << "--api-host" << QStringLiteral("127.0.0.1:%1").arg(service.port());
                reached = [&] { return !service.received().empty(); };
                break;
            case Moment::SongPlays:
                reached = [&] { return !entriesOf(PlayerProcess::songDirectory(home)).filter(".mp3").isEmpty(); };
                break;
            }
            PlayerProcess player(home, arguments, environment);
            ASSERT_TRUE(player.waitFor(reached)) << player.output().toStdString();
            if (moment == Moment::SongPlays) {
                ASSERT_TRUE(player.waitForText("/event/play_started/"));
            }
            player.sendSignal(signalNumber);
            ASSERT_TRUE(player.waitForEnd(60000));
            EXPECT_EQ(player.exitCode(), 0) << player.output().toStdString();
            EXPECT_EQ(entriesOf(PlayerProcess::songDirectory(home)), QStringList()) << "no song file left";
            EXPECT_FALSE(player.output().contains("Sanitizer")) << player.output().toStdString();
            if (moment == Moment::BeforeTheWindow) {
                EXPECT_FALSE(player.output().contains("Your Current Device")) << "ended before the launch";
                EXPECT_EQ(entriesOf(home.tmp), QStringList()) << "nothing made yet";
            }
            if (moment == Moment::FirstIndexPass) {
                EXPECT_FALSE(player.output().contains("Indexed ")) << "the pass was cut short";
                EXPECT_EQ(entriesOf(QFileInfo(index).path()), QStringList{"music-index.sqlite"}) << "no open transaction";
            }
        }
    }
}
