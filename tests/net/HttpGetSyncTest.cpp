// The blocking GET against a loopback server: what goes on the wire, what comes back for good,
// failed, redirected, cut-off, silent and oversized answers, on the main thread and on a worker.
#include "FloodServer.h"
#include "HttpConnection.h"
#include "JobQueue.h"
#include "LimitBreakingAnswers.h"
#include "RawHttpRecorder.h"
#include "SilenceCases.h"
#include "SpinUntil.h"
#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Calls the blocking httpGetSync() on loopback servers and checks the HttpResult it returns: a
// body with its status when an answer came whole, or no body and an error text when it did not.
// The servers record or script the exchange, so a test can compare the target on the wire, break
// off or stall an answer, or send more than the limits allow. The later tests also measure time,
// peak memory and Qt's warnings, and one of them repeats its requests through HttpConnection to
// hold both interfaces to the same limits.
QString qs(const std::string& s) { return QString::fromStdString(s); }


} // namespace

TEST(HttpGetSync, SendsTheUrlTextAsWritten)
{
    TestHttpServer server;
    server.serve(".*", "ok", 200, "text/plain");
    struct Case {
        std::string sent;
        std::string onTheWire;
    };
    // In the first two rows the text must survive unchanged. Decoding %3D or %2F would turn data
    // into delimiters, and ApplicationStartup, a key without a value, must not gain an equals
    // sign.
    const Case cases[] = {
        {"/a%20b/c?x=1&y=%3D2&z=a%2Fb", "/a%20b/c?x=1&y=%3D2&z=a%2Fb"},
        {"/iphone/notify?ApplicationStartup&app=A", "/iphone/notify?ApplicationStartup&app=A"},
        // Escapes of unreserved characters name the same resource; Qt writes them plainly.
        {"/c%41d%7e", "/cAd~"},
    };
    for (const Case& c : cases) {
        const HttpResult r = httpGetSync(qs(server.url(c.sent)));
        // The body is optional and is dereferenced next, so its absence has to end the test here,
        // with the error text as the reason.
        ASSERT_TRUE(r.body) << c.sent << ": " << r.errorText.toStdString();
        EXPECT_EQ(*r.body, QByteArray("ok"));
        ASSERT_FALSE(server.received().empty());
        EXPECT_EQ(server.received().back().target, c.onTheWire);
    }
}

TEST(HttpGetSync, KeepsASecondQuestionMarkInTheQuery)
{
    RawHttpRecorder recorder;
    const HttpResult r = httpGetSync(qs(recorder.baseUrl() + "/cb?id=7?app=Zephrola&name=My%20Phone"));
    ASSERT_TRUE(r.body) << r.errorText.toStdString();
    ASSERT_EQ(recorder.requestLines().size(), 1u);
    // Compares the raw request line, method and version included, so no server-side parsing stands
    // between the check and the wire. The first question mark starts the query; the second is
    // plain data in the value of id and must be neither escaped nor taken for a new start.
    EXPECT_EQ(recorder.requestLines()[0], "GET /cb?id=7?app=Zephrola&name=My%20Phone HTTP/1.1");
}

TEST(HttpGetSync, BodyComesBackWhateverTheStatus)
{
    TestHttpServer server;
    server.serve("/missing", "<html><body>Not here</body></html>", 404, "text/html");
    server.serve("/empty", "", 200, "text/xml");
    server.serve("/broken", "oops", 500, "text/plain");

    const HttpResult missing = httpGetSync(qs(server.url("/missing")));
    ASSERT_TRUE(missing.body);
    EXPECT_EQ(*missing.body, QByteArray("<html><body>Not here</body></html>"));
    EXPECT_EQ(missing.statusCode, 404);

    const HttpResult empty = httpGetSync(qs(server.url("/empty")));
    // An empty document is a body of zero bytes, which callers can tell from a failure, where
    // there is no body at all.
    ASSERT_TRUE(empty.body);
    EXPECT_TRUE(empty.body->isEmpty());

    const HttpResult broken = httpGetSync(qs(server.url("/broken")));
    // An error status from the server does not count as a failed transfer, so its text comes back
    // as the body.
    ASSERT_TRUE(broken.body);
    EXPECT_EQ(*broken.body, QByteArray("oops"));
}

TEST(HttpGetSync, FollowsRedirects)
{
    TestHttpServer server;
    server.get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new?k=v%20w"); });
    server.serve("/new", "moved here", 200, "text/plain");
    const HttpResult r = httpGetSync(qs(server.url("/old")));
    ASSERT_TRUE(r.body) << r.errorText.toStdString();
    EXPECT_EQ(*r.body, QByteArray("moved here"));
    // The last request is the one made after the redirect, so this shows that the Location text,
    // with its %20, was carried over unchanged.
    EXPECT_EQ(server.received().back().target, "/new?k=v%20w");
}

