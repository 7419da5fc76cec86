// The service client against a loopback server: documents into records, every failure into the
// empty answer, the log lines of failed requests, and the bound on album art.
#include "AOrvaneWebServicesManager.h"
#include "JobQueue.h"
#include "LogCapture.h"
#include "ServiceAnswers.h"
#include "TestHttpServer.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The tests share this one client, so whatever a test sets on it, such as the time-out, stays set
// for the next test in the same process.
AOrvaneWebServicesManager& client() { return *AOrvaneWebServicesManager::sharedInstance(); }

// GoogleTest builds a new fixture for each test, so each begins with its own server, its own gate
// and its own log capture. Only the client is carried from test to test.
class ServiceClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.serve("/playlists", docs::kChartList);
        server.serve("/songs", docs::kSongList);
        server.serve("/play", docs::kPlayDocument);
        server.serve("/play-without-song", docs::kPlayDocumentWithoutSong);
        server.serve("/play-without-url", docs::kPlayDocumentWithoutSongUrl);
        server.serve("/settings", docs::kSettings);
        server.serve("/missing", docs::kNotFoundPage, 404, "text/html");
        server.serve("/empty", "", 200, "text/xml");
        server.serve("/truncated", docs::kTruncatedChartList);
        server.serve("/art.png", docs::png(40, 30), 200, "image/png");
        server.serve("/not-an-image", "GIF89a but not really", 200, "image/gif");
        // The handler would send a good chart list once let go, so an empty answer from this path
        // comes from the client giving up and not from a bad body.
        server.get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            gate.hold();
            res.set_content(docs::kChartList, "text/xml");
        });
    }
    // Runs after a failed assertion as well, so a shortened time-out cannot leak through the
    // shared client into later tests.
    void TearDown() override { client().setRequestTimeoutForTesting(60.0); }

    QString url(const char* path) const { return qs(server.url(path)); }
    // Picks out failed requests only. The lines about unreadable documents and undecodable art
    // begin with "Could not" and are looked up separately.
    QStringList errorLines() const { return log.startingWith(QStringLiteral("Error ")); }

    // Members are destroyed in reverse order: the log capture first, then the gate, then the
    // server. The `/stall` handler reaches the gate through `this`, so reordering these lines
    // changes what it can still use during teardown.
    TestHttpServer server;
    StallGate gate;
    LogCapture log;
};

} // namespace

// These hold at compile time: giving the client a public default constructor or making it copyable
// stops the build, which leaves `sharedInstance()` as the way to reach it.
static_assert(!std::is_default_constructible_v<AOrvaneWebServicesManager>);
static_assert(!std::is_copy_constructible_v<AOrvaneWebServicesManager>);
static_assert(!std::is_copy_assignable_v<AOrvaneWebServicesManager>);

TEST(ServiceClientInstance, OneInstanceForEveryThread)
{
    // Eight jobs ask for the instance from the queue, and the results are read only after
    // `waitForAll()`. Each must be the same pointer this thread gets.
    platform::JobQueue queue(4);
    std::vector<std::shared_ptr<platform::Job>> jobs;
    for (int i = 0; i < 8; ++i)
        jobs.push_back(queue.add([] { return std::any(AOrvaneWebServicesManager::sharedInstance()); }));
    queue.waitForAll();
    for (const auto& job : jobs)
        EXPECT_EQ(job->resultAs<AOrvaneWebServicesManager*>(), AOrvaneWebServicesManager::sharedInstance());
}

