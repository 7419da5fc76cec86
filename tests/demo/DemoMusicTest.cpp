// The songs are real music: MP3 files that decode cleanly at 44.1 kHz stereo, with sound across the
// spectrum (bass, chords, melody, drums), lengths as announced, and each song its own.
#include "DemoServiceFixture.h"
#include "DemoTestSupport.h"

#include <gtest/gtest.h>

#include <future>

namespace {

struct PlayedSong {
    ASongPtr song;
    std::string mp3;
};

// Play answers of every chart, and their MP3 files fetched at the same time.
std::vector<PlayedSong> playFromEachChart(DemoServiceFixture& demo, int perChart)
{
    auto charts = demotest::readChartList(demotest::get(demo.baseUrl(), "/iphone/playlists/zephrola").body);
    std::vector<ASongPtr> songs;
    for (const auto& chart : charts.value_or(QList<APlaylistPtr>()))
        for (int i = 0; i < perChart; ++i)
            songs.push_back(demotest::readPlay(demotest::get(demo.baseUrl(), demotest::pathOf(chart->playUrl().toStdString())).body));
    std::vector<std::future<std::string>> bodies;
    for (const auto& song : songs)
        bodies.push_back(std::async(std::launch::async, [&, url = song ? song->songURL().toStdString() : ""] {
            return demotest::get(demo.baseUrl(), demotest::pathOf(url)).body;
        }));
    std::vector<PlayedSong> played;
    for (size_t i = 0; i < songs.size(); ++i) played.push_back({songs[i], bodies[i].get()});
    return played;
}

TEST(DemoMusic, SongsDecodeWithSoundAcrossTheSpectrum)
{
    DemoServiceFixture demo([](orvane::demo::Options& o) { o.generatorThreads = 0; });
    const auto played = playFromEachChart(demo, 2);
    ASSERT_EQ(played.size(), 6u);

    std::vector<demotest::Spectrum> spectra;
    for (const auto& [song, mp3] : played) {
        ASSERT_TRUE(song);
        SCOPED_TRACE(song->songName().toStdString());
        // More than the player's 57,344-byte start threshold even for the shortest song.
        EXPECT_GT(mp3.size(), 57344u);
        const auto audio = demotest::decodeMp3(mp3);
        ASSERT_TRUE(audio.ok);
        EXPECT_EQ(audio.rate, 44100);
        EXPECT_EQ(audio.channels, 2);
        EXPECT_GE(audio.seconds(), 4.0);
        EXPECT_LE(audio.seconds(), 8.5);
        EXPECT_NEAR(audio.seconds(), song->duration(), 1.0);
        // At 128 kbit/s a second is 16,000 bytes.
        EXPECT_NEAR(double(mp3.size()) / audio.seconds(), 16000.0, 800.0);

        const auto spectrum = demotest::spectrumOf(audio);
        EXPECT_GT(spectrum.rms, 0.05) << "close to silence";
        // A steady tone puts 80% of its power into about three bins, a chord into a dozen.
        EXPECT_GE(spectrum.binsForMostPower, 10) << "a few tones carry most of the power";
        int bandsWithSound = 0;
        for (double share : spectrum.bandShare) bandsWithSound += share > 0.002;
        EXPECT_GE(bandsWithSound, 5) << "low " << spectrum.bandShare[0] << " / " << spectrum.bandShare[1] << " / "
                                     << spectrum.bandShare[2] << " / " << spectrum.bandShare[3] << " / "
                                     << spectrum.bandShare[4] << " / " << spectrum.bandShare[5] << " high";
        spectra.push_back(spectrum);
    }

    // Different seeds give different mixes, not one song under six names.
    int differingPairs = 0, pairs = 0;
    for (size_t a = 0; a < spectra.size(); ++a)
        for (size_t b = a + 1; b < spectra.size(); ++b) {
            double distance = 0;
            for (size_t k = 0; k < spectra[a].bandShare.size(); ++k)
                distance += std::abs(spectra[a].bandShare[k] - spectra[b].bandShare[k]);
            ++pairs;
            differingPairs += distance > 0.05;
        }
    EXPECT_GE(differingPairs, pairs * 3 / 4);
}

TEST(DemoMusic, FullLengthSongsLastTwentyToSixtySeconds)
{
    DemoServiceFixture demo([](orvane::demo::Options& o) {
        o.shortSongs = false;
        o.generatorThreads = 0;
    });
    const auto song = demotest::readPlay(demotest::get(demo.baseUrl(), "/iphone/play/3099").body);
    ASSERT_TRUE(song);
    const auto audio = demotest::decodeMp3(demotest::get(demo.baseUrl(), demotest::pathOf(song->songURL().toStdString())).body);
    ASSERT_TRUE(audio.ok);
    EXPECT_GE(audio.seconds(), 20.0);
    EXPECT_LE(audio.seconds(), 61.0);
    EXPECT_NEAR(audio.seconds(), song->duration(), 1.0);
}

} // namespace
