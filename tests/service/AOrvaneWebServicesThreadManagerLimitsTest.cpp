// The request manager and the network layer's limits: a document past its cap, or sent on to a
// server that never answers, fails each try as any failure does (the same lines, the same
// retries), and a caller stops waiting at its ceiling for a job that something below failed to
// bound. Each case waits through real pauses, so ctest runs them one per test, side by side.
#include "AOrvaneWebServicesManager.h"
#include "AOrvaneWebServicesThreadManager.h"
#include "HostileDocuments.h"
#include "HttpConnection.h"
#include "LimitBreakingAnswers.h"
#include "LogCapture.h"
#include "RequestManagerLog.h"
#include "SilentEndpoint.h"
#include "SpinUntil.h"
#include "TestHttpServer.h"
#include "XmlParser.h"

#include <QElapsedTimer>
#include <atomic>
#include <sys/resource.h>
#include <gtest/gtest.h>

TEST(RequestLimits, ADocumentPastALimitIsRetriedLikeAnyFailure)
{
    using Answer = httplib::Server::Handler (*)(const LimitBreakingAnswers&, const SilentEndpoint&);
    struct Case {
        const char* what;
        Answer answer;
        bool redirects;
        double idleTimeout;
        QString failure; // the client's reason
    };
    const Case cases[] = {
        {"past the size cap", [](const LimitBreakingAnswers& a, const SilentEndpoint&) { return a.endlessBody(); }, false,
         platform::kDefaultRequestTimeout,
         QStringLiteral("The answer is larger than %1 bytes").arg(platform::DocumentLimits::kMaximumBodySize)},
        // Each try ends at the idle limit, restarted by the redirect, not at the 120 s deadline.
        {"sent on to a server that never answers",
         [](const LimitBreakingAnswers&, const SilentEndpoint& silent) -> httplib::Server::Handler {
             return [target = silent.url("/iphone/playlists/zephrola")](const httplib::Request&,
                                                                        httplib::Response& res) {
                 res.set_redirect(target, 302);
             };
         },
         true, 1.0, QStringLiteral("No answer headers for 1 seconds")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHttpServer server;
        SilentEndpoint silent;
        LimitBreakingAnswers answers;
        server.get("/iphone/playlists/zephrola", c.answer(answers, silent));
        const QString url = qs(server.url("/iphone/playlists/zephrola"));
        AOrvaneWebServicesManager::sharedInstance()->setRequestTimeoutForTesting(c.idleTimeout);
        LogCapture log;
        EXPECT_TRUE(manager().getPlaylist(url).isEmpty());
        EXPECT_EQ(manager().lastErrorCode(), 1u);

        const QString failure = QStringLiteral("Error calling web service: %1 %2").arg(url, c.failure);
        const char* retry = "No Response recieved %u getPlaylist: %@ - will retry";
        const QStringList expected = {QStringLiteral("Getting list of playlists: ") + url,
                                      failure,
                                      platform::stringWithFormat(retry, 2u, url),
                                      failure,
                                      platform::stringWithFormat(retry, 1u, url),
                                      failure,
                                      platform::stringWithFormat(retry, 0u, url),
                                      failure};
        EXPECT_EQ(requestLines(log), expected);
        // One request a try; Qt 6.4 now and then sends a request it got a redirect for a second
        // time on the same connection, so a redirected try may be counted twice.
        const size_t requests = server.receivedCount("/iphone/playlists/zephrola");
        EXPECT_GE(requests, 4u);
        EXPECT_LE(requests, c.redirects ? 8u : 4u);
    }
    AOrvaneWebServicesManager::sharedInstance()->setRequestTimeoutForTesting(platform::kDefaultRequestTimeout);
}

TEST(RequestLimits, TheCallerStopsWaitingAtTheCeiling)
{
    // Each try of this job takes the client's idle time-out, four of them with three pauses: far
    // longer than the shortened ceiling.
    TestHttpServer server;
    StallGate gate;
    server.get("/iphone/playlists/zephrola", [&gate](const httplib::Request&, httplib::Response& res) {
        gate.hold();
        res.set_content("late", "text/xml");
    });
    const QString url = qs(server.url("/iphone/playlists/zephrola"));
    AOrvaneWebServicesManager::sharedInstance()->setRequestTimeoutForTesting(0.5);
    manager().setWaitCeilingForTesting(2.0);
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(manager().getPlaylist(url).isEmpty());
    const qint64 waited = clock.elapsed();
    EXPECT_GE(waited, 1950);
    EXPECT_LT(waited, 5000) << "the answer comes at the end of the step that passes the ceiling";
    EXPECT_EQ(manager().lastErrorCode(), 1u);
    EXPECT_EQ(log.count("No answer after 2 seconds: the request counts as failed"), 1);

    // The job itself still ends by its own limits; wait for it, so nothing runs past the test.
    EXPECT_TRUE(spinUntil([&] { return log.startingWith("Error calling web service: ").size() == 4; }, 60000));
    manager().setWaitCeilingForTesting(AOrvaneWebServicesThreadManager::kCallerWaitCeiling);
    AOrvaneWebServicesManager::sharedInstance()->setRequestTimeoutForTesting(platform::kDefaultRequestTimeout);
}

// Documents that would make the reader expand or hold gigabytes are failed answers: each try is
// refused with its own line and retried, the fourth try's good list is read, and the process
// never holds more than a few times the bodies it was sent.
TEST(RequestLimits, HostileDocumentsAreRefusedAndRetried)
{
    const QByteArray bodies[] = {hostile::duplicateDeclaration(), hostile::longEntityName(QStringConverter::Utf16LE),
                                 hostile::giantName(15'000'000),
                                 hostile::chartList(QString(), QStringLiteral("2008 Top Songs"))};
    TestHttpServer server;
    std::atomic<int> tries{0};
    server.get("/iphone/playlists/zephrola", [&](const httplib::Request&, httplib::Response& res) {
        const QByteArray& body = bodies[std::min(tries++, 3)];
        // Not a text type, so the test server does not spend most of a minute compressing it.
        res.set_content(body.constData(), size_t(body.size()), "application/octet-stream");
    });
    const QString url = qs(server.url("/iphone/playlists/zephrola"));
    LogCapture log;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long before = usage.ru_maxrss;
    const QList<APlaylistPtr> charts = manager().getPlaylist(url);
    ASSERT_EQ(charts.size(), 1);
    EXPECT_EQ(charts[0]->name(), QStringLiteral("2008 Top Songs"));
    EXPECT_EQ(server.receivedCount("/iphone/playlists/zephrola"), 4u);
    EXPECT_EQ(log.count(QStringLiteral("Refused a document whose document type declares entities")), 2);
    EXPECT_EQ(log.count(QStringLiteral("Refused a document with a text of more than %1 characters")
                            .arg(platform::XmlParser::kLongestText)),
              1);
    EXPECT_EQ(log.startingWith(QStringLiteral("No Response recieved ")).size(), 3);
    getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss - before, 300L * 1024);
}
