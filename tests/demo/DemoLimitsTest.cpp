// The service inside the player must stay up under abuse: malformed ids get a plain 400, oversized or
// overfull request heads a 431, slow clients are cut off at the request deadline so they cannot hold
// the workers, and a flood of reports keeps only the newest in memory. Each case ends with a normal
// request answered promptly.
#include "DemoServiceFixture.h"
#include "DemoTestSupport.h"
#include "http/GuardedServer.h"
#include "http/ReportBook.h"

#include <QFile>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

using orvane::demo::GuardedServer;
using Clock = std::chrono::steady_clock;

namespace {

// A plain TCP connection for what a well-behaved client library would never send.
class RawConnection {
public:
    explicit RawConnection(int port) : fSock(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fConnected = ::connect(fSock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawConnection() { ::close(fSock); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fConnected; }
    // False once the service has closed its side.
    bool send(const std::string& bytes) { return ::send(fSock, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }
    // One answer with its Content-Length body, the connection left open.
    std::string readAnswer(std::chrono::milliseconds timeout)
    {
        return readUntil(timeout, [](const std::string& all) {
            const size_t headEnd = all.find("\r\n\r\n");
            if (headEnd == std::string::npos) return false;
            const size_t field = all.find("Content-Length: ");
            const size_t length = field < headEnd ? size_t(std::stoul(all.substr(field + 16))) : 0;
            return all.size() >= headEnd + 4 + length;
        });
    }
    // Everything until the service closes the connection, or until `timeout`.
    std::string readToEnd(std::chrono::milliseconds timeout)
    {
        return readUntil(timeout, [](const std::string&) { return false; });
    }

private:
    // What arrives until `complete` holds for it, the service closes the connection, or `timeout`.
    std::string readUntil(std::chrono::milliseconds timeout, const std::function<bool(const std::string&)>& complete)
    {
        std::string all;
        const auto until = Clock::now() + timeout;
        while (!complete(all)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{fSock, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return all;
            char buffer[4096];
            const ssize_t n = ::recv(fSock, buffer, sizeof buffer, 0);
            if (n <= 0) return all;
            all.append(buffer, size_t(n));
        }
        return all;
    }

    int fSock;
    bool fConnected = false;
};

// The chart list within a second: what "the service still answers promptly" means here.
void expectPromptAnswer(const std::string& base)
{
    const auto started = Clock::now();
    const auto answer = demotest::get(base, "/iphone/playlists/zephrola");
    EXPECT_EQ(answer.status, 200);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
}

DemoServiceFixture::Adjust noMakers()
{
    return [](orvane::demo::Options& o) { o.generatorThreads = 0; };
}

TEST(DemoLimits, MalformedIdsAreBadRequestsThatNameNoInsides)
{
    DemoServiceFixture demo(noMakers());
    httplib::Client client(demo.baseUrl());
    for (const char* path : {"/media/12x.mp3", "/media/99999999999999999999.mp3", "/iphone/play/abc", "/iphone/songs/-1",
                             "/art/0x10.png", "/iphone/feedback?song_id=abc", "/iphone/feedback", "/song/1e3",
                             "/charts/%20", "/iphone/event/play_started/3108/x/1", "/reports?page=last"}) {
        SCOPED_TRACE(path);
        auto res = client.Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_FALSE(res->has_header("EXCEPTION_WHAT"));
        EXPECT_EQ(res->body.find("sto"), std::string::npos) << res->body;
    }
    expectPromptAnswer(demo.baseUrl());
}

TEST(DemoLimits, OversizedAndOverfullHeadsAreRefused)
{
    DemoServiceFixture demo(noMakers());
    const std::string request = "GET /iphone/playlists/zephrola HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::string manyFields;
    for (size_t i = 0; i <= GuardedServer::kMaxRequestHeaderFields; ++i) manyFields += "X-F" + std::to_string(i) + ": 1\r\n";
    struct Case {
        const char* what;
        std::string head;
    };
    const Case cases[] = {
        {"one huge field", request + "X-Big: " + std::string(GuardedServer::kMaxRequestHeadBytes, 'a') + "\r\n\r\n"},
        {"a huge request line", "GET /" + std::string(GuardedServer::kMaxRequestHeadBytes, 'a') + " HTTP/1.1\r\n\r\n"},
        {"too many fields", request + manyFields + "\r\n"},
        // Never ends: refused once the limit is passed, not after the whole megabyte.
        {"an endless head", request + "X-Endless: " + std::string(1 << 20, 'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection connection(demo.service().port());
        ASSERT_TRUE(connection.connected());
        connection.send(c.head);
        const std::string answer = connection.readToEnd(std::chrono::seconds(10));
        EXPECT_EQ(answer.rfind("HTTP/1.1 431 ", 0), 0u) << answer.substr(0, 200);
    }
    // Within the limits, a full head is fine.
    std::string fullHead = request;
    // Host and Connection are two of the fields.
    for (size_t i = 0; i + 2 < GuardedServer::kMaxRequestHeaderFields; ++i) fullHead += "X-F" + std::to_string(i) + ": 1\r\n";
    RawConnection fine(demo.service().port());
    fine.send(fullHead + "Connection: close\r\n\r\n");
    EXPECT_EQ(fine.readToEnd(std::chrono::seconds(10)).rfind("HTTP/1.1 200 ", 0), 0u);
    expectPromptAnswer(demo.baseUrl());
}

// Many more slow or idle clients than there are workers, all held open at once: none of them
// holds a worker, so a normal request is answered at once all the while.
TEST(DemoLimits, HundredsOfSlowOrIdleClientsLeaveTheServiceAnswering)
{
    const std::string partial = "GET /iphone/playlists/zephrola HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    const std::string whole = "GET /iphone/playlists/zephrola HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Case {
        const char* what;
        size_t clients;
        bool trickle;      // a byte to each every 100 ms, never ending the head
        bool answeredOnce; // one whole request answered, then idle on the kept-alive connection
    };
    const Case cases[] = {
        {"trickling their heads", 100, true, false},
        {"idle after an answer", 100, false, true},
        {"silent, more than are kept waiting", GuardedServer::kMaxWaitingConnections + 100, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemoServiceFixture demo(noMakers());
        std::vector<std::unique_ptr<RawConnection>> clients;
        for (size_t i = 0; i < c.clients; ++i) {
            clients.push_back(std::make_unique<RawConnection>(demo.service().port()));
            ASSERT_TRUE(clients.back()->connected());
            if (c.answeredOnce) {
                ASSERT_TRUE(clients.back()->send(whole));
                ASSERT_EQ(clients.back()->readAnswer(std::chrono::seconds(10)).rfind("HTTP/1.1 200 ", 0), 0u) << i;
            } else if (c.trickle) {
                clients.back()->send(partial);
            }
        }
        std::atomic<bool> trickling{c.trickle};
        std::thread trickler([&] {
            while (trickling) {
                for (auto& client : clients) client->send("a");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        for (int i = 0; i < 5; ++i) expectPromptAnswer(demo.baseUrl());
        trickling = false;
        trickler.join();
        if (c.clients > GuardedServer::kMaxWaitingConnections) {
            EXPECT_EQ(clients.front()->readToEnd(std::chrono::seconds(1)), "") << "the longest waiting made room";
        }
    }
}

TEST(DemoLimits, SlowClientsAreCutOffAndCannotHoldTheWorkers)
{
    DemoServiceFixture demo(noMakers());
    const std::string partial = "GET /iphone/playlists/zephrola HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    // A few slow clients leave the other workers free.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(std::make_unique<RawConnection>(demo.service().port()));
        slow.back()->send(partial);
    }
    expectPromptAnswer(demo.baseUrl());

    // More than there are workers, some trickling a byte at a time, some silent after half a head.
    const auto started = Clock::now();
    for (int i = 0; i < 36; ++i) {
        slow.push_back(std::make_unique<RawConnection>(demo.service().port()));
        slow.back()->send(partial);
    }
    std::atomic<bool> trickling{true};
    std::thread trickler([&] {
        std::vector<bool> open(8, true);
        while (trickling && std::count(open.begin(), open.end(), true) > 0)
            for (size_t i = 0; i < 8 && trickling; ++i) {
                if (open[i]) open[i] = slow[i]->send("a");
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
    });
    const auto answer = demotest::get(demo.baseUrl(), "/iphone/playlists/zephrola");
    const double waited = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(answer.status, 200);
    // Held back at most about one deadline, however many slow clients came before it.
    EXPECT_LT(waited, 3.0 * double(GuardedServer::kRequestDeadline.count())) << "waited " << waited << " s";
    std::printf("[ measure  ] a normal request behind 40 slow clients: answered after %.2f s\n", waited);

    // The first few were served first and are told at their deadline.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(slow[i]->readToEnd(std::chrono::seconds(20)).rfind("HTTP/1.1 408 ", 0), 0u) << "client " << i;
    expectPromptAnswer(demo.baseUrl());
    trickling = false;
    trickler.join();

    // Stopping does not wait for the slow clients still being served.
    const auto stopping = Clock::now();
    demo.service().stop();
    for (size_t i = 4; i < slow.size(); ++i) slow[i]->readToEnd(std::chrono::seconds(20));
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(3));
}

// Brotli costs seconds of CPU on a long song list; whatever a client offers, documents go out in
// gzip or as they are, and read the same either way.
TEST(DemoLimits, DocumentsAreCompressedWithGzipOnly)
{
    DemoServiceFixture demo(noMakers());
    httplib::Client client(demo.baseUrl());
    const auto charts = demotest::readChartList(demotest::get(demo.baseUrl(), "/iphone/playlists/zephrola").body);
    ASSERT_TRUE(charts && !charts->isEmpty());
    const std::string path = demotest::pathOf(charts->front()->songsUrl().toStdString());
    const auto plain = client.Get(path, {{"Accept-Encoding", "identity"}});
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->status, 200);
    ASSERT_FALSE(plain->has_header("Content-Encoding"));
    struct Case {
        const char* offered;
        const char* used; // "": none
    };
    const Case cases[] = {
        {"br", ""},
        {"br, gzip", "gzip"},
        {"gzip, deflate, br", "gzip"},
        {"BR;q=1.0, GZip;q=0.5", "gzip"},
        {"br, gzip;q=0", ""},
        {"br, gzip;q=0.000", ""},
        {"br, gzip;q=0.01", "gzip"},
        {"x-brand-new", ""},
        {"deflate", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        const auto answer = client.Get(path, {{"Accept-Encoding", c.offered}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->get_header_value("Content-Encoding"), c.used);
        EXPECT_EQ(answer->body, plain->body) << "the client library undoes the gzip";
    }
    expectPromptAnswer(demo.baseUrl());
}

TEST(DemoLimits, AFloodOfReportsKeepsTheNewestAndLogsThemAll)
{
    const std::string log = (std::filesystem::temp_directory_path() /
                             ("orvane-demo-flood-" + std::to_string(::getpid()) + ".jsonl")).string();
    std::filesystem::remove(log);
    DemoServiceFixture demo([&](orvane::demo::Options& o) {
        o.generatorThreads = 0;
        o.reportLog = log;
    });
    const size_t total = orvane::demo::kReportsKept + 150;
    constexpr size_t kSenders = 4;
    std::vector<std::thread> senders;
    for (size_t s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            httplib::Client client(demo.baseUrl());
            client.set_keep_alive(true);
            for (size_t i = s; i < total; i += kSenders)
                client.Get("/iphone/notify?Flood" + std::to_string(i) + "&app=Zephrola");
        });
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(demo.service().waitForReports(total, std::chrono::seconds(30)));
    EXPECT_EQ(demo.service().stats().reportsReceived, (long long)total);
    EXPECT_EQ(demo.service().reports().size(), orvane::demo::kReportsKept);

    const auto page = demotest::get(demo.baseUrl(), "/reports").body;
    size_t rows = 0;
    for (size_t at = page.find("<tr><td>"); at != std::string::npos; at = page.find("<tr><td>", at + 1)) ++rows;
    EXPECT_EQ(rows, orvane::demo::ReportBook::kReportsPerPage);
    EXPECT_NE(demotest::get(demo.baseUrl(), "/reports?page=9999").status, 500);

    QFile file(QString::fromStdString(log));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(size_t(file.readAll().trimmed().split('\n').size()), total);
    file.close();
    std::filesystem::remove(log);
    expectPromptAnswer(demo.baseUrl());
}

} // namespace
