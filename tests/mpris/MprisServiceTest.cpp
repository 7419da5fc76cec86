// The MPRIS object on its own, with controls that record what they are asked: the names it
// claims, both interfaces' properties and their D-Bus types, the requests, the announcements of
// changes and the track's picture file.
#include "LogCapture.h"
#include "MprisClient.h"
#include "MprisService.h"
#include "PrivateSessionBus.h"
#include "SpinUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using platform::MprisModel;
using platform::MprisPlaybackStatus;
using platform::MprisService;
using platform::MprisTrack;

namespace {

const QString kName = QStringLiteral("org.mpris.MediaPlayer2.zephrola");

QImage solidImage(QColor color)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

MprisTrack track(qint64 id, const QImage& art = {})
{
    MprisTrack t;
    t.id = id;
    t.title = QStringLiteral("Song %1").arg(id);
    t.artist = QStringLiteral("Artist");
    t.album = QStringLiteral("Album");
    t.lengthUs = 185 * 1000000LL;
    t.art = art;
    return t;
}

QString localFile(const QVariant& url)
{
    return QUrl(url.toString()).toLocalFile();
}

class MprisServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_SESSION_BUS();
        // The track's picture goes to "$TMPDIR/zephrola-<uid>": a directory of this test's own.
        fOldTmpDir = qgetenv("TMPDIR");
        qputenv("TMPDIR", fTemporaryDir.path().toLocal8Bit());
    }
    void TearDown() override
    {
        fService.reset();
        if (fOldTmpDir.isNull()) qunsetenv("TMPDIR");
        else qputenv("TMPDIR", fOldTmpDir);
    }

    MprisService& service()
    {
        if (!fService) {
            platform::MprisControls c;
            for (auto [control, name] : {std::pair{&c.quit, "quit"}, {&c.raise, "raise"}, {&c.playPause, "playPause"},
                                         {&c.play, "play"}, {&c.pause, "pause"}, {&c.next, "next"}})
                *control = [this, request = QString::fromLatin1(name)] { fRequests << request; };
            c.positionUs = [] { return qint64(3000000); };
            c.volume = [this] { return fVolume; };
            c.setVolume = [this](double v) { fVolume = v; };
            fService = std::make_unique<MprisService>(QStringLiteral("Zephrola"), QStringLiteral("zephrola"), c);
        }
        return *fService;
    }

    QTemporaryDir fTemporaryDir;
    QByteArray fOldTmpDir;
    std::unique_ptr<MprisService> fService;
    QStringList fRequests;
    double fVolume = 0.5;
};

} // namespace

TEST_F(MprisServiceTest, ClaimsItsNameAndAnswersEveryFixedProperty)
{
    LogCapture log;
    ASSERT_TRUE(service().registerOnSessionBus());
    EXPECT_EQ(service().busName(), kName);
    EXPECT_EQ(log.count(QStringLiteral("MPRIS on the session bus as ") + kName), 1);
    MprisClient client;

    struct Case {
        QString interface;
        const char* name;
        QVariant expected;
        int type;
    };
    const QString root = MprisClient::kRoot;
    const QString player = MprisClient::kPlayer;
    const Case cases[] = {
        {root, "Identity", QStringLiteral("Zephrola"), QMetaType::QString},
        {root, "DesktopEntry", QStringLiteral("zephrola"), QMetaType::QString},
        {root, "CanQuit", true, QMetaType::Bool},
        {root, "CanRaise", true, QMetaType::Bool},
        {root, "HasTrackList", false, QMetaType::Bool},
        {root, "SupportedUriSchemes", QStringList(), QMetaType::QStringList},
        {root, "SupportedMimeTypes", QStringList(), QMetaType::QStringList},
        {player, "PlaybackStatus", QStringLiteral("Stopped"), QMetaType::QString},
        {player, "Metadata", QVariantMap(), QMetaType::QVariantMap},
        {player, "Position", qlonglong(3000000), QMetaType::LongLong},
        {player, "Volume", 0.5, QMetaType::Double},
        {player, "Rate", 1.0, QMetaType::Double},
        {player, "MinimumRate", 1.0, QMetaType::Double},
        {player, "MaximumRate", 1.0, QMetaType::Double},
        {player, "CanControl", true, QMetaType::Bool},
        {player, "CanGoNext", false, QMetaType::Bool},
        {player, "CanGoPrevious", false, QMetaType::Bool},
        {player, "CanPlay", false, QMetaType::Bool},
        {player, "CanPause", false, QMetaType::Bool},
        {player, "CanSeek", false, QMetaType::Bool},
    };
    for (const Case& c : cases) {
        const std::optional<QVariant> value = client.property(c.interface, QString::fromLatin1(c.name));
        ASSERT_TRUE(value) << c.name;
        EXPECT_EQ(value->typeId(), c.type) << c.name << " is " << value->typeName();
        EXPECT_EQ(*value, c.expected) << c.name;
    }
    // The order is the service's: neither is offered.
    EXPECT_FALSE(client.property(player, QStringLiteral("LoopStatus")));
    EXPECT_FALSE(client.property(player, QStringLiteral("Shuffle")));
}

