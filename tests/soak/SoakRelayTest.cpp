// The soak's fault relay against a real server on loopback: documents come back with its own
// address and uncompressed, and each song fault does to one song answer what it says.
#include "SoakRelay.h"

#include "TestHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Kind = SoakRelay::SongFault::Kind;
constexpr size_t kSongBytes = 40000;

std::unique_ptr<SoakRelay> relayTo(const TestHttpServer& server)
{
    std::string error;
    auto relay = SoakRelay::start(server.baseUrl().substr(strlen("http://")), &error);
    EXPECT_TRUE(relay) << error;
    return relay;
}

httplib::Client clientOf(const SoakRelay& relay)
{
    httplib::Client client("http://" + relay.address());
    client.set_read_timeout(10, 0);
    return client;
}

} // namespace

TEST(SoakRelay, DocumentsNameTheRelayAndComeUncompressed)
{
    TestHttpServer server;
    bool offeredCompression = true;
    const std::string address = server.baseUrl().substr(strlen("http://"));
    server.get("/doc", [&](const httplib::Request& req, httplib::Response& res) {
        offeredCompression = req.has_header("Accept-Encoding");
        res.set_content("<a>http://" + address + "/x</a><b>http://" + address + "/y</b>", "text/xml");
    });
    auto relay = relayTo(server);
    ASSERT_TRUE(relay);
    auto client = clientOf(*relay);
    const auto answer = client.Get("/doc", {{"Accept-Encoding", "gzip, deflate"}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(offeredCompression);
    EXPECT_EQ(answer->body, "<a>http://" + relay->address() + "/x</a><b>http://" + relay->address() + "/y</b>");
    EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(answer->body.size()));
}

TEST(SoakRelay, EachSongFaultSpoilsOneSongAnswer)
{
    struct Case {
        const char* what;
        SoakRelay::SongFault fault;
        size_t bytes;      // the answer's whole length as the client gets it
        double atLeast;    // seconds the answer takes at least
    };
    const Case cases[] = {
        {"none", {}, kSongBytes, 0},
        {"shortened, whole", {Kind::Shorten, 0, 1000, 0}, 1000, 0},
        {"slow", {Kind::Slow, 50000, 0, 0}, kSongBytes, 0.7},
        {"stalled after some bytes", {Kind::StallAfter, 0, 10000, 1.0}, kSongBytes, 1.0},
    };
    TestHttpServer server;
    server.serve("/song", std::string(kSongBytes, 'a'), 200, "audio/mpeg");
    auto relay = relayTo(server);
    ASSERT_TRUE(relay);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = clientOf(*relay);
        relay->armSongFault(c.fault);
        const auto start = std::chrono::steady_clock::now();
        const auto answer = client.Get("/song");
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body.size(), c.bytes);
        EXPECT_GE(took, c.atLeast * 0.95);
        // Spent: the next answer is whole and prompt.
        const auto next = client.Get("/song");
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body.size(), kSongBytes);
    }
    EXPECT_EQ(relay->songAnswers(), 8);
    EXPECT_EQ(relay->songFaultsPlayed(), 3);
}