TEST(HttpGetSync, FailuresGiveNoBodyAndTheErrorText)
{
    // A port with no listener: the connection is refused before any HTTP is spoken.
    const int port = TestHttpServer::unusedPort();
    const HttpResult refused = httpGetSync(QStringLiteral("http://127.0.0.1:%1/iphone/playlists/zephrola").arg(port));
    EXPECT_FALSE(refused.body);
    EXPECT_FALSE(refused.errorText.isEmpty());

    // A body cut off before its announced length is a failed transfer, not a short document.
    TestHttpServer server;
    server.get("/cut", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "text/xml", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;
            // The two tags are 11 + 10 = 21 bytes of the 1000 announced. The next call comes with
            // offset 21 and returns false, which drops the connection.
            sink.write("<playlists><playlist>", 21);
            return true;
        });
    });
    const HttpResult cut = httpGetSync(qs(server.url("/cut")));
    // The 21 bytes that did arrive are not handed out, so a caller cannot mistake the fragment for
    // the document.
    EXPECT_FALSE(cut.body);
    EXPECT_FALSE(cut.errorText.isEmpty());
}

TEST(HttpGetSync, RefusesTextThatIsNoHttpUrl)
{
    TestHttpServer server;
    server.serve(".*", "ok", 200, "text/plain");
    // A raw space, a malformed escape, another scheme, and both a null and an empty string. Each
    // has to give an error text, since that is all a caller has to go by.
    for (const QString& text : {qs(server.url("/with space")), qs(server.url("/bad%zzescape")),
                                QStringLiteral("file:///etc/hostname"), QString(), QStringLiteral("")}) {
        const HttpResult r = httpGetSync(text);
        EXPECT_FALSE(r.body) << text.toStdString();
        EXPECT_FALSE(r.errorText.isEmpty());
    }
    // The server answers every path and would have recorded a request for a mended URL, so an
    // empty list shows that the text was refused rather than repaired.
    EXPECT_TRUE(server.received().empty());
}

TEST(HttpGetSync, SilenceEndsTheRequestAtTheIdleLimitWhereverItFalls)
{
    constexpr double kIdle = 1.0;
    SilenceCases script(kIdle);
    // The deadline stays at its 120 s: only the idle limit can end these within the wait.
    for (const SilenceCases::Case& c : script.cases()) {
        SCOPED_TRACE(c.what);
        QElapsedTimer t;
        t.start();
        const HttpResult r = httpGetSync(qs(c.url), kIdle);
        // Four answers after 500 ms each, less 50 ms of tolerance, take at least 1950 ms against a
        // limit of 1 s. They succeed only if the limit is counted per silence and not per request.
        if (c.answered) {
            ASSERT_TRUE(r.body) << r.errorText.toStdString();
            EXPECT_EQ(*r.body, QByteArray("<ok/>"));
            // Half the limit per answer, four answers: the limit was restarted on each redirect.
            EXPECT_GE(t.elapsed(), (SilenceCases::kSlowHops + 1) * 500 - 50);
            continue;
        }
        // Holds even where the body had begun: what came before the stall is dropped, unlike with
        // the delegate, which has been given it by then.
        EXPECT_FALSE(r.body);
        const QString expected = c.bodyBegun ? QStringLiteral("No body data for %1 seconds")
                                             : QStringLiteral("No answer headers for %1 seconds");
        EXPECT_EQ(r.errorText.toStdString(), expected.arg(kIdle).toStdString());
        EXPECT_GE(t.elapsed(), 950);
    }
}

TEST(HttpGetSync, WorksOnAWorkerThread)
{
    TestHttpServer server;
    server.serve("/doc", "<songs/>", 200, "text/xml");
    JobQueue queue(2);
    const QString url = qs(server.url("/doc"));
    // Captures the URL by value, so each job has its own copy on its worker. The result travels in
    // a std::any and has to be asked for below as exactly HttpResult.
    auto a = queue.add([url] { return std::any(httpGetSync(url)); });
    auto b = queue.add([url] { return std::any(httpGetSync(url)); });
    // The results are read only after both jobs are done.
    queue.waitForAll();
    for (const auto& job : {a, b}) {
        const HttpResult r = job->resultAs<HttpResult>();
        ASSERT_TRUE(r.body) << r.errorText.toStdString();
        EXPECT_EQ(*r.body, QByteArray("<songs/>"));
    }
}