TEST_F(MprisServiceTest, HandsEachRequestToItsControlAndIgnoresWhatThePlayerCannotDo)
{
    ASSERT_TRUE(service().registerOnSessionBus());
    MprisClient client;
    const struct {
        QString interface;
        const char* method;
        QVariantList arguments;
        QStringList expected;
    } cases[] = {
        {MprisClient::kRoot, "Quit", {}, {"quit"}},
        {MprisClient::kRoot, "Raise", {}, {"raise"}},
        {MprisClient::kPlayer, "PlayPause", {}, {"playPause"}},
        {MprisClient::kPlayer, "Play", {}, {"play"}},
        {MprisClient::kPlayer, "Pause", {}, {"pause"}},
        {MprisClient::kPlayer, "Next", {}, {"next"}},
        {MprisClient::kPlayer, "Previous", {}, {}},
        {MprisClient::kPlayer, "Stop", {}, {"pause"}},
        {MprisClient::kPlayer, "Seek", {qlonglong(5000000)}, {}},
        {MprisClient::kPlayer, "SetPosition",
         {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/zephrola/track/1"))), qlonglong(0)}, {}},
        {MprisClient::kPlayer, "OpenUri", {QStringLiteral("file:///etc/passwd")}, {}},
    };
    for (const auto& c : cases) {
        fRequests.clear();
        EXPECT_TRUE(client.call(c.interface, QString::fromLatin1(c.method), c.arguments)) << c.method;
        EXPECT_EQ(fRequests, c.expected) << c.method;
    }

    // A rate of 0 is a pause; no other rate is taken.
    fRequests.clear();
    EXPECT_TRUE(client.setProperty(MprisClient::kPlayer, QStringLiteral("Rate"), 2.0));
    EXPECT_TRUE(client.setProperty(MprisClient::kPlayer, QStringLiteral("Rate"), 0.0));
    EXPECT_EQ(fRequests, QStringList{"pause"});
    EXPECT_EQ(client.property(MprisClient::kPlayer, QStringLiteral("Rate")), QVariant(1.0));
}

TEST_F(MprisServiceTest, DescribesTheTrackWithTheTypesClientsExpect)
{
    ASSERT_TRUE(service().registerOnSessionBus());
    MprisClient client;
    const QImage art = solidImage(Qt::red);
    MprisModel model;
    model.track = track(42, art);
    service().update(model);

    const QVariantMap m = client.metadata();
    ASSERT_EQ(m.value("mpris:trackid").typeId(), qMetaTypeId<QDBusObjectPath>());
    EXPECT_EQ(m.value("mpris:trackid").value<QDBusObjectPath>().path(), QStringLiteral("/zephrola/track/42"));
    EXPECT_EQ(m.value("xesam:title"), QStringLiteral("Song 42"));
    EXPECT_EQ(m.value("xesam:artist").typeId(), QMetaType::QStringList);
    EXPECT_EQ(m.value("xesam:artist").toStringList(), QStringList{"Artist"});
    EXPECT_EQ(m.value("xesam:album"), QStringLiteral("Album"));
    EXPECT_EQ(m.value("mpris:length").typeId(), QMetaType::LongLong);
    EXPECT_EQ(m.value("mpris:length").toLongLong(), 185 * 1000000LL);
    EXPECT_TRUE(m.value("mpris:artUrl").toString().startsWith("file:///"));
    const QString firstArt = localFile(m.value("mpris:artUrl"));
    EXPECT_EQ(QImage(firstArt).convertToFormat(QImage::Format_ARGB32), art);
    EXPECT_EQ(QFileInfo(firstArt).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0) << "the file is private";

    // A negative id still makes a valid path; a new picture gets a new file and the old goes.
    model.track = track(-7, solidImage(Qt::blue));
    service().update(model);
    const QVariantMap second = client.metadata();
    EXPECT_EQ(second.value("mpris:trackid").value<QDBusObjectPath>().path(), QStringLiteral("/zephrola/track/m7"));
    const QString secondArt = localFile(second.value("mpris:artUrl"));
    EXPECT_NE(secondArt, firstArt);
    EXPECT_TRUE(QFileInfo::exists(secondArt));
    EXPECT_FALSE(QFileInfo::exists(firstArt));

    // The same picture again is not written again.
    service().update(model);
    EXPECT_EQ(service().artPath(), secondArt);

    // Nothing shown: no metadata, no file.
    service().update(MprisModel{});
    EXPECT_EQ(client.metadata(), QVariantMap());
    EXPECT_FALSE(QFileInfo::exists(secondArt));

    // Leaving the bus takes the picture and the name with it.
    model.track = track(43, solidImage(Qt::green));
    service().update(model);
    const QString third = service().artPath();
    ASSERT_TRUE(QFileInfo::exists(third));
    service().unregister();
    EXPECT_FALSE(QFileInfo::exists(third));
    EXPECT_FALSE(client.connection().interface()->isServiceRegistered(kName).value());
}

TEST_F(MprisServiceTest, AnnouncesWhatChangedOncePerChange)
{
    ASSERT_TRUE(service().registerOnSessionBus());
    MprisClient client;
    MprisModel model;
    model.track = track(1);
    model.status = MprisPlaybackStatus::Playing;
    model.canGoNext = model.canPlay = model.canPause = true;
    service().update(model);
    ASSERT_TRUE(client.waitForChange(0, QStringLiteral("Metadata")));
    ASSERT_EQ(client.changes().size(), 1);
    EXPECT_EQ(client.changes()[0].keys(), (QStringList{"CanGoNext", "CanPause", "CanPlay", "Metadata", "PlaybackStatus"}));
    EXPECT_EQ(client.changes()[0].value("PlaybackStatus"), QStringLiteral("Playing"));
    EXPECT_EQ(client.changes()[0].value("Metadata").toMap().value("xesam:title"), QStringLiteral("Song 1"));

    // Signals keep their order: an update that changes nothing sends nothing before the next.
    const struct {
        std::function<void(MprisModel&)> change;
        QVariantMap announced;
    } steps[] = {
        {[](MprisModel&) {}, {}},
        {[](MprisModel& m) { m.status = MprisPlaybackStatus::Paused; }, {{"PlaybackStatus", QStringLiteral("Paused")}}},
        {[](MprisModel& m) { m.canGoNext = false; }, {{"CanGoNext", false}}},
        {[](MprisModel& m) { m.status = MprisPlaybackStatus::Stopped; m.canPause = false; },
         {{"CanPause", false}, {"PlaybackStatus", QStringLiteral("Stopped")}}},
    };
    for (const auto& step : steps) {
        client.clearChanges();
        step.change(model);
        service().update(model);
        model.track->title = QStringLiteral("marker %1").arg(model.track->id++);
        service().update(model); // Metadata only, after whatever the step sent
        ASSERT_TRUE(client.waitForChange(0, QStringLiteral("Metadata")));
        ASSERT_EQ(client.changes().size(), step.announced.isEmpty() ? 1 : 2);
        if (!step.announced.isEmpty()) {
            EXPECT_EQ(client.changes()[0], step.announced);
        }
        EXPECT_EQ(client.changes().last().keys(), QStringList{"Metadata"});
    }
}

TEST_F(MprisServiceTest, VolumeIsSetWithinRangeAndAnnounced)
{
    ASSERT_TRUE(service().registerOnSessionBus());
    MprisClient client;
    const struct {
        QVariant set;
        double volume;
    } cases[] = {{0.25, 0.25}, {7.0, 1.0}, {-1.0, 0.0}, {std::nan(""), 0.0}, {0.75, 0.75}};
    for (const auto& c : cases) {
        client.clearChanges();
        EXPECT_TRUE(client.setProperty(MprisClient::kPlayer, QStringLiteral("Volume"), c.set)) << c.set.toDouble();
        EXPECT_EQ(fVolume, c.volume) << c.set.toDouble();
        EXPECT_EQ(client.property(MprisClient::kPlayer, QStringLiteral("Volume")), QVariant(c.volume));
    }
    ASSERT_TRUE(client.waitForChange(0, QStringLiteral("Volume"), [](const QVariant& v) { return v.toDouble() == 0.75; }));

    // A change made elsewhere is announced; hearing the same volume again is not.
    client.clearChanges();
    service().volumeChanged();
    fVolume = 0.5;
    service().volumeChanged();
    ASSERT_TRUE(client.waitForChange(0, QStringLiteral("Volume")));
    EXPECT_EQ(client.changes(), (QList<QVariantMap>{{{"Volume", 0.5}}}));
}

TEST_F(MprisServiceTest, TakesTheInstanceNameWhileAnotherPlayerHoldsTheName)
{
    MprisClient other(QStringLiteral("org.mpris.MediaPlayer2.zephrola"));
    ASSERT_TRUE(other.connection().registerService(kName));
    LogCapture log;
    ASSERT_TRUE(service().registerOnSessionBus());
    const QString instance = QStringLiteral("org.mpris.MediaPlayer2.zephrola.instance%1").arg(QCoreApplication::applicationPid());
    EXPECT_EQ(service().busName(), instance);
    EXPECT_EQ(log.count(QStringLiteral("MPRIS on the session bus as ") + instance), 1);
    MprisClient client(instance);
    EXPECT_EQ(client.property(MprisClient::kRoot, QStringLiteral("Identity")), QVariant(QStringLiteral("Zephrola")));
    EXPECT_TRUE(other.connection().unregisterService(kName));
}

TEST_F(MprisServiceTest, RemovesThePicturesOfInstancesNoLongerRunning)
{
    // A process that has surely ended: our own child, reaped.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const QString directory = QDir(fTemporaryDir.path()).filePath(QStringLiteral("zephrola-%1").arg(::geteuid()));
    ASSERT_TRUE(QDir().mkpath(directory));
    QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto leave = [&](const QString& name) {
        QFile file(QDir(directory).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    };
    const QString killed = leave(QStringLiteral("mpris-art-%1-3.png").arg(gone));
    const QString running = leave(QStringLiteral("mpris-art-%1-1.png").arg(::getppid()));
    const QString other = leave(QStringLiteral("%1.png").arg(gone));

    ASSERT_TRUE(service().registerOnSessionBus());
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_TRUE(QFileInfo::exists(running)) << "another instance's picture";
    EXPECT_TRUE(QFileInfo::exists(other)) << "not a picture of ours";
}
