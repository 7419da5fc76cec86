// The delegate-driven connection against a loopback server: what goes on the wire, the order and
// thread of the callbacks, redirects, time-outs, refusals, the body limit and cancelling.
#include "HttpConnection.h"
#include "LimitBreakingAnswers.h"
#include "SilenceCases.h"
#include "SpinUntil.h"
#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>

using namespace platform;
using namespace std::chrono_literals;

namespace {


// Runs HttpConnection against loopback servers and checks what its delegate is told. A test starts
// a connection with a Recorder as delegate, waits in spinUntil() until the recorder has ended or a
// condition holds, then compares the events, body and failure text it gathered. The connection
// works with a pointer to the recorder, so the recorder is declared first and outlives it. Its
// fields have no lock: they are read on the thread that gets the callbacks, or after that thread
// has been joined.
struct Recorder : HttpConnectionDelegate {
    std::vector<std::string> events; // "response 200", "data", "finish", "fail"
    QByteArray body;
    QString failure;
    int status = 0;
    qint64 largestChunk = 0;
    int dataCalls = 0;
    std::set<QThread*> threads;
    // Left empty, the body is just recorded. A test sets it to slow the consumer down or to end
    // the connection from inside the callback.
    std::function<void(HttpConnection&)> onData; // runs inside the data callback

    void connectionDidReceiveResponse(HttpConnection&, int statusCode) override
    {
        threads.insert(QThread::currentThread());
        status = statusCode;
        events.push_back("response " + std::to_string(statusCode));
    }
    void connectionDidReceiveData(HttpConnection& c, const QByteArray& chunk) override
    {
        threads.insert(QThread::currentThread());
        ++dataCalls;
        // Data calls in a row leave one entry, so the event list does not depend on how the
        // network splits a body: 5 MiB in many chunks and 8 bytes in one both read "data". Use
        // dataCalls where the number of calls matters.
        if (events.empty() || events.back() != "data") events.push_back("data");
        body += chunk;
        largestChunk = std::max<qint64>(largestChunk, chunk.size());
        // Comes last because onData may destroy the connection: after it returns, c may dangle and
        // is not touched again.
        if (onData) onData(c);
    }
    void connectionDidFinishLoading(HttpConnection&) override
    {
        threads.insert(QThread::currentThread());
        events.push_back("finish");
    }
    void connectionDidFailWithError(HttpConnection&, const QString& description) override
    {
        threads.insert(QThread::currentThread());
        failure = description;
        events.push_back("fail");
    }
    // Looks at the last event alone, so a callback that arrives after "finish" or "fail" and
    // records something else makes this false again.
    bool ended() const { return !events.empty() && (events.back() == "finish" || events.back() == "fail"); }
};

// Letters that step by 7, with one extra step every 251 bytes, so lost, repeated or swapped pieces
// show up in a comparison. Indexes 0 to 4 give a, h, o, v, c; index 250 gives i, and 251 gives q
// where the plain step would give p. The whole repeats after 251 * 13 = 3263 bytes, which divides
// no power of two, so blocks of such sizes do not line up with it.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

QString qurl(const TestHttpServer& server, const std::string& target)
{
    return QString::fromStdString(server.url(target));
}

} // namespace

TEST(HttpConnection, SendsTheUrlTextAsGiven)
{
    TestHttpServer server;
    // Answers any path, so a target that was changed on the way still gets a reply and fails in
    // the comparison below instead of as a 404.
    server.get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    // Texts that decoding and encoding again would alter. In the second, %3F, %26 and %3D belong
    // to the value of url; decoded, they would split it into further parameters. The others hold
    // an escaped slash and percent sign, an empty parameter between two ampersands, a doubled
    // equals sign and keys without a value.
    const std::vector<std::string> targets = {
        "/songs/a%20b.mp3?user=x%20y&key=1",
        "/play?url=http%3A%2F%2Fhost%2Fp%3Fa%3D1%26b%3D2&n=",
        "/path%2Fwith%25escapes/%5Bx%5D?q=%3D%26&r==s",
        "/a/b;c,d?e=f+g&h",
    };
    for (const std::string& target : targets) {
        Recorder r;
        auto connection = HttpConnection::start(qurl(server, target), &r);
        ASSERT_TRUE(spinUntil([&] { return r.ended(); })) << target;
        EXPECT_EQ(r.events.back(), "finish") << target;
        // back() on an empty list is undefined, so this has to stop the test rather than just note
        // a failure.
        ASSERT_FALSE(server.received().empty());
        EXPECT_EQ(server.received().back().target, target);
    }
}

