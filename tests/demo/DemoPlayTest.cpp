// The play endpoint's shuffle, and the reports the player sends back: kept by the service, shown
// escaped at /reports and written to the report log.
#include "DemoServiceFixture.h"
#include "DemoTestSupport.h"
#include "catalogue/ShuffleDeck.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unistd.h>

namespace {

std::vector<int> playAnswers(const std::string& base, int chartId, int count)
{
    std::vector<int> ids;
    for (int i = 0; i < count; ++i) {
        auto song = demotest::readPlay(demotest::get(base, "/iphone/play/" + std::to_string(chartId)).body);
        ids.push_back(song ? song->songId() : 0);
    }
    return ids;
}

TEST(DemoPlay, WholeChartPlaysBeforeAnySongRepeats)
{
    DemoServiceFixture demo([](orvane::demo::Options& o) {
        o.generatorThreads = 0;
        o.shuffleSeed.reset();
    });
    const auto songs = demotest::readSongList(demotest::get(demo.baseUrl(), "/iphone/songs/3099").body);
    ASSERT_TRUE(songs);
    std::set<int> chart;
    for (const auto& song : *songs) chart.insert(song->songId());
    const int n = int(chart.size());

    const auto ids = playAnswers(demo.baseUrl(), 3099, 3 * n);
    for (int round = 0; round < 3; ++round) {
        std::set<int> seen(ids.begin() + round * n, ids.begin() + (round + 1) * n);
        EXPECT_EQ(seen, chart) << "round " << round;
    }
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_NE(ids[i], ids[i - 1]) << "the same song twice in a row at " << i;
    // Shuffled, not the chart order.
    std::vector<int> chartOrder;
    for (const auto& song : *songs) chartOrder.push_back(song->songId());
    EXPECT_NE(std::vector<int>(ids.begin(), ids.begin() + n), chartOrder);
    EXPECT_NE(std::vector<int>(ids.begin(), ids.begin() + n), std::vector<int>(ids.begin() + n, ids.begin() + 2 * n));

    // Each chart keeps its own order: another chart's answers do not disturb it.
    const auto other = playAnswers(demo.baseUrl(), 3107, 5);
    for (int id : other) EXPECT_EQ(chart.count(id), 0u);
}

// A chart that grows while it plays (a music folder still being read) goes on with its round: the
// songs added join what is still to come, and no song comes twice before every one has come.
TEST(DemoPlay, AGrowingDeckKeepsItsRound)
{
    struct Case {
        int taken;              // of the first three, before the rest are added
        std::vector<int> added;
    };
    for (const Case& c : {Case{0, {4, 5}}, Case{1, {4}}, Case{2, {4, 5, 6, 7}}, Case{3, {4, 5}}}) {
        SCOPED_TRACE(c.taken);
        orvane::demo::ShuffleDeck deck({1, 2, 3}, 7);
        std::vector<int> round;
        for (int i = 0; i < c.taken; ++i) round.push_back(deck.next());
        deck.addSongs(c.added);
        const size_t all = 3 + c.added.size();
        // A round finished before the songs came ends with them.
        while (round.size() < all) round.push_back(deck.next());
        if (c.taken == 3) {
            EXPECT_EQ(std::set<int>(round.begin() + 3, round.end()), std::set<int>(c.added.begin(), c.added.end()));
        }
        std::set<int> distinct(round.begin(), round.end());
        EXPECT_EQ(distinct.size(), all) << "every song once in the round";
        EXPECT_EQ(deck.songs().size(), all);
    }
}

TEST(DemoPlay, ReportsAreKeptShownEscapedAndLogged)
{
    const std::string log = (std::filesystem::temp_directory_path() /
                             ("orvane-demo-reports-" + std::to_string(::getpid()) + ".jsonl")).string();
    std::filesystem::remove(log);
    DemoServiceFixture demo([&](orvane::demo::Options& o) {
        o.generatorThreads = 0;
        o.reportLog = log;
    });
    const std::string base = demo.baseUrl();
    const auto song = demotest::readPlay(demotest::get(base, "/iphone/play/3108").body);
    ASSERT_TRUE(song);

    // What the player sends: the notify endpoint with the name first, events with "?app=" appended,
    // values escaped the player's way (a space as %20, "&" left alone would split the field).
    const std::string tail = "app=Zephrola&duid=0123abcd&model=Desktop&os=6.1&name=Lab%20<script>x</script>";
    EXPECT_EQ(demotest::get(base, "/iphone/notify?ApplicationStartup&" + tail).status, 200);
    for (const char* event : {"play_started", "play_thirty", "play_finished"})
        EXPECT_EQ(demotest::get(base, demotest::pathOf(song->getCallbackForEvent(event).toStdString()) + "?" + tail).status, 200);
    ASSERT_TRUE(demo.service().waitForReports(4, std::chrono::seconds(30)));

    const auto reports = demo.service().reports();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].kind, "notify");
    EXPECT_EQ(reports[0].name, "ApplicationStartup");
    const char* events[] = {"play_started", "play_thirty", "play_finished"};
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(reports[i].kind, "event");
        EXPECT_EQ(reports[i].name, events[i - 1]);
        EXPECT_EQ(reports[i].songId, song->songId());
        EXPECT_EQ(reports[i].chartId, 3108);
    }
    for (const auto& report : reports) {
        EXPECT_EQ(report.fields.at("app"), "Zephrola");
        EXPECT_EQ(report.fields.at("duid"), "0123abcd");
        EXPECT_EQ(report.fields.at("name"), "Lab <script>x</script>");
    }

    const auto page = demotest::get(base, "/reports").body;
    EXPECT_NE(page.find("ApplicationStartup"), std::string::npos);
    EXPECT_NE(page.find("play_finished"), std::string::npos);
    EXPECT_EQ(page.find("<script>"), std::string::npos) << "a report's text reached the page unescaped";
    EXPECT_NE(page.find("Lab &lt;script&gt;"), std::string::npos);

    QFile file(QString::fromStdString(log));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto lines = file.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4);
    for (int i = 0; i < lines.size(); ++i) {
        QJsonParseError error;
        const auto json = QJsonDocument::fromJson(lines[i], &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[i].toStdString();
        EXPECT_EQ(json["name"].toString().toStdString(), reports[size_t(i)].name);
        EXPECT_EQ(json["fields"].toObject()["name"].toString(), "Lab <script>x</script>");
        EXPECT_FALSE(json["received_at"].toString().isEmpty());
    }
    EXPECT_EQ(QJsonDocument::fromJson(lines[3]).object()["song_id"].toInt(), song->songId());
    file.close();
    std::filesystem::remove(log);
}

} // namespace
