// Desktop notifications on a private session bus with the test's own server: one notice per
// song, each replacing the last; a server that is slow to answer never holds the music up and
// gets only the newest notice; no server means one log line and nothing more.
#include "DesktopNotifications.h"
#include "LogCapture.h"
#include "NotificationServer.h"
#include "NowPlayingNotifier.h"
#include "PrivateSessionBus.h"
#include "SessionFixture.h"
#include "SpinUntil.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

int rankOf(const SessionFixture& s, const ASongPtr& song)
{
    for (const ASongPtr& entry : *s.screen()->songs())
        if (entry->isEqual(song)) return entry->weight();
    return -1;
}

} // namespace

TEST(DesktopNotifications, EachNewSongIsAnnouncedInPlaceOfTheLastOne)
{
    REQUIRE_PRIVATE_SESSION_BUS();
    NotificationServer server;
    ASSERT_TRUE(server.start());
    SessionFixture s;
    NowPlayingNotifier notifier(s.screen());
    s.start();

    QList<ASongPtr> songs;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(s.waitUntilListening());
        songs << s.screen()->currentSong();
        ASSERT_TRUE(s.waitFor([&] { return server.notices().size() == i + 1 && server.notices().last().id != 0; }, 10000))
            << "song " << i;
        // Pausing and resuming is no new song.
        s.screen()->pauseOrPlay();
        s.screen()->pauseOrPlay();
        if (i < 2) s.screen()->skip();
    }
    ASSERT_EQ(server.notices().size(), 3);

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ReceivedNotice& n = server.notices()[i];
        EXPECT_EQ(n.appName, QStringLiteral("Zephrola"));
        EXPECT_EQ(n.appIcon, QStringLiteral("zephrola"));
        EXPECT_EQ(n.replacesId, i == 0 ? 0u : server.notices()[i - 1].id);
        EXPECT_EQ(n.summary, songs[i]->songName());
        EXPECT_EQ(n.body, QStringLiteral("%1\n#%2 in %3")
                              .arg(songs[i]->artistName().toHtmlEscaped())
                              .arg(rankOf(s, songs[i]))
                              .arg(s.screen()->playlist()->name().toHtmlEscaped()));
        EXPECT_EQ(n.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("zephrola"));
        EXPECT_EQ(n.expireTimeout, -1);
        ASSERT_FALSE(n.image.isNull()) << "the album art goes with it";
        EXPECT_LE(qMax(n.image.width(), n.image.height()), platform::DesktopNotifications::kMaxImageSide);
    }
    // The picture is the song's art, scaled: its middle is the art's middle.
    const QImage art = s.screen()->currentArtwork().convertToFormat(QImage::Format_RGBA8888);
    const QImage sent = server.notices().last().image;
    const QRgb a = art.pixel(art.width() / 2, art.height() / 2);
    const QRgb b = sent.pixel(sent.width() / 2, sent.height() / 2);
    EXPECT_LE(qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b)), 60);
}

TEST(DesktopNotifications, WhileTheServerIsSlowOnlyTheNewestNoticeWaits)
{
    REQUIRE_PRIVATE_SESSION_BUS();
    NotificationServer server;
    ASSERT_TRUE(server.start());
    server.setHolding(true);
    platform::DesktopNotifications notifications(QStringLiteral("Zephrola"), QStringLiteral("zephrola"), QStringLiteral("zephrola"));
    QSignalSpy shown(&notifications, &platform::DesktopNotifications::shown);

    // A markup character is sent escaped: servers that read markup show it as written.
    for (const char* title : {"first", "second", "third & last"})
        notifications.show({QString::fromLatin1(title), QStringLiteral("<b>body</b>"), {}});
    ASSERT_TRUE(spinUntil([&] { return server.notices().size() == 1; }, 5000)) << "show() returned before any answer";

    // Once the first is answered, the newest goes out, and only it.
    server.setHolding(false);
    ASSERT_TRUE(spinUntil([&] { return shown.size() == 2; }, 5000));
    ASSERT_EQ(server.notices().size(), 2);
    EXPECT_EQ(server.notices()[0].summary, QStringLiteral("first"));
    EXPECT_EQ(server.notices()[1].summary, QStringLiteral("third & last"));
    EXPECT_EQ(server.notices()[1].body, QStringLiteral("&lt;b&gt;body&lt;/b&gt;"));
    EXPECT_EQ(server.notices()[1].replacesId, server.notices()[0].id);
    EXPECT_EQ(notifications.currentId(), server.notices()[1].id);
    EXPECT_TRUE(server.notices()[1].image.isNull());
    EXPECT_FALSE(server.notices()[1].hints.contains(QStringLiteral("image-data")));
}

TEST(DesktopNotifications, WithoutAServerOneLineSaysSoAndTheMusicPlaysOn)
{
    REQUIRE_PRIVATE_SESSION_BUS();
    SessionFixture s;
    NowPlayingNotifier notifier(s.screen());
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    ASSERT_TRUE(s.waitFor([&] { return notifier.notifications().isOff(); }, 10000));
    s.screen()->skip();
    ASSERT_TRUE(s.waitUntilListening());
    EXPECT_EQ(s.log().startingWith(QStringLiteral("Desktop notifications")),
              QStringList{QStringLiteral("Desktop notifications are off: no notification server")});
}