TEST(HttpConnection, HandsOnTheBodyInOrderOnTheStartingThreadWhateverTheStatus)
{
    TestHttpServer server;
    // The odd 17 bytes make the length no multiple of a power-of-two chunk size, so the last chunk
    // is a short one.
    const std::string big = pattern(5 * 1024 * 1024 + 17);
    server.serve("/song.mp3", big, 200, "audio/mpeg");
    server.serve("/missing", "not here", 404, "text/plain");

    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    // A 404 counts as an answer like any other: it must end in "finish" with its body handed on,
    // not in "fail".
    for (const Case& c : {Case{"/song.mp3", 200, big}, Case{"/missing", 404, "not here"}}) {
        Recorder r;
        std::unique_ptr<HttpConnection> connection;
        // QThread::create() runs the lambda in place of the thread's own event loop, so the
        // callbacks depend on the waiting done by spinUntil() inside it. Start, callbacks and
        // destruction all stay on this one thread.
        QThread* worker = QThread::create([&] {
            connection = HttpConnection::start(qurl(server, c.path), &r);
            spinUntil([&] { return r.ended(); });
            connection.reset(); // destroyed on its own thread
        });
        worker->start();
        // Joining the worker is what makes it sound to read the recorder from the main thread
        // afterwards without a lock.
        ASSERT_TRUE(worker->wait(30000));
        delete worker;
        EXPECT_EQ(r.events, (std::vector<std::string>{"response " + std::to_string(c.status), "data", "finish"}))
            << c.path;
        // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 5 MiB.
        EXPECT_TRUE(r.body.toStdString() == c.body) << c.path;
        // One thread for all callbacks, and not the main one: together with the next check this
        // shows that they were neither spread over threads nor moved to the application's thread.
        // It must be an ASSERT because begin() is dereferenced next.
        ASSERT_EQ(r.threads.size(), 1u);
        EXPECT_NE(*r.threads.begin(), QThread::currentThread());
        EXPECT_LE(r.largestChunk, kMaximumChunkSize);
    }
}

TEST(HttpConnection, AConsumerSlowerThanTheNetworkGetsBoundedChunks)
{
    TestHttpServer server;
    const std::string big = pattern(16 * 1024 * 1024);
    server.serve("/big", big, 200, "audio/mpeg");
    Recorder r;
    int chunks = 0;
    // Sleeping in the callback holds up the thread that runs the connection, so the server gets
    // ahead and unread data piles up. The chunks handed over afterwards must still keep to the
    // maximum.
    r.onData = [&](HttpConnection&) {
        if (++chunks % 4 == 0) QThread::msleep(5);
    };
    auto connection = HttpConnection::start(qurl(server, "/big"), &r);
    ASSERT_TRUE(spinUntil([&] { return r.ended(); }, 60000));
    EXPECT_EQ(r.events.back(), "finish");
    EXPECT_EQ(r.body.size(), static_cast<qsizetype>(big.size()));
    EXPECT_LE(r.largestChunk, kMaximumChunkSize);
    // At least nine chunks means that the pauses at the fourth and the eighth both took place
    // before the end, so the bound was tried on a backlog.
    EXPECT_GT(chunks, 8);
}

TEST(HttpConnection, FollowsRedirects)
{
    TestHttpServer server;
    server.get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new?x=1"); });
    server.serve("/new", "moved body", 200, "text/plain");
    Recorder r;
    auto connection = HttpConnection::start(qurl(server, "/old"), &r);
    ASSERT_TRUE(spinUntil([&] { return r.ended(); }));
    // One response only: the redirect answer itself must not reach the delegate, neither as a
    // status nor as body data.
    EXPECT_EQ(r.events, (std::vector<std::string>{"response 200", "data", "finish"}));
    EXPECT_EQ(r.body, QByteArray("moved body"));
    EXPECT_EQ(server.receivedCount("/new"), 1u);
}

