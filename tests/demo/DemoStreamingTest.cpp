// Songs are sent while they are made: the first bytes leave at once, the announced length is the
// exact length of the file, every client of a song in the making gets all of it, the cache ends up
// with the same bytes, and the fault switches act on streamed songs too. Inside the player the
// makers run at a low priority.
#include "DemoServiceFixture.h"
#include "DemoTestSupport.h"
#include "catalogue/Mp3Encoder.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sched.h>
#include <sys/resource.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string onlyFileIn(const std::string& dir)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    if (files.size() != 1) return {};
    std::ifstream in(files[0], std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DemoStreaming, AnnouncedSizeIsTheEncodersExactOutput)
{
    for (size_t frames : {1151u, 1152u, 1153u, 44100u * 4, 44100u * 8 + 7}) {
        SCOPED_TRACE(frames);
        const std::vector<int16_t> silence(frames * 2, 0);
        EXPECT_EQ((long long)orvane::demo::Mp3Encoder::encodeAll(silence).size(),
                  orvane::demo::Mp3Encoder::fileSize(frames));
    }
}

TEST(DemoStreaming, UncachedFullSongStartsAtOnceAndMatchesTheCache)
{
    DemoServiceFixture demo([](orvane::demo::Options& o) {
        o.shortSongs = false;
        o.generatorThreads = 0;
    });
    httplib::Client client(demo.baseUrl());
    client.set_read_timeout(60, 0);
    std::string streamed;
    Clock::time_point firstByte{};
    const auto asked = Clock::now();
    auto res = client.Get("/media/4104.mp3", [&](const char* data, size_t length) {
        if (streamed.empty()) firstByte = Clock::now();
        streamed.append(data, length);
        return true;
    });
    const double whole = std::chrono::duration<double>(Clock::now() - asked).count();
    ASSERT_TRUE(res);
    const double first = std::chrono::duration<double>(firstByte - asked).count();
    std::printf("[ measure  ] uncached full song: first byte after %.3f s, all %zu bytes after %.2f s\n", first,
                streamed.size(), whole);
    EXPECT_LT(first, 2.0);
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(streamed.size()));
    EXPECT_EQ(demo.service().stats().songsGenerated, 1);
    EXPECT_EQ(onlyFileIn(demo.cacheDir()), streamed) << "the cache holds other bytes than were sent";
    EXPECT_EQ(demotest::get(demo.baseUrl(), "/media/4104.mp3").body, streamed);
    const auto audio = demotest::decodeMp3(streamed);
    ASSERT_TRUE(audio.ok);
    EXPECT_GE(audio.seconds(), 20.0);
}

TEST(DemoStreaming, ClientsOfASongInTheMakingAllGetItWhole)
{
    DemoServiceFixture demo([](orvane::demo::Options& o) { o.generatorThreads = 0; });
    const std::string base = demo.baseUrl();
    std::vector<std::future<demotest::Answer>> answers;
    for (int i = 0; i < 4; ++i) {
        answers.push_back(std::async(std::launch::async, [&] { return demotest::get(base, "/media/4105.mp3"); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(40)); // join at different points of the making
    }
    std::vector<demotest::Answer> got;
    for (auto& answer : answers) got.push_back(answer.get());
    for (const auto& answer : got) {
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.contentLength, (long long)answer.body.size());
        EXPECT_EQ(answer.body, got[0].body);
    }
    EXPECT_EQ(demo.service().stats().songsGenerated, 1);
    EXPECT_EQ(onlyFileIn(demo.cacheDir()), got[0].body);
    EXPECT_TRUE(demotest::decodeMp3(got[0].body).ok);
}

TEST(DemoStreaming, FaultSwitchesActOnStreamedSongs)
{
    orvane::demo::Faults faults;
    faults.cutSongs = 1;
    faults.cutSongAfterBytes = 60000;
    DemoServiceFixture demo([&](orvane::demo::Options& o) {
        o.generatorThreads = 0;
        o.faults = faults;
        o.rate = 400000;
    });
    httplib::Client client(demo.baseUrl());
    size_t received = 0;
    auto cut = client.Get("/media/4106.mp3", [&](const char*, size_t length) {
        received += length;
        return true;
    });
    EXPECT_FALSE(cut) << "a cut connection must not look like a whole answer";
    EXPECT_EQ(received, 60000u);

    // Paced, while the next song is made: never faster than the rate.
    const auto started = Clock::now();
    const auto paced = demotest::get(demo.baseUrl(), "/media/4107.mp3");
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_EQ(paced.status, 200);
    EXPECT_EQ(paced.contentLength, (long long)paced.body.size());
    EXPECT_GE(seconds, double(paced.body.size()) / 400000 - 0.2);
}

// The policy and niceness of every thread of this process.
std::vector<std::pair<int, int>> threadPriorities()
{
    std::vector<std::pair<int, int>> all;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        const int tid = std::stoi(entry.path().filename().string());
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, id_t(tid));
        all.emplace_back(sched_getscheduler(tid), errno ? 0 : nice);
    }
    return all;
}

TEST(DemoStreaming, LowPriorityMakersStayOutOfThePlayersWay)
{
    DemoServiceFixture demo([](orvane::demo::Options& o) {
        o.generatorThreads = 1;
        o.lowPriorityMaking = true;
        o.makeNextAhead = true;
    });
    // Relative to the niceness the test runs at (a suite started under `nice` included).
    const int base = getpriority(PRIO_PROCESS, 0);
    auto hasThread = [](int policy, int nice) {
        for (const auto& [p, n] : threadPriorities())
            if (p == policy && n == nice) return true;
        return false;
    };
    // The worker for songs made ahead lowers itself as it starts.
    for (int i = 0; i < 500 && !hasThread(SCHED_IDLE, base); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(hasThread(SCHED_IDLE, base));
    // A song asked for is made by a maker of its own, nice but not idle; the test thread stays as it was.
    std::atomic<bool> seen{false};
    auto song = std::async(std::launch::async, [&] {
        httplib::Client client(demo.baseUrl());
        return client.Get("/media/4108.mp3", [&](const char*, size_t) {
            seen = seen || hasThread(SCHED_OTHER, std::min(19, base + 10));
            return true;
        });
    });
    auto res = song.get();
    ASSERT_TRUE(res);
    EXPECT_TRUE(seen);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), base);
}

} // namespace
