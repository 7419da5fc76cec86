// Hostile and broken answers through the four document readers: the parse fails, nothing crashes
// or hangs, and a caller that drops the reader on failure ends up with an empty result.
#include "APlayUrlParser.h"
#include "ASongsUrlParser.h"
#include "ATopYearPlaylistsParser.h"
#include "MAppSettingParser.h"
#include "XmlDocuments.h"
#include "XmlParser.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

struct ReaderRun {
    bool parsed = false;
    qsizetype kept = 0; // records a caller keeps: none unless the parse succeeded
};

using Reader = std::function<ReaderRun(const QByteArray&)>;

template <class R, class Count>
Reader reader(Count count)
{
    return [count](const QByteArray& body) {
        R r;
        platform::XmlParser parser(body);
        ReaderRun run;
        run.parsed = parser.parse(r);
        count(r); // the reader stays usable after a failed parse
        run.kept = run.parsed ? count(r) : 0;
        return run;
    };
}

const std::pair<const char*, Reader> kReaders[] = {
    {"chart list", reader<ATopYearPlaylistsParser>([](const auto& r) { return r.getPlaylists().size(); })},
    {"song list", reader<ASongsUrlParser>([](const auto& r) { return r.getSongs().size(); })},
    {"play document", reader<APlayUrlParser>([](const auto& r) { return qsizetype(r.getSong() ? 1 : 0); })},
    {"settings", reader<MAppSettingParser>([](const auto& r) { return r.getAppSettings().size(); })},
};

} // namespace

TEST(BadDocuments, EveryReaderFailsCleanly)
{
    const std::pair<const char*, QByteArray> bodies[] = {
        {"empty", ""},
        {"not XML", "502 Bad Gateway"},
        {"charts cut off after two complete ones",
         "<playlists><playlist><name>2008 Hits</name></playlist><playlist><name>1999 Hits</name></playlist><playl"},
        {"songs cut off inside a text", "<songs><song weight=\"1\" song_id=\"5\"><song_name>Tit"},
        {"play document cut off inside callbacks",
         "<play><song><song_id>4</song_id><song_url>http://h/a.mp3</song_url></song><callbacks><callback>"},
        {"settings with a broken end tag", "<appsettings><appsetting><setting>app_id</setting></appsettin></appsettings>"},
        {"mismatched nesting", "<playlists><playlist></playlists></playlist>"},
        {"billion laughs", xmldocs::billionLaughs()},
        {"many references to one large entity", xmldocs::quadraticBlowup()},
    };
    for (const auto& [readerName, run] : kReaders) {
        for (const auto& [bodyName, body] : bodies) {
            SCOPED_TRACE(std::string(readerName) + " / " + bodyName);
            const ReaderRun result = run(body);
            EXPECT_FALSE(result.parsed);
            EXPECT_EQ(result.kept, 0);
        }
    }
}

TEST(BadDocuments, AWellFormedForeignDocumentParsesToNothing)
{
    for (const auto& [readerName, run] : kReaders) {
        SCOPED_TRACE(readerName);
        const ReaderRun result = run("<html><body><p>Maintenance</p></body></html>");
        EXPECT_TRUE(result.parsed);
        EXPECT_EQ(result.kept, 0);
    }
}

TEST(BadDocuments, AHugeChartListIsReadWhole)
{
    ATopYearPlaylistsParser r;
    platform::XmlParser parser(xmldocs::hugeChartList(50000));
    ASSERT_TRUE(parser.parse(r));
    const QList<APlaylistPtr> charts = r.getPlaylists();
    ASSERT_EQ(charts.size(), 50000);
    EXPECT_EQ(charts.first()->year(), 2019);
    EXPECT_EQ(charts.last()->year(), 1900);
}