TEST_F(ServiceClientTest, DocumentsBecomeRecords)
{
    const QList<APlaylistPtr> charts = client().getTopPlaylists(url("/playlists"));
    // The size is asserted, not just expected, because the indexing below would run past the end
    // of a shorter list.
    ASSERT_EQ(charts.size(), 3);
    EXPECT_EQ(charts[0]->name(), QStringLiteral("2008 Top Songs"));
    EXPECT_EQ(charts[1]->name(), QStringLiteral("1999 Top Songs"));
    EXPECT_EQ(charts[2]->name(), QStringLiteral("1987 Top Songs"));
    EXPECT_EQ(charts[0]->playUrl(), QStringLiteral("http://api/play/12"));

    const QList<ASongPtr> songs = client().getSongsForPlaylist(url("/songs"));
    ASSERT_EQ(songs.size(), 2);
    EXPECT_EQ(songs[0]->weight(), 3);
    EXPECT_EQ(songs[1]->songName(), QStringLiteral("First"));

    const ASongPtr song = client().getSongFromPlayUrl(url("/play"));
    ASSERT_TRUE(song);
    // The blank in the file name is still written as `%20`, so the URL is kept in its escaped
    // form.
    EXPECT_EQ(song->songURL(), QStringLiteral("http://media/first%20song.mp3"));
    EXPECT_EQ(song->getCallbackForEvent(QStringLiteral("play_started")), QStringLiteral("http://cb/start?id=1"));

    const QList<MAppSettingPtr> settings = client().getAppSettings(url("/settings"));
    ASSERT_EQ(settings.size(), 2);
    EXPECT_EQ(settings[0]->name(), QStringLiteral("tell_a_friend_url"));
    EXPECT_EQ(settings[0]->value(), QStringLiteral("http://web/friend"));

    const QImage art = client().getAlbumArt(url("/art.png"));
    EXPECT_EQ(art.size(), QSize(40, 30));

    // Covers all five calls above at once, as the log has not been cleared since the fixture was
    // built.
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join('\n').toStdString();
    // The client adds no query, header or escaping of its own.
    EXPECT_EQ(server.received().front().target, "/playlists");
}

TEST_F(ServiceClientTest, FailuresGiveTheEmptyAnswer)
{
    // Keeps the `/stall` case short, as that request ends only when the time-out does.
    client().setRequestTimeoutForTesting(0.5);
    const QString unreachable = QStringLiteral("http://127.0.0.1:%1/playlists").arg(TestHttpServer::unusedPort());
    // The two flags name the kinds of failure, each with its own log line: a request that failed,
    // and an answer that arrived but is no document. Rows that leave out `unreadable` get false.
    // "/missing" has neither, because its HTML parses and a 404 status alone is not logged as an
    // error.
    struct Case {
        QString url;
        bool loggedAsRequestError;
        bool unreadable = false;
    };
    const Case cases[] = {
        {url("/missing"), false},        // an HTML page is no chart list (but a well-formed document)
        {url("/empty"), false, true},    // no document element
        {url("/truncated"), false, true}, // complete charts before the break are dropped too
        {unreachable, true},
        {url("/stall"), true},           // ended by the request's time-out
    };
    for (const Case& c : cases) {
        // The capture lasts for the whole test, so without this the line counts would include the
        // earlier cases.
        log.clear();
        EXPECT_TRUE(client().getTopPlaylists(c.url).isEmpty()) << c.url.toStdString();
        const QStringList lines = errorLines();
        const QStringList unreadable = log.startingWith(QStringLiteral("Could not read the answer from ") + c.url + ": ");
        if (!c.loggedAsRequestError) {
            EXPECT_TRUE(lines.isEmpty()) << c.url.toStdString();
            // Fetched but not a document: said once, with what the reader found wrong.
            ASSERT_EQ(unreadable.size(), c.unreadable ? 1 : 0) << log.lines().join('\n').toStdString();
            if (c.unreadable) {
                // Being longer than the prefix shows that a reason follows it, without tying the
                // test to the parser's wording.
                EXPECT_GT(unreadable[0].size(), (QStringLiteral("Could not read the answer from ") + c.url + ": ").size());
            }
            continue;
        }
        EXPECT_TRUE(unreadable.isEmpty()) << "a failed fetch is not also an unreadable answer";
        ASSERT_EQ(lines.size(), 1) << c.url.toStdString();
        const QString prefix = QStringLiteral("Error calling web service: ") + c.url + QLatin1Char(' ');
        // The line must go on after the URL and the blank, so a message without a reason fails.
        // The reason itself is left open because it differs between a refused connection and a
        // time-out.
        EXPECT_TRUE(lines[0].startsWith(prefix) && lines[0].size() > prefix.size()) << lines[0].toStdString();
    }

    // The other getters answer failure in the same way: an empty list, or a null pointer where a
    // single song is asked for.
    EXPECT_TRUE(client().getSongsForPlaylist(url("/missing")).isEmpty());
    EXPECT_TRUE(client().getAppSettings(url("/empty")).isEmpty());
    EXPECT_FALSE(client().getSongFromPlayUrl(url("/missing")));
    EXPECT_FALSE(client().getSongFromPlayUrl(url("/play-without-song")));
    // A song without its MP3 URL is still a song here; judging it is the request manager's part.
    const ASongPtr withoutUrl = client().getSongFromPlayUrl(url("/play-without-url"));
    // Stops here on a null song, since the next line dereferences it.
    ASSERT_TRUE(withoutUrl);
    EXPECT_TRUE(withoutUrl->songURL().isEmpty());
}