TEST(HttpConnection, FailsWithTheReasonWhenTheServerCannotBeReachedOrBreaksOff)
{
    TestHttpServer server;
    // The provider is called with the offset reached so far: at 0 it writes 1000 of the 100000
    // bytes announced, and at 1000 it returns false, which makes the server drop the connection.
    server.get("/cut", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(100000, "audio/mpeg", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false; // drops the connection with the body unfinished
            sink.write(std::string(1000, 'x').data(), 1000);
            return true;
        });
    });
    {
        Recorder r;
        auto connection = HttpConnection::start(
            QStringLiteral("http://127.0.0.1:%1/x").arg(TestHttpServer::unusedPort()), &r);
        ASSERT_TRUE(spinUntil([&] { return r.ended(); }));
        EXPECT_EQ(r.events, std::vector<std::string>{"fail"});
        EXPECT_FALSE(r.failure.isEmpty());
    }
    // Text that is no HTTP URL sends nothing and fails from the loop, not from start().
    for (const QString& text : {qurl(server, "/song%zz.mp3"), QStringLiteral("file:///etc/hostname")}) {
        Recorder r;
        auto connection = HttpConnection::start(text, &r);
        // A callback from within start() would reach the delegate before the caller holds the
        // returned connection, so nothing may have been recorded yet.
        EXPECT_TRUE(r.events.empty());
        ASSERT_TRUE(spinUntil([&] { return r.ended(); }));
        EXPECT_EQ(r.events, std::vector<std::string>{"fail"}) << text.toStdString();
        EXPECT_FALSE(r.failure.isEmpty());
        // Holds only because the request for /cut comes after this loop, and the refused one
        // before it went to another port.
        EXPECT_TRUE(server.received().empty());
    }
    {
        Recorder r;
        auto connection = HttpConnection::start(qurl(server, "/cut"), &r);
        ASSERT_TRUE(spinUntil([&] { return r.ended(); }));
        // The bytes that arrived before the break are still handed over. A delegate therefore has
        // to treat the body as incomplete until it sees "finish".
        EXPECT_EQ(r.events, (std::vector<std::string>{"response 200", "data", "fail"}));
        EXPECT_EQ(r.body.size(), 1000);
        EXPECT_FALSE(r.failure.isEmpty());
    }
}

TEST(HttpConnection, ABodyCutShortFailsEvenWhenQtTriesTheRequestAgain)
{
    // A server that pauses and then drops the connection mid-body makes Qt now and then send the
    // request again and report the shortened reply as finished; many rounds make that certain.
    TestHttpServer server;
    const std::string body(400000, 'q');
    server.get("/cut", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "audio/mpeg", [&](size_t offset, size_t length, httplib::DataSink& sink) {
            // 98304 is 12 * 8192, so twelve full pieces go out, then the server pauses and breaks
            // off with 98304 of the 400000 bytes sent.
            if (offset >= 98304) {
                std::this_thread::sleep_for(50ms);
                return false;
            }
            return sink.write(body.data() + offset, std::min<size_t>(8192, length));
        });
    });
    for (int round = 0; round < 40; ++round) {
        Recorder r;
        auto connection = HttpConnection::start(qurl(server, "/cut"), &r);
        ASSERT_TRUE(spinUntil([&] { return r.ended(); }));
        // Compares just the last event, since what comes before it may differ from round to round.
        // It stops at the first bad round and names it with the bytes received.
        ASSERT_EQ(r.events.back(), "fail") << "round " << round << ", " << r.body.size() << " bytes";
        EXPECT_FALSE(r.failure.isEmpty());
    }
}

TEST(HttpConnection, SilenceFailsTheConnectionAtTheIdleLimitWhereverItFalls)
{
    constexpr double kIdle = 1.0;
    // The cases get the same limit as the connections below, so their pauses are scaled to it.
    SilenceCases script(kIdle);
    for (const SilenceCases::Case& c : script.cases()) {
        SCOPED_TRACE(c.what);
        Recorder r;
        QElapsedTimer t;
        t.start();
        auto connection = HttpConnection::start(QString::fromStdString(c.url), &r, kIdle);
        ASSERT_TRUE(spinUntil([&] { return r.ended(); }, 30000));
        // These cases pause but do answer. Four waits of 500 ms less 50 ms of tolerance make at
        // least 1950 ms, nearly twice the limit of 1 s, so a limit counted over the whole chain of
        // redirects would have failed them.
        if (c.answered) {
            EXPECT_EQ(r.events, (std::vector<std::string>{"response 200", "data", "finish"}));
            EXPECT_EQ(r.body, QByteArray("<ok/>"));
            // Half the limit per answer, four answers: the limit was restarted on each redirect.
            EXPECT_GE(t.elapsed(), (SilenceCases::kSlowHops + 1) * 500 - 50);
            continue;
        }
        // Silence before the headers leaves the delegate with "fail" alone. Once the body has
        // begun, the response and its first bytes have been delivered and cannot be taken back, so
        // the failure follows them.
        const std::vector<std::string> expected =
            c.bodyBegun ? std::vector<std::string>{"response 200", "data", "fail"} : std::vector<std::string>{"fail"};
        EXPECT_EQ(r.events, expected);
        EXPECT_EQ(r.body.size(), qsizetype(c.bodyBegun ? SilenceCases::kBodyBeforeStall : 0));
        const QString failure = c.bodyBegun ? QStringLiteral("No body data for %1 seconds")
                                            : QStringLiteral("No answer headers for %1 seconds");
        EXPECT_EQ(r.failure.toStdString(), failure.arg(kIdle).toStdString());
        // The limit is 1000 ms; 50 ms of tolerance allow for coarse timers while still catching a
        // connection that gives up early.
        EXPECT_GE(t.elapsed(), 950);
    }
}

