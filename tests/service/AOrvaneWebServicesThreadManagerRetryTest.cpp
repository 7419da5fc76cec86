// The request manager's retries: the number of tries, the retry lines and their counts, the
// 2.0-second pauses as the server sees them, the error code, and requests nested in a wait.
// Each case waits through real pauses, so ctest runs them one per test, side by side.
#include "AOrvaneWebServicesThreadManager.h"
#include "LogCapture.h"
#include "RequestManagerLog.h"
#include "ServiceAnswers.h"
#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

QString retryLine(const char* format, unsigned counter, const QString& url)
{
    return platform::stringWithFormat(format, counter, url);
}

// Seconds between the arrivals of the requests for `path`.
std::vector<double> gapsBetweenArrivals(const TestHttpServer& server, const std::string& path)
{
    std::vector<std::chrono::steady_clock::time_point> at;
    for (const auto& r : server.received())
        if (r.path == path) at.push_back(r.at);
    std::vector<double> gaps;
    for (size_t i = 1; i < at.size(); ++i) gaps.push_back(std::chrono::duration<double>(at[i] - at[i - 1]).count());
    return gaps;
}

} // namespace

TEST(RequestRetries, FailingThroughout)
{
    const QString url = QStringLiteral("http://127.0.0.1:%1/iphone/playlists/zephrola").arg(TestHttpServer::unusedPort());
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(manager().getPlaylist(url).isEmpty());
    EXPECT_GE(clock.elapsed(), 6000) << "three pauses of 2.0 s";
    EXPECT_EQ(manager().lastErrorCode(), 1u);

    // Four tries, each failing with the client's line, the retry line between them.
    const QStringList lines = requestLines(log);
    ASSERT_EQ(lines.size(), 8) << lines.join('\n').toStdString();
    const char* retry = "No Response recieved %u getPlaylist: %@ - will retry";
    EXPECT_EQ(lines[0], QStringLiteral("Getting list of playlists: ") + url);
    EXPECT_EQ(lines[2], retryLine(retry, 2, url));
    EXPECT_EQ(lines[4], retryLine(retry, 1, url));
    EXPECT_EQ(lines[6], retryLine(retry, 0, url));
    for (int i : {1, 3, 5, 7})
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("Error calling web service: ") + url + QLatin1Char(' ')))
            << lines[i].toStdString();
}

TEST(RequestRetries, PausesBetweenTries)
{
    // A song without its MP3 URL fails the test every time; after the last try it is still
    // handed back, with the error code telling that it failed.
    TestHttpServer server;
    server.serve("/play", docs::kPlayDocumentWithoutSongUrl);
    const QString url = qs(server.url("/play"));
    LogCapture log;
    const ASongPtr song = manager().getNextPlaysong(url);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->songId(), 101);
    EXPECT_TRUE(song->songURL().isEmpty());
    EXPECT_EQ(manager().lastErrorCode(), 1u);

    EXPECT_EQ(server.receivedCount("/play"), 4u);
    for (double gap : gapsBetweenArrivals(server, "/play")) {
        EXPECT_GE(gap, 1.95);
        EXPECT_LT(gap, 3.5); // a pause plus one loopback request, with room for a loaded machine
    }
    const char* retry = "No Response recieved %u getSong for playlist: %@";
    const QStringList expected = {QStringLiteral("Getting next song for playlist: ") + url, retryLine(retry, 2, url),
                                  retryLine(retry, 1, url), retryLine(retry, 0, url)};
    EXPECT_EQ(requestLines(log), expected);
}

TEST(RequestRetries, GoodAtTheThirdTry)
{
    // A valid settings document without settings counts as no answer.
    TestHttpServer server;
    std::atomic<int> served{0};
    server.get("/appinfo", [&served](const httplib::Request&, httplib::Response& res) {
        res.set_content(++served < 3 ? docs::kEmptySettings : docs::kSettings, "text/xml");
    });
    const QString url = qs(server.url("/appinfo?appname=Zephrola"));
    LogCapture log;
    const QList<MAppSettingPtr> settings = manager().getAppSettings(url);
    EXPECT_EQ(settings.size(), 2);
    EXPECT_EQ(manager().lastErrorCode(), 0u);
    EXPECT_EQ(server.receivedCount("/appinfo"), 3u);
    const char* retry = "No Response recieved %u getAppSettings: %@ - will retry";
    const QStringList expected = {QStringLiteral("Getting list of settings: ") + url, retryLine(retry, 2, url),
                                  retryLine(retry, 1, url)};
    EXPECT_EQ(requestLines(log), expected);
}

TEST(RequestRetries, NestedRequests)
{
    // The outer request's job is done at once, but it returns only after the requests made
    // inside its wait have returned, innermost first.
    TestHttpServer server;
    server.serve("/playlists", docs::kChartList);
    server.serve("/art.gif", "not a picture", 200, "image/gif");
    server.serve("/songs", docs::kNotFoundPage, 404, "text/html");
    const QString chartsUrl = qs(server.url("/playlists"));
    const QString artUrl = qs(server.url("/art.gif"));
    const QString songsUrl = qs(server.url("/songs"));
    LogCapture log;

    QStringList returned;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(250);
    QTimer::singleShot(200, [&] {
        QTimer::singleShot(200, [&] {
            EXPECT_TRUE(manager().getPlaylistSongs(songsUrl).isEmpty());
            returned << QStringLiteral("songs");
        });
        EXPECT_TRUE(manager().getAlbumArt(artUrl).isNull());
        returned << QStringLiteral("art");
    });
    EXPECT_EQ(manager().getPlaylist(chartsUrl).size(), 3);
    returned << QStringLiteral("charts");

    EXPECT_EQ(returned, (QStringList{QStringLiteral("songs"), QStringLiteral("art"), QStringLiteral("charts")}));
    EXPECT_GE(ticks, 20) << "the caller's timers kept firing through the nested waits";
    EXPECT_EQ(manager().lastErrorCode(), 1u) << "the failed requests finished last";

    const QStringList lines = requestLines(log);
    for (unsigned n : {2u, 1u, 0u}) {
        EXPECT_TRUE(lines.contains(retryLine("No Response recieved %u getting artwork: %@", n, artUrl))) << n;
        EXPECT_TRUE(lines.contains(retryLine("No Response recieved %u playlist: %@", n, songsUrl))) << n;
    }
    EXPECT_EQ(lines.count(), 3 + 3 + 3); // three start lines, two times three retry lines
}