TEST(HttpGetSync, AnAnswerPastItsLimitsFailsInBoundedTimeAndMemory)
{
    const QString tooLarge = QStringLiteral("The answer is larger than %1 bytes").arg(DocumentLimits::kMaximumBodySize);
    DocumentLimits quick;
    // Short enough to keep the test quick, yet longer than the idle limit of 1 s it is paired
    // with, so an idle time-out would come first if the trickled bytes did not keep restarting it.
    quick.deadlineSeconds = 1.5;
    struct Case {
        const char* name;
        httplib::Server::Handler (*handler)(const LimitBreakingAnswers&);
        double idleTimeout;
        DocumentLimits limits;
        QString failure;
    };
    // The size cases get an idle limit of 60 s, so a slow machine cannot end them by silence
    // before the cap does. The announced length is 10 * 2^30 bytes, more than 32 bits hold, hence
    // the cast before the shift; the packed body unpacks to 24 MiB. In the last case a byte every
    // 0.3 s keeps the 1 s idle limit from running out, and the deadline of 1.5 s ends it.
    const Case cases[] = {
        {"a length announced past the cap",
         [](const LimitBreakingAnswers& a) { return a.announcedLength(std::uint64_t(10) << 30); }, 60.0, {}, tooLarge},
        {"an endless body", [](const LimitBreakingAnswers& a) { return a.endlessBody(); }, 60.0, {}, tooLarge},
        // Judged by what it unpacks to, not by the bytes on the wire.
        {"a packed body that unpacks past the cap",
         [](const LimitBreakingAnswers&) { return LimitBreakingAnswers::packedBody(24 << 20); }, 60.0, {}, tooLarge},
        // Every byte comes well inside the idle time-out: only the deadline can end it.
        {"a byte every 0.3 s", [](const LimitBreakingAnswers& a) { return a.trickle("<playlists>", 300ms); }, 1.0, quick,
         QStringLiteral("No complete answer within 1.5 seconds")},
    };
    for (const Case& c : cases) {
        TestHttpServer server;
        LimitBreakingAnswers answers;
        server.get("/doc", c.handler(answers));
        // Comes after the handler is made, because packedBody() builds its whole text in this
        // process and would otherwise raise the peak. The server shares the process too, so what
        // it uses during the request counts in the measurement.
        resetPeakResident();
        // In KiB, as is the bound below: the cap in bytes is shifted right by 10 and then allowed
        // three times over.
        const long before = peakResidentKiB();
        QElapsedTimer t;
        t.start();
        const HttpResult r = httpGetSync(qs(server.url("/doc")), c.idleTimeout, c.limits);
        EXPECT_FALSE(r.body) << c.name;
        EXPECT_EQ(r.errorText, c.failure) << c.name;
        // Well below both the 60 s idle limit and the default deadline of 120 s, so neither of
        // them can be what ended the request.
        EXPECT_LT(t.elapsed(), 20000) << c.name;
        // The cap's worth of body as it grows, and Qt's chunk beside it.
        EXPECT_LT(peakResidentKiB() - before, (DocumentLimits::kMaximumBodySize >> 10) * 3 + allocatorSlackKiB())
            << c.name;
    }
}

TEST(HttpGetSync, ABodyAtTheCapIsWhole)
{
    DocumentLimits small;
    small.maximumBodySize = 100000;
    TestHttpServer server;
    server.serve("/at", std::string(100000, 'x'), 200, "text/xml");
    server.serve("/past", std::string(100001, 'x'), 200, "text/xml");
    const HttpResult at = httpGetSync(qs(server.url("/at")), kDefaultRequestTimeout, small);
    ASSERT_TRUE(at.body) << at.errorText.toStdString();
    // The cap is inclusive: 100000 bytes pass whole, while the one byte more of the next request
    // fails it and leaves no body.
    EXPECT_EQ(at.body->size(), 100000);
    const HttpResult past = httpGetSync(qs(server.url("/past")), kDefaultRequestTimeout, small);
    EXPECT_FALSE(past.body);
    EXPECT_EQ(past.errorText, QStringLiteral("The answer is larger than 100000 bytes"));
}