TEST(HttpConnection, NoCallbackAfterCancelOrDestructionInsideACallback)
{
    for (const bool destroyInside : {false, true}) {
        TestHttpServer server;
        // Set on a server thread and read by the test thread, hence atomic.
        std::atomic<bool> clientGone{false};
        server.get("/stream", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("audio/mpeg", [&](size_t, httplib::DataSink& sink) {
                const std::string piece(64 * 1024, 'z');
                if (!sink.write(piece.data(), piece.size()) || !sink.is_writable()) {
                    clientGone = true;
                    return false;
                }
                // Paces a stream that has no end of its own: a new 64 KiB piece is due about every
                // 5 ms, so a connection that went on reading after the cancel would soon deliver
                // another chunk.
                std::this_thread::sleep_for(5ms);
                return true;
            });
        });
        Recorder r;
        std::unique_ptr<HttpConnection> connection = HttpConnection::start(qurl(server, "/stream"), &r);
        // Can be set after start() because callbacks do not come before the test spins. Both ways
        // of stopping run while the connection is still inside its own data callback; with reset()
        // the object is gone when the callback returns.
        r.onData = [&](HttpConnection& c) {
            if (destroyInside) connection.reset();
            else c.cancel();
        };
        ASSERT_TRUE(spinUntil([&] { return !r.events.empty() && r.events.back() == "data"; }));
        // The server sees the transfer end; whatever was still under way must not reach us.
        ASSERT_TRUE(spinUntil([&] { return clientGone.load(); }, 30000)) << destroyInside;
        // After cancel() the object still exists and is destroyed here, outside a callback; in the
        // other round the pointer is already null and this does nothing.
        connection.reset();
        QCoreApplication::processEvents();
        // processEvents() can leave deferred deletions waiting, so they are sent by hand. Any late
        // callback tied to them then happens before the checks rather than after the test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(r.events, (std::vector<std::string>{"response 200", "data"})) << destroyInside;
        // The event list merges data calls in a row, so only this count would reveal a second
        // chunk delivered after the stop.
        EXPECT_EQ(r.dataCalls, 1) << destroyInside;
    }
}

TEST(HttpConnection, ABodyPastItsLimitFailsTheConnection)
{
    // 3145745 bytes: the 17 puts the limit in the middle of the 64 KiB pieces that the server
    // writes.
    constexpr std::uint64_t kLimit = 3 * 1024 * 1024 + 17;
    struct Case {
        const char* name;
        // A plain function pointer, which lambdas without captures convert to. It lets the table
        // be built once while each round makes its handler from its own LimitBreakingAnswers.
        httplib::Server::Handler (*handler)(const LimitBreakingAnswers&);
        std::vector<std::string> events;
        std::uint64_t delivered;
    };
    const Case cases[] = {
        // Refused on the headers: the delegate never hears of an answer.
        {"announced past the limit", [](const LimitBreakingAnswers& a) { return a.announcedLength(kLimit + 1); },
         {"fail"}, 0},
        {"endless", [](const LimitBreakingAnswers& a) { return a.endlessBody(); }, {"response 200", "data", "fail"},
         kLimit},
        {"exactly the limit", [](const LimitBreakingAnswers& a) { return a.announcedLength(kLimit); },
         {"response 200", "data", "finish"}, kLimit},
    };
    for (const Case& c : cases) {
        TestHttpServer server;
        LimitBreakingAnswers answers;
        server.get("/song", c.handler(answers));
        Recorder r;
        auto connection = HttpConnection::start(qurl(server, "/song"), &r, kDefaultRequestTimeout, kLimit);
        ASSERT_TRUE(spinUntil([&] { return r.ended(); })) << c.name;
        EXPECT_EQ(r.events, c.events) << c.name;
        // An endless body is delivered right up to the limit. 48 pieces of 65536 bytes make
        // 3145728, and of the 49th the first 17 bytes must still arrive before the failure.
        EXPECT_EQ(std::uint64_t(r.body.size()), c.delivered) << c.name;
        if (r.events.back() == "fail") {
            EXPECT_EQ(r.failure, QStringLiteral("The answer is larger than %1 bytes").arg(kLimit)) << c.name;
        }
    }
}