TEST_F(ServiceClientTest, AlbumArtFailures)
{
    // Two ways of being no picture. The first body begins with the GIF signature, so it is taken
    // for a GIF and then fails to decode. The HTML page matches none of the known formats and is
    // turned down by its first bytes. The log lines checked below differ accordingly.
    EXPECT_TRUE(client().getAlbumArt(url("/not-an-image")).isNull());
    EXPECT_TRUE(client().getAlbumArt(url("/missing")).isNull());
    EXPECT_TRUE(errorLines().isEmpty()) << "an undecodable body is no failed request";
    // ... but each is told once, with why it is no picture.
    const QStringList art = log.startingWith(QStringLiteral("Could not decode the album art from "));
    // Exactly two lines, in the order of the calls, which is what lets `art[0]` and `art[1]` be
    // matched to their URLs.
    ASSERT_EQ(art.size(), 2) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(art[0].startsWith(QStringLiteral("Could not decode the album art from %1: the GIF does not decode: ")
                                      .arg(url("/not-an-image")))) << art[0].toStdString();
    EXPECT_TRUE(art[1].startsWith(QStringLiteral("Could not decode the album art from %1: not PNG, GIF or JPEG (it begins with ")
                                      .arg(url("/missing")))) << art[1].toStdString();

    const QString unreachable = QStringLiteral("http://127.0.0.1:%1/art.png").arg(TestHttpServer::unusedPort());
    EXPECT_TRUE(client().getAlbumArt(unreachable).isNull());
    // Counts from the start of the test. The result is 1 only because the two undecodable bodies
    // above added no "Error " line.
    const QStringList lines = errorLines();
    ASSERT_EQ(lines.size(), 1);
    // Art requests have their own prefix, "Error fetching album art: ", where the document
    // requests write "Error calling web service: ".
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Error fetching album art: ") + unreachable + QLatin1Char(' ')));
}

TEST_F(ServiceClientTest, AlbumArtIsBoundedBeforeDecoding)
{
    // Each refused picture is one pixel over on a single side and one pixel wide on the other, so
    // the limit applies to width and height separately and not to the area. A side of exactly
    // `kMaximumAlbumArtSide` is still accepted.
    const int side = AOrvaneWebServicesManager::kMaximumAlbumArtSide;
    server.serve("/wide.png", docs::png(side + 1, 1), 200, "image/png");
    server.serve("/tall.png", docs::png(1, side + 1), 200, "image/png");
    server.serve("/largest.png", docs::png(side, 1), 200, "image/png");
    EXPECT_TRUE(client().getAlbumArt(url("/wide.png")).isNull());
    EXPECT_TRUE(client().getAlbumArt(url("/tall.png")).isNull());
    EXPECT_EQ(client().getAlbumArt(url("/largest.png")).size(), QSize(side, 1));
}
