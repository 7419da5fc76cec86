// The command line of orvane-demo-service: options and fault switches into the options struct,
// mistakes refused, and the program itself answering on the port it prints.
#include "DemoOptions.h"
#include "DemoTestSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvane::demo;

namespace {

bool parse(std::vector<std::string> args, Options& options, std::string& error)
{
    return parseCommandLine(args, options, error);
}

TEST(DemoCommandLine, OptionsAndFaults)
{
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"--bind", "0.0.0.0", "--port", "8123", "--rate", "32000", "--cache", "/tmp/c", "--short",
                       "--report-log", "/tmp/r.jsonl", "--no-background", "--threads", "3", "--shuffle-seed", "7",
                       "--missing-song-url", "2", "--empty-chart-list", "-1", "--broken", "play:3", "--broken",
                       "settings", "--cut-song", "60000:1", "--redirect-song-to-silence", "2", "--stall", "song:2.5:4"},
                      o, error))
        << error;
    EXPECT_EQ(o.bind, "0.0.0.0");
    EXPECT_EQ(o.port, 8123);
    EXPECT_EQ(o.rate, 32000);
    EXPECT_EQ(o.cacheDir, "/tmp/c");
    EXPECT_TRUE(o.shortSongs);
    EXPECT_EQ(o.reportLog, "/tmp/r.jsonl");
    EXPECT_FALSE(o.backgroundGeneration);
    EXPECT_EQ(o.generatorThreads, 3);
    EXPECT_EQ(o.shuffleSeed, 7u);
    EXPECT_EQ(o.faults.missingSongUrl, 2);
    EXPECT_EQ(o.faults.emptyChartList, kEveryAnswer);
    EXPECT_EQ(o.faults.brokenPlay, 3);
    EXPECT_EQ(o.faults.brokenSettings, kEveryAnswer);
    EXPECT_EQ(o.faults.brokenChartList, 0);
    EXPECT_EQ(o.faults.cutSongAfterBytes, 60000);
    EXPECT_EQ(o.faults.cutSongs, 1);
    EXPECT_EQ(o.faults.songsRedirectedToSilence, 2);
    EXPECT_EQ(o.faults.stallEndpoint, Endpoint::Song);
    EXPECT_DOUBLE_EQ(o.faults.stallSeconds, 2.5);
    EXPECT_EQ(o.faults.stalledAnswers, 4);

    Options music;
    ASSERT_TRUE(parse({"--music", "/m/one", "--music", "two", "--years", "1999-2008", "--database", "/tmp/i.sqlite",
                       "--index-threads", "4", "--verbose"},
                      music, error))
        << error;
    EXPECT_EQ(music.musicFolders, (std::vector<std::string>{"/m/one", "two"}));
    EXPECT_EQ(music.years, std::pair(1999, 2008));
    EXPECT_EQ(music.musicDatabase, "/tmp/i.sqlite");
    EXPECT_EQ(music.indexThreads, 4);
    EXPECT_TRUE(music.verbose);

    Options defaults;
    EXPECT_TRUE(defaults.musicFolders.empty()) << "the made-up charts unless a folder is named";
    EXPECT_EQ(defaults.bind, "127.0.0.1") << "the service listens on loopback unless told otherwise";
    EXPECT_EQ(defaults.port, 0);
}

TEST(DemoCommandLine, MistakesAreRefused)
{
    const std::vector<std::vector<std::string>> mistakes{
        {"--port"}, {"--port", "70000"}, {"--port", "80x"}, {"--rate", "-5"}, {"--threads", "0"},
        {"--broken", "song"}, {"--broken", "play:x"}, {"--broken", "play:1:2"}, {"--cut-song", "abc"},
        {"--stall", "play"}, {"--stall", "nowhere:1"}, {"--stall", "play:-1"}, {"--frobnicate"},
        {"--music"}, {"--music", ""}, {"--years", "2008"}, {"--years", "2010-2008"}, {"--years", "0-5"},
        {"--years", "1990-10000"}, {"--index-threads", "0"}};
    for (const auto& args : mistakes) {
        Options o;
        std::string error;
        EXPECT_FALSE(parse(args, o, error)) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
    }
    Options o;
    std::string error;
    EXPECT_FALSE(parse({"--help"}, o, error));
    EXPECT_TRUE(error.empty());
}

TEST(DemoCommandLine, ProgramPrintsItsPortAndServes)
{
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    QProcess program;
    const std::string base = demotest::startStandAlone(program, DEMO_SERVICE_EXECUTABLE,
                                                       {"--short", "--no-background", "--cache", cache.path(), "--empty-chart-list", "1"});
    ASSERT_FALSE(base.empty());

    // The fault switch from the command line spoils the first chart list only.
    EXPECT_TRUE(demotest::readChartList(demotest::get(base, "/iphone/playlists/zephrola").body)->isEmpty());
    EXPECT_EQ(demotest::readChartList(demotest::get(base, "/iphone/playlists/zephrola").body)->size(), 3);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
