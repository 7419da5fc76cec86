// The request manager on good answers: each request's start line, the answer handed back at the
// end of the first one-second step, and the caller's event loop kept running meanwhile.
#include "AOrvaneWebServicesThreadManager.h"
#include "LogCapture.h"
#include "RequestManagerLog.h"
#include "RunLoop.h"
#include "SeamlessListening.h"
#include "ServiceAnswers.h"
#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <type_traits>

namespace {

} // namespace

static_assert(!std::is_default_constructible_v<AOrvaneWebServicesThreadManager>);
static_assert(!std::is_copy_constructible_v<AOrvaneWebServicesThreadManager>);
static_assert(!std::is_copy_assignable_v<AOrvaneWebServicesThreadManager>);

TEST(RequestManager, GoodAtTheFirstTryReturnsAfterOneStep)
{
    TestHttpServer server;
    server.serve("/iphone/playlists/zephrola", docs::kChartList);
    const QString url = qs(server.url("/iphone/playlists/zephrola"));
    LogCapture log;

    // The caller's loop keeps running while it waits: a timer and a call queued from another
    // thread are both handled before the answer comes back.
    bool timerFired = false;
    bool queuedCallRan = false;
    QTimer::singleShot(300, [&] { timerFired = true; });
    std::thread other([&] { platform::performOnMainThread([&] { queuedCallRan = true; }); });
    other.join();

    QElapsedTimer clock;
    clock.start();
    const QList<APlaylistPtr> charts = manager().getPlaylist(url);
    const qint64 elapsed = clock.elapsed();

    ASSERT_EQ(charts.size(), 3);
    EXPECT_EQ(charts[0]->name(), QStringLiteral("2008 Top Songs"));
    EXPECT_EQ(manager().lastErrorCode(), 0u);
    EXPECT_EQ(requestLines(log), QStringList{QStringLiteral("Getting list of playlists: ") + url});
    EXPECT_EQ(server.receivedCount("/iphone/playlists/zephrola"), 1u);
    EXPECT_TRUE(timerFired);
    EXPECT_TRUE(queuedCallRan);
    // The whole first step is waited out, and the answer is taken at its end, not a step later.
    EXPECT_GE(elapsed, 990);
    EXPECT_LT(elapsed, 1900);
}

TEST(RequestManager, EveryRequestRunsItsRoutine)
{
    TestHttpServer server;
    server.serve("/songs", docs::kSongList);
    server.serve("/play", docs::kPlayDocument);
    server.serve("/art.png", docs::png(8, 8), 200, "image/png");
    server.serve("/settings", docs::kSettings);
    const QString songsUrl = qs(server.url("/songs"));
    const QString playUrl = qs(server.url("/play"));
    const QString artUrl = qs(server.url("/art.png"));
    const QString settingsUrl = qs(server.url("/settings"));
    LogCapture log;

    EXPECT_EQ(manager().getPlaylistSongs(songsUrl).size(), 2);
    const ASongPtr song = manager().getNextPlaysong(playUrl);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->songName(), QStringLiteral("First"));
    EXPECT_EQ(manager().getAlbumArt(artUrl).size(), QSize(8, 8));
    EXPECT_EQ(manager().getAppSettings(settingsUrl).size(), 2);
    EXPECT_EQ(manager().lastErrorCode(), 0u);

    const QStringList expected = {
        QStringLiteral("Getting list of songs for playlist: ") + songsUrl,
        QStringLiteral("Getting next song for playlist: ") + playUrl,
        QStringLiteral("Getting album art for song: ") + artUrl,
        QStringLiteral("Getting list of settings: ") + settingsUrl,
    };
    EXPECT_EQ(requestLines(log), expected);
}

// With seamless listening each answer is taken the moment it is there, not at the end of a
// one-second step, and the caller's loop still runs meanwhile.
TEST(RequestManager, SeamlessListeningTakesAnswersAsTheyArrive)
{
    TestHttpServer server;
    server.serve("/iphone/playlists/zephrola", docs::kChartList);
    server.serve("/songs", docs::kSongList);
    server.serve("/play", docs::kPlayDocument);
    server.serve("/art.png", docs::png(8, 8), 200, "image/png");
    SeamlessListening::setEnabled(true);
    const struct {
        const char* name;
        std::function<bool()> ask;
    } requests[] = {
        {"charts", [&] { return manager().getPlaylist(qs(server.url("/iphone/playlists/zephrola"))).size() == 3; }},
        {"songs", [&] { return manager().getPlaylistSongs(qs(server.url("/songs"))).size() == 2; }},
        {"next song", [&] { return manager().getNextPlaysong(qs(server.url("/play"))) != nullptr; }},
        {"album art", [&] { return manager().getAlbumArt(qs(server.url("/art.png"))).size() == QSize(8, 8); }},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.name);
        bool queuedCallRan = false;
        std::thread other([&] { platform::performOnMainThread([&] { queuedCallRan = true; }); });
        other.join();
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(r.ask());
        // A loopback answer comes in milliseconds; a step waited out would take the whole second.
        EXPECT_LT(clock.elapsed(), 900);
        EXPECT_EQ(manager().lastErrorCode(), 0u);
        EXPECT_TRUE(queuedCallRan);
    }
    SeamlessListening::setEnabled(false);
}
