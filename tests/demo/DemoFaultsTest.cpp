// Each fault switch spoils exactly the answers it names and the service recovers afterwards; the
// song pace follows --rate.
#include "DemoServiceFixture.h"
#include "DemoTestSupport.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>

using orvane::demo::Faults;

namespace {

DemoServiceFixture::Adjust withFaults(const Faults& faults)
{
    return [faults](orvane::demo::Options& o) {
        o.generatorThreads = 0;
        o.faults = faults;
    };
}

TEST(DemoFaults, MissingSongUrlForTheNextAnswersOnly)
{
    Faults faults;
    faults.missingSongUrl = 2;
    DemoServiceFixture demo(withFaults(faults));
    std::vector<QString> urls;
    for (int i = 0; i < 3; ++i) {
        auto song = demotest::readPlay(demotest::get(demo.baseUrl(), "/iphone/play/3108").body);
        ASSERT_TRUE(song);
        urls.push_back(song->songURL());
    }
    EXPECT_TRUE(urls[0].isEmpty());
    EXPECT_TRUE(urls[1].isEmpty());
    EXPECT_FALSE(urls[2].isEmpty());
    EXPECT_EQ(demo.service().faults().missingSongUrl, 0);

    // Switched on again while running, for every answer.
    faults.missingSongUrl = orvane::demo::kEveryAnswer;
    demo.service().setFaults(faults);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(demotest::readPlay(demotest::get(demo.baseUrl(), "/iphone/play/3108").body)->songURL().isEmpty());
}

TEST(DemoFaults, EmptyChartListThenTheCharts)
{
    Faults faults;
    faults.emptyChartList = 1;
    DemoServiceFixture demo(withFaults(faults));
    auto first = demotest::readChartList(demotest::get(demo.baseUrl(), "/iphone/playlists/zephrola").body);
    auto second = demotest::readChartList(demotest::get(demo.baseUrl(), "/iphone/playlists/zephrola").body);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->isEmpty());
    EXPECT_EQ(second->size(), 3);
}

TEST(DemoFaults, BrokenDocumentsFailToParseOncePerCount)
{
    struct Case {
        const char* path;
        int Faults::*counter;
        bool (*parses)(const std::string&);
    };
    const Case cases[] = {
        {"/iphone/playlists/zephrola", &Faults::brokenChartList,
         [](const std::string& xml) { return demotest::readChartList(xml).has_value(); }},
        {"/iphone/songs/3107", &Faults::brokenSongList,
         [](const std::string& xml) { return demotest::readSongList(xml).has_value(); }},
        {"/iphone/play/3107", &Faults::brokenPlay, [](const std::string& xml) { return bool(demotest::readPlay(xml)); }},
        {"/iphone/appinfo?appname=Zephrola", &Faults::brokenSettings,
         [](const std::string& xml) { return demotest::readSettings(xml).has_value(); }},
    };
    DemoServiceFixture demo(withFaults({}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Faults faults;
        faults.*c.counter = 2;
        demo.service().setFaults(faults);
        for (int i = 0; i < 2; ++i) {
            const auto answer = demotest::get(demo.baseUrl(), c.path);
            EXPECT_EQ(answer.status, 200);
            EXPECT_FALSE(c.parses(answer.body)) << answer.body;
        }
        EXPECT_TRUE(c.parses(demotest::get(demo.baseUrl(), c.path).body));
    }
}

TEST(DemoFaults, SongConnectionCutAfterTheGivenBytes)
{
    Faults faults;
    faults.cutSongs = 1;
    faults.cutSongAfterBytes = 60000;
    DemoServiceFixture demo(withFaults(faults));
    httplib::Client client(demo.baseUrl());
    size_t received = 0;
    auto cut = client.Get("/media/4101.mp3", [&](const char*, size_t length) {
        received += length;
        return true;
    });
    EXPECT_FALSE(cut) << "a cut connection must not look like a whole answer";
    EXPECT_EQ(received, 60000u);

    const auto whole = demotest::get(demo.baseUrl(), "/media/4101.mp3");
    EXPECT_EQ(whole.status, 200);
    EXPECT_GT(whole.body.size(), 60000u);
    EXPECT_EQ(whole.contentLength, (long long)whole.body.size());
    EXPECT_TRUE(demotest::decodeMp3(whole.body).ok);
}

TEST(DemoFaults, ASongSentOnToAPortThatNeverAnswersThenTheSong)
{
    Faults faults;
    faults.songsRedirectedToSilence = 1;
    DemoServiceFixture demo(withFaults(faults));
    httplib::Client client(demo.baseUrl());
    const auto moved = client.Get("/media/4101.mp3");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 302);
    const std::string location = moved->get_header_value("Location");
    const std::regex target(R"(http://127\.0\.0\.1:(\d+)/media/4101\.mp3)");
    std::smatch port;
    ASSERT_TRUE(std::regex_match(location, port, target)) << location;
    EXPECT_NE(std::stoi(port[1]), demo.service().port());

    // The connection is taken and the request goes unanswered until the client gives up.
    httplib::Client silent("http://127.0.0.1:" + port[1].str());
    silent.set_read_timeout(1, 0);
    const auto nothing = silent.Get("/media/4101.mp3");
    EXPECT_EQ(nothing.error(), httplib::Error::Read);

    const auto whole = demotest::get(demo.baseUrl(), "/media/4101.mp3");
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(demotest::decodeMp3(whole.body).ok);
}

TEST(DemoFaults, StalledAnswerHoldsOnlyItselfAndEndsWithTheService)
{
    Faults faults;
    faults.stalledAnswers = 1;
    faults.stallEndpoint = orvane::demo::Endpoint::Play;
    faults.stallSeconds = 600;
    auto demo = std::make_unique<DemoServiceFixture>(withFaults(faults));
    const std::string base = demo->baseUrl();
    auto stalled = std::async(std::launch::async, [base] { return demotest::get(base, "/iphone/play/3108"); });
    for (int i = 0; i < 3000 && demo->service().faults().stalledAnswers != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(demo->service().faults().stalledAnswers, 0) << "the stalled request never arrived";

    // Other answers still flow while one is held back.
    EXPECT_TRUE(demotest::readPlay(demotest::get(base, "/iphone/play/3108").body));
    EXPECT_EQ(stalled.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // Stopping the service does not wait out the stall.
    demo.reset();
    EXPECT_EQ(stalled.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(DemoFaults, SongsStreamAtTheGivenRate)
{
    constexpr long long kRate = 80000;
    DemoServiceFixture demo([](orvane::demo::Options& o) {
        o.generatorThreads = 0;
        o.rate = kRate;
    });
    // Made before the clock starts, so only the streaming is timed.
    const auto first = demotest::get(demo.baseUrl(), "/media/4102.mp3");
    const auto started = std::chrono::steady_clock::now();
    const auto paced = demotest::get(demo.baseUrl(), "/media/4102.mp3");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(paced.status, 200);
    EXPECT_EQ(paced.body, first.body);
    // A lower bound only: the pace may be slower on a loaded machine, never faster.
    EXPECT_GE(seconds, double(paced.body.size()) / kRate - 0.2);
}

} // namespace
