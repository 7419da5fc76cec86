// The desktop's media controls on a whole session: the bridge on the real playback screen
// against the substitute service, seen and driven from another connection to the private bus
// (and by playerctl where it is installed) as a desktop would.
#include "MprisBridge.h"
#include "MprisClient.h"
#include "MprisService.h"
#include "PrivateSessionBus.h"
#include "SessionFixture.h"
#include "SpinUntil.h"
#include "SystemVolume.h"
#include "VolumeSlider.h"

#include <QDBusObjectPath>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

constexpr qint64 kMicroseconds = 1000000;

std::vector<std::string> eventNamesFor(const SessionFixture& s, int songId)
{
    std::vector<std::string> names;
    for (const auto& r : s.reports())
        if (r.kind == "event" && r.songId == songId) names.push_back(r.name);
    return names;
}

// playerctl's standard output for `arguments`, trimmed; none when it failed. The event loop
// keeps turning meanwhile, so the service in this process can answer it.
std::optional<QString> playerctl(const QStringList& arguments)
{
#ifdef ZEPHROLA_PLAYERCTL
    QProcess process;
    process.start(QStringLiteral(ZEPHROLA_PLAYERCTL), QStringList{QStringLiteral("--player=zephrola")} + arguments);
    if (!spinUntil([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
#else
    return std::nullopt;
#endif
}

// The Exec line of each action of the menu entry, by the action's key.
std::map<QString, QString> desktopActions()
{
    QFile file(QStringLiteral(ZEPHROLA_SOURCE_DIR "/packaging/zephrola.desktop"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    std::map<QString, QString> actions;
    QString action;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith(QStringLiteral("[Desktop Action ")))
            action = line.mid(16).chopped(1);
        else if (line.startsWith('['))
            action.clear();
        else if (!action.isEmpty() && line.startsWith(QStringLiteral("Exec=")))
            actions[action] = line.mid(5);
    }
    return actions;
}

// Runs a menu entry's Exec line (ours have no quoting) to its end, the event loop turning
// meanwhile; true when it ended with status 0.
bool runExecLine(const QString& exec)
{
    QStringList words = exec.split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return false;
    QProcess process;
    process.start(words.takeFirst(), words);
    if (!spinUntil([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class MprisSession : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PRIVATE_SESSION_BUS(); }

    // The screen's session on the bus, once its first song plays.
    void startListening(SessionFixture& s, MprisBridge& bridge)
    {
        ASSERT_TRUE(bridge.registerOnSessionBus());
        s.start();
        ASSERT_TRUE(s.waitUntilListening());
    }

    static bool isPlayingSong(SessionFixture& s, const ASongPtr& notThis)
    {
        return s.screen()->currentSong() != notThis && s.screen()->okToSkip();
    }
};

} // namespace

TEST_F(MprisSession, ShowsTheSongThatPlaysAndNextSkipsItLikeTheSkipButton)
{
    SessionFixture s;
    MprisBridge bridge(s.screen(), *s.delegate());
    MprisClient client;
    startListening(s, bridge);
    const ASongPtr song = s.screen()->currentSong();
    const QString songPath = QStringLiteral("/zephrola/track/%1").arg(song->songId());
    ASSERT_TRUE(client.waitForChange(0, QStringLiteral("PlaybackStatus"), [](const QVariant& v) { return v == "Playing"; }));

    const QVariantMap m = client.metadata();
    EXPECT_EQ(m.value("mpris:trackid").value<QDBusObjectPath>().path(), songPath);
    EXPECT_EQ(m.value("xesam:title").toString(), song->songName());
    EXPECT_EQ(m.value("xesam:artist").toStringList(), QStringList{song->artistName()});
    EXPECT_EQ(m.value("xesam:album").toString(), song->albumName());
    EXPECT_EQ(m.value("mpris:length").toLongLong(), song->duration() * kMicroseconds);
    const QString art = QUrl(m.value("mpris:artUrl").toString()).toLocalFile();
    EXPECT_EQ(QImage(art).convertToFormat(QImage::Format_ARGB32),
              s.screen()->currentArtwork().convertToFormat(QImage::Format_ARGB32)) << "the art shown";
    EXPECT_EQ(client.playbackStatus(), QStringLiteral("Playing"));
    EXPECT_EQ(client.property(MprisClient::kPlayer, QStringLiteral("CanGoNext")), QVariant(true));
    EXPECT_EQ(client.property(MprisClient::kPlayer, QStringLiteral("CanPause")), QVariant(true));
    // The position is the time played in microseconds, finer than the whole seconds on screen.
    qint64 position = 0;
    ASSERT_TRUE(spinUntil([&] {
        position = client.property(MprisClient::kPlayer, QStringLiteral("Position")).value_or(0).toLongLong();
        return position >= kMicroseconds && position % kMicroseconds != 0;
    }, 10000)) << "the position follows the play time, last " << position;
    EXPECT_LE(position, song->duration() * kMicroseconds);
    EXPECT_NEAR(double(position) / kMicroseconds, song->currentPlayTime(), 1.0);

    // Announced on the way: the song's metadata before it played, then the start.
    qsizetype metadataAt = -1, playingAt = -1;
    for (qsizetype i = 0; i < client.changes().size(); ++i) {
        const QVariantMap& change = client.changes()[i];
        if (metadataAt < 0 && change.value("Metadata").toMap().value("xesam:title") == song->songName()) metadataAt = i;
        if (change.value("PlaybackStatus") == "Playing") playingAt = i;
    }
    EXPECT_GE(metadataAt, 0);
    EXPECT_GT(playingAt, metadataAt);

    // Next skips; a second Next while the skip button is disabled is answered and ignored (the
    // next song is a service request away, a second at least).
    const int nextRequests = s.countLines("Getting next song for playlist: ");
    const qsizetype before = client.changes().size();
    ASSERT_TRUE(client.call(MprisClient::kPlayer, QStringLiteral("Next")));
    EXPECT_FALSE(s.screen()->canSkip());
    EXPECT_EQ(client.property(MprisClient::kPlayer, QStringLiteral("CanGoNext")), QVariant(false));
    ASSERT_TRUE(client.call(MprisClient::kPlayer, QStringLiteral("Next")));

    // Stopped while the next is prepared, then its metadata; the first picture's file is gone.
    ASSERT_TRUE(client.waitForChange(before, QStringLiteral("PlaybackStatus"), [](const QVariant& v) { return v == "Stopped"; }));
    ASSERT_TRUE(client.waitForChange(before, QStringLiteral("Metadata"), [&](const QVariant& v) {
        return v.toMap().value("mpris:trackid").value<QDBusObjectPath>().path() != songPath;
    }));
    ASSERT_TRUE(s.waitFor([&] { return isPlayingSong(s, song); }));
    EXPECT_EQ(s.countLines("Getting next song for playlist: "), nextRequests + 1) << "one skip, not two";
    EXPECT_EQ(eventNamesFor(s, song->songId()), (std::vector<std::string>{"play_started"}));
    EXPECT_EQ(client.metadata().value("xesam:title").toString(), s.screen()->currentSong()->songName());
    EXPECT_FALSE(QFileInfo::exists(art));
    EXPECT_TRUE(QFileInfo::exists(bridge.service().artPath()));
}

TEST_F(MprisSession, ControlsActLikeTheScreensOwnAndQuitEndsTheProgram)
{
    SessionFixture s;
    std::optional<int> exitStatus;
    s.delegate()->setExit([&](int status) { exitStatus = status; });
    MprisBridge bridge(s.screen(), *s.delegate());
    MprisClient client;
    startListening(s, bridge);

    // Pause/play as the pause button: each step, then whether the screen is paused.
    const struct {
        const char* method;
        bool paused;
    } steps[] = {{"Pause", true}, {"Pause", true}, {"Play", false}, {"Play", false}, {"PlayPause", true}, {"PlayPause", false},
                 {"Stop", true}, {"Stop", true}, {"Play", false}};
    for (const auto& step : steps) {
        ASSERT_TRUE(client.call(MprisClient::kPlayer, QString::fromLatin1(step.method))) << step.method;
        EXPECT_EQ(s.screen()->paused(), step.paused) << step.method;
        EXPECT_EQ(client.playbackStatus(), step.paused ? QStringLiteral("Paused") : QStringLiteral("Playing")) << step.method;
    }
    // Announced in order: each change once, none for a request that did not apply.
    const auto announced = [&] {
        QStringList statuses;
        for (const QVariantMap& change : client.changes())
            if (change.contains("PlaybackStatus")) statuses << change.value("PlaybackStatus").toString();
        return statuses;
    };
    const QStringList expected{"Playing", "Paused", "Playing", "Paused", "Playing", "Paused", "Playing"};
    EXPECT_TRUE(spinUntil([&] { return announced() == expected; }, 5000)) << announced().join(' ').toStdString();

    // The volume is the slider's (the player's own here: the test has no sound server).
    platform::SystemVolume& system = platform::SystemVolume::sharedInstance();
    const float volumeBefore = system.volume();
    auto* slider = s.window()->findChild<platform::VolumeSlider*>();
    ASSERT_TRUE(slider);
    EXPECT_EQ(client.property(MprisClient::kPlayer, QStringLiteral("Volume")), QVariant(double(volumeBefore)));
    ASSERT_TRUE(client.setProperty(MprisClient::kPlayer, QStringLiteral("Volume"), 0.25));
    EXPECT_EQ(system.volume(), 0.25f);
    EXPECT_EQ(slider->volume(), 0.25f) << "the slider follows";
    EXPECT_TRUE(client.waitForChange(0, QStringLiteral("Volume"), [](const QVariant& v) { return v.toDouble() == 0.25; }));
    system.setVolume(volumeBefore);

    s.window()->showMinimized();
    ASSERT_TRUE(client.call(MprisClient::kRoot, QStringLiteral("Raise")));
    EXPECT_TRUE(s.window()->isVisible());
    EXPECT_FALSE(s.window()->isMinimized());

    ASSERT_TRUE(client.call(MprisClient::kRoot, QStringLiteral("Quit"))) << "the reply leaves before the program ends";
    ASSERT_TRUE(s.waitFor([&] { return exitStatus.has_value(); }, 20000));
    EXPECT_EQ(*exitStatus, 0);
    EXPECT_TRUE(s.temporaryFiles().isEmpty()) << "the session was stopped and its file deleted";
}

TEST_F(MprisSession, PlayerctlSeesTheSongAndDrivesIt)
{
    if (!playerctl({QStringLiteral("--version")})) GTEST_SKIP() << "playerctl is not installed (scripts/deps installs it)";
    SessionFixture s;
    MprisBridge bridge(s.screen(), *s.delegate());
    startListening(s, bridge);
    const ASongPtr song = s.screen()->currentSong();

    EXPECT_EQ(playerctl({"metadata", "--format", "{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{status}}"}),
              QStringLiteral("%1|%2|%3|Playing").arg(song->songName(), song->artistName(), song->albumName()));
    ASSERT_TRUE(playerctl({"play-pause"}));
    EXPECT_TRUE(s.screen()->paused());
    EXPECT_EQ(playerctl({"status"}), QStringLiteral("Paused"));
    ASSERT_TRUE(playerctl({"play-pause"}));
    EXPECT_FALSE(s.screen()->paused());

    ASSERT_TRUE(playerctl({"next"}));
    ASSERT_TRUE(s.waitFor([&] { return isPlayingSong(s, song); }));
    EXPECT_EQ(eventNamesFor(s, song->songId()), (std::vector<std::string>{"play_started"}));
    EXPECT_EQ(playerctl({"metadata", "xesam:title"}), s.screen()->currentSong()->songName());
}

TEST_F(MprisSession, TheMenuEntrysActionsReachTheRunningPlayer)
{
    const std::map<QString, QString> actions = desktopActions();
    ASSERT_EQ(actions.size(), 2u);
    SessionFixture s;
    MprisBridge bridge(s.screen(), *s.delegate());
    startListening(s, bridge);
    const ASongPtr song = s.screen()->currentSong();

    ASSERT_TRUE(runExecLine(actions.at(QStringLiteral("PlayPause"))));
    EXPECT_TRUE(s.waitFor([&] { return s.screen()->paused(); }));
    ASSERT_TRUE(runExecLine(actions.at(QStringLiteral("PlayPause"))));
    EXPECT_TRUE(s.waitFor([&] { return !s.screen()->paused(); }));

    ASSERT_TRUE(runExecLine(actions.at(QStringLiteral("Next"))));
    ASSERT_TRUE(s.waitFor([&] { return isPlayingSong(s, song); }));
    EXPECT_EQ(eventNamesFor(s, song->songId()), (std::vector<std::string>{"play_started"}));
}
