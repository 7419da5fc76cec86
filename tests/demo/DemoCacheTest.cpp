// The song cache: a later start reuses the files, short and full songs never mix, a song asked for
// by several clients at once is made once, the first song can be made before anyone asks, and no
// half-written file is left behind.
#include "DemoServiceFixture.h"
#include "DemoTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> filesIn(const std::string& dir)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    return files;
}

TEST(DemoCache, SecondStartReusesTheSongs)
{
    DemoServiceFixture demo([](orvane::demo::Options& o) { o.generatorThreads = 0; });
    const auto first = demotest::get(demo.baseUrl(), "/media/4103.mp3");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(demo.service().stats().songsGenerated, 1);
    auto files = filesIn(demo.cacheDir());
    ASSERT_EQ(files.size(), 1u) << "a temporary file was left behind";
    const auto written = fs::last_write_time(files[0]);

    demo.restart([](orvane::demo::Options& o) { o.generatorThreads = 0; });
    EXPECT_EQ(demo.service().stats().songsFromCache, 1);
    const auto again = demotest::get(demo.baseUrl(), "/media/4103.mp3");
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(demo.service().stats().songsGenerated, 0);
    EXPECT_EQ(fs::last_write_time(files[0]), written);

    // Full songs are cached apart from short ones.
    demo.restart([](orvane::demo::Options& o) {
        o.generatorThreads = 0;
        o.shortSongs = false;
    });
    EXPECT_EQ(demo.service().stats().songsFromCache, 0);
    const auto full = demotest::get(demo.baseUrl(), "/media/4103.mp3");
    EXPECT_GT(full.body.size(), first.body.size());
    EXPECT_EQ(filesIn(demo.cacheDir()).size(), 2u);
}

TEST(DemoCache, ConcurrentRequestsWaitForOneMaking)
{
    DemoServiceFixture demo([](orvane::demo::Options& o) { o.generatorThreads = 2; });
    const std::string base = demo.baseUrl();
    // A play answer sets the song going at once; the requests that follow wait for it or make it.
    const auto song = demotest::readPlay(demotest::get(base, "/iphone/play/3099").body);
    ASSERT_TRUE(song);
    const std::string path = demotest::pathOf(song->songURL().toStdString());
    std::vector<std::future<demotest::Answer>> answers;
    for (int i = 0; i < 4; ++i)
        answers.push_back(std::async(std::launch::async, [&] { return demotest::get(base, path); }));
    std::vector<std::string> bodies;
    for (auto& answer : answers) bodies.push_back(answer.get().body);
    for (const auto& body : bodies) {
        EXPECT_GT(body.size(), 57344u);
        EXPECT_EQ(body, bodies[0]);
    }
    EXPECT_EQ(demo.service().stats().songsGenerated, 1);
}

TEST(DemoCache, BackgroundMakingFillsTheCache)
{
    DemoServiceFixture demo([](orvane::demo::Options& o) {
        o.backgroundGeneration = true;
        o.generatorThreads = 3;
    });
    // Only the newest chart's first few songs are waited for; the rest keep the workers busy until stop.
    for (int i = 0; i < 600 && demo.service().stats().songsGenerated < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(demo.service().stats().songsGenerated, 3);
    const auto song = demotest::readPlay(demotest::get(demo.baseUrl(), "/iphone/play/3108").body);
    ASSERT_TRUE(song);
    EXPECT_TRUE(demotest::decodeMp3(demotest::get(demo.baseUrl(), demotest::pathOf(song->songURL().toStdString())).body).ok);
}

TEST(DemoCache, FirstSongMadeAheadIsTheFirstOneAnswered)
{
    DemoServiceFixture demo([](orvane::demo::Options& o) {
        o.generatorThreads = 0;
        o.makeFirstSongAhead = true;
    });
    // Made with nothing asked: the song the newest chart's first play answer will give.
    for (int i = 0; i < 600 && demo.service().stats().songsGenerated < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(demo.service().stats().songsGenerated, 1);
    EXPECT_EQ(demo.service().stats().requestsReceived, 0);
    const auto song = demotest::readPlay(demotest::get(demo.baseUrl(), "/iphone/play/3108").body);
    ASSERT_TRUE(song);
    const auto body = demotest::get(demo.baseUrl(), demotest::pathOf(song->songURL().toStdString()));
    EXPECT_TRUE(demotest::decodeMp3(body.body).ok);
    EXPECT_EQ(demo.service().stats().songsGenerated, 1) << "the first song was made again";
    const auto art = demotest::get(demo.baseUrl(), demotest::pathOf(song->albumArtURL().toStdString()));
    EXPECT_EQ(art.status, 200);
}

} // namespace