namespace {

// Qt's warnings while it lives, besides their usual way out.
class QtWarnings {
public:
    // The message handler is global to the process. The one in place before is kept and put back
    // by the destructor, so objects of this class have to be nested, not overlapped.
    QtWarnings() { previous_ = qInstallMessageHandler(&QtWarnings::record); }
    ~QtWarnings() { qInstallMessageHandler(previous_); }
    // Static because Qt calls the handler as a plain function without an object, and atomic
    // because messages may come from any thread. It is never reset, so callers compare it with an
    // earlier reading.
    static std::atomic<int>& count()
    {
        static std::atomic<int> n{0};
        return n;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        // Only warnings are counted; messages of other levels are just printed.
        if (type == QtWarningMsg) ++count();
        fprintf(stderr, "%s\n", qPrintable(message));
    }
    QtMessageHandler previous_;
};

// Keeps just how a connection ended. The response and data callbacks stay those of the base class,
// so a flood or a bomb is not stored here. An empty failure with ended set means that it finished
// well.
struct Outcome : HttpConnectionDelegate {
    QString failure;
    bool ended = false;
    void connectionDidFinishLoading(HttpConnection&) override { ended = true; }
    void connectionDidFailWithError(HttpConnection&, const QString& description) override
    {
        failure = description;
        ended = true;
    }
};

} // namespace

// Answers that keep arriving but never become what was asked for: each GET fails naming what did
// not come or the limit it reached, promptly, and Qt has nothing to complain about.
TEST(HttpGetSync, AnAnswerThatKeepsComingFailsNamingTheBoundItReached)
{
    constexpr double kIdle = 1.0;
    constexpr qint64 kCap = DocumentLimits::kMaximumBodySize;
    const QString tooLarge = QStringLiteral("The answer is larger than %1 bytes").arg(kCap);
    // 9 + 200 + 2 = 211 bytes, a complete header line. Sent over and over it is valid each time,
    // but the blank line that would end the headers never comes.
    const std::string header = "X-Flood: " + std::string(200, 'f') + "\r\n";
    FloodServer headers("HTTP/1.1 200 OK\r\n", header);
    // The headers are complete here, so the wait is for body data. The zeros are digits of a chunk
    // size whose line never ends, so no byte of body ever results from them.
    FloodServer chunkSize("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n",
                          std::string(4096, '0'));
    TestHttpServer server;
    LimitBreakingAnswers answers;
    server.get("/bomb", answers.bomb());
    const struct {
        const char* what;
        std::string url;
        // Passed to both interfaces; 0 stands for no size limit.
        qint64 cap;
        QString failure; // the start of it
        const FloodServer* flood = nullptr;
        // The flood cases leave this at 1 s, since the idle limit is what has to end them.
        double idle = kIdle; // a bomb must end by its size, whatever pauses a loaded machine makes
    } cases[] = {
        {"headers without end", headers.url("/doc"), kCap, QStringLiteral("No answer headers for 1 seconds"), &headers},
        {"a chunk-size line without end", chunkSize.url("/doc"), kCap, QStringLiteral("No body data for 1 seconds"),
         &chunkSize},
        {"a decompression bomb", server.url("/bomb"), kCap, tooLarge, nullptr, 60.0},
        // No limit of ours: Qt's own guard fails the reply, which Qt then never finishes.
        {"a decompression bomb, no size limit", server.url("/bomb"), 0, QStringLiteral("Decompression failed"), nullptr,
         60.0},
    };
    QtWarnings warnings;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The count and the flooded bytes are running totals, so each case takes its own starting
        // values.
        const int warningsBefore = QtWarnings::count();
        const size_t floodedBefore = c.flood ? c.flood->flooded() : 0;
        DocumentLimits limits;
        limits.maximumBodySize = c.cap;
        QElapsedTimer t;
        t.start();
        const HttpResult blocking = httpGetSync(qs(c.url), c.idle, limits);
        EXPECT_FALSE(blocking.body);
        EXPECT_TRUE(blocking.errorText.startsWith(c.failure)) << blocking.errorText.toStdString();
        Outcome delegated;
        // The same URL and limits once more through the delegate. No deadline is passed here, so
        // the idle limit or the size has to end it.
        auto connection = HttpConnection::start(qs(c.url), &delegated, c.idle, std::uint64_t(c.cap));
        EXPECT_TRUE(spinUntil([&] { return delegated.ended; }, 30000));
        EXPECT_TRUE(delegated.failure.startsWith(c.failure)) << delegated.failure.toStdString();
        // Destroyed before the warnings are compared, so a warning given while the connection is
        // torn down counts as well.
        connection.reset();
        // Only the idle limit ends a flood; nothing waits for the 120 s deadline.
        EXPECT_LT(t.elapsed(), 20000);
        if (c.flood) {
            // The sum over both requests. It shows that bytes went on flowing, more than 310 of
            // the 211-byte header lines for instance, so the idle limit fired for lack of progress
            // and not because the server had fallen silent.
            EXPECT_GT(c.flood->flooded() - floodedBefore, size_t(64 * 1024)) << "the answer kept arriving";
        }
        EXPECT_EQ(QtWarnings::count(), warningsBefore);
    }
}
