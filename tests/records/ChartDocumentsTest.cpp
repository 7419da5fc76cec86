// Chart list and song list documents: newest year first, text since the previous element end,
// trimming, the record started last, list replacement and attributes.
#include "ASongsUrlParser.h"
#include "ATopYearPlaylistsParser.h"
#include "ReadDocument.h"

#include <gtest/gtest.h>

namespace {

QStringList names(const QList<APlaylistPtr>& charts)
{
    QStringList out;
    for (const APlaylistPtr& p : charts) out << p->name();
    return out;
}

QList<APlaylistPtr> readCharts(const QByteArray& body)
{
    ATopYearPlaylistsParser r;
    EXPECT_TRUE(readDocument(r, body));
    return r.getPlaylists();
}

QList<ASongPtr> readSongs(const QByteArray& body)
{
    ASongsUrlParser r;
    EXPECT_TRUE(readDocument(r, body));
    return r.getSongs();
}

} // namespace

TEST(ATopYearPlaylistsParser, ReadsEveryFieldOfAChart)
{
    const auto charts = readCharts(R"(<?xml version="1.0" encoding="UTF-8"?>
<playlists>
  <playlist>
    <name>
        2008 Top Hits
    </name>
    <page_url> http://web/charts/1234 </page_url>
    <play_url>http://api/play/1234?x=1&amp;y=2</play_url>
    <songs_url>http://api/songs/1234</songs_url>
  </playlist>
</playlists>)");
    ASSERT_EQ(charts.size(), 1);
    EXPECT_EQ(charts[0]->name(), "2008 Top Hits");
    EXPECT_EQ(charts[0]->playlistId(), 1234);
    EXPECT_EQ(charts[0]->playUrl(), "http://api/play/1234?x=1&y=2");
    EXPECT_EQ(charts[0]->songsUrl(), "http://api/songs/1234");
    EXPECT_EQ(charts[0]->year(), 2008);
}

TEST(ATopYearPlaylistsParser, SortsNewestYearFirstAndYearlessChartsLast)
{
    const struct {
        const char* what;
        QStringList documentOrder;
        QStringList expected;
    } cases[] = {
        {"three years", {"1999 Hits", "2008 Hits", "1987 Hits"}, {"2008 Hits", "1999 Hits", "1987 Hits"}},
        {"four-character name", {"2008", "1987 Hits", "2001 Hits"}, {"2001 Hits", "1987 Hits", "2008"}},
        {"name without a year", {"Best Of", "1990 Hits"}, {"1990 Hits", "Best Of"}},
        {"already sorted", {"2009 A", "2008 B"}, {"2009 A", "2008 B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray body = "<playlists>";
        for (const QString& n : c.documentOrder) body += "<playlist><name>" + n.toUtf8() + "</name></playlist>";
        body += "</playlists>";
        EXPECT_EQ(names(readCharts(body)), c.expected);
    }
}

TEST(ATopYearPlaylistsParser, PageUrlGivesTheLastPathPieceAsIdentifier)
{
    const struct {
        const char* pageUrl;
        std::optional<qint32> id;
    } cases[] = {
        {"http://web/charts/1234", 1234}, {"http://web/charts/", 0}, {"77", 77},
        {"http://web/charts/12ab", 12}, {"http://web/charts/abc", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        const auto charts = readCharts(QByteArray("<playlists><playlist><page_url>") + c.pageUrl +
                                       "</page_url></playlist></playlists>");
        ASSERT_EQ(charts.size(), 1);
        EXPECT_EQ(charts[0]->playlistId(), c.id) << c.pageUrl;
    }
    EXPECT_FALSE(readCharts("<playlists><playlist/></playlists>")[0]->playlistId().has_value());
}

TEST(ATopYearPlaylistsParser, FollowsTheTextRules)
{
    // Stray text before a field joins that field; the second "name" wins; an element without
    // text gives none; a field after its chart ended still changes the chart started last.
    const auto charts = readCharts(
        "<playlists><playlist><name>1999 First</name>stray <play_url>http://p</play_url>"
        "<name>2001 Second</name><songs_url/></playlist><page_url>/c/9</page_url></playlists>");
    ASSERT_EQ(charts.size(), 1);
    EXPECT_EQ(charts[0]->name(), "2001 Second");
    EXPECT_EQ(charts[0]->playUrl(), "stray http://p");
    EXPECT_TRUE(charts[0]->songsUrl().isNull());
    EXPECT_EQ(charts[0]->playlistId(), 9);
}

TEST(ATopYearPlaylistsParser, ListElementDecidesWhatIsKept)
{
    EXPECT_TRUE(readCharts("<charts><playlist><name>2008 Hits</name></playlist></charts>").isEmpty());
    EXPECT_EQ(names(readCharts("<root><playlists><playlist><name>1999 A</name></playlist></playlists>"
                               "<playlists><playlist><name>2001 B</name></playlist></playlists></root>")),
              QStringList{"2001 B"});
    ATopYearPlaylistsParser r;
    EXPECT_TRUE(r.getPlaylists().isEmpty());
    EXPECT_EQ(r.currentPlaylist(), nullptr);
}

TEST(ATopYearPlaylistsParser, ResultDoesNotDependOnTheReader)
{
    QList<APlaylistPtr> charts;
    {
        ATopYearPlaylistsParser r;
        ASSERT_TRUE(readDocument(r, "<playlists><playlist><name>1999 A</name></playlist>"
                                    "<playlist><name>2008 B</name></playlist></playlists>"));
        charts = r.getPlaylists();
        EXPECT_EQ(r.currentPlaylist()->name(), "2008 B");
        EXPECT_EQ(names(r.getPlaylists()), names(charts)); // sorted anew on every call
    }
    EXPECT_EQ(names(charts), (QStringList{"2008 B", "1999 A"}));
}

TEST(ASongsUrlParser, ReadsSongsInDocumentOrderWithTheirAttributes)
{
    const auto songs = readSongs(R"(<songs>
  <song weight="3" song_id="301">
    <song_name> Third </song_name><album>Al 3</album><artist>Ar 3</artist>
    <itunes_buy_url>http://store/3</itunes_buy_url><song_page>http://web/3</song_page>
  </song>
  <song weight="1" song_id="101"><song_name>First</song_name></song>
  <song weight="2" song_id="201"><song_name>Second</song_name></song>
  <song><song_name>Bare</song_name></song>
</songs>)");
    ASSERT_EQ(songs.size(), 4);
    QList<qint32> weights;
    for (const ASongPtr& s : songs) weights << s->weight();
    EXPECT_EQ(weights, (QList<qint32>{3, 1, 2, 0}));
    EXPECT_EQ(songs[0]->songId(), 301);
    EXPECT_EQ(songs[0]->songName(), "Third");
    EXPECT_EQ(songs[0]->albumName(), "Al 3");
    EXPECT_EQ(songs[0]->artistName(), "Ar 3");
    EXPECT_EQ(songs[0]->buyURL(), "http://store/3");
    EXPECT_EQ(songs[0]->songPageURL(), "http://web/3");
    EXPECT_EQ(songs[0]->songURL(), "");
    EXPECT_EQ(songs[0]->explicitFlag(), "N");
    EXPECT_FALSE(songs[0]->eventCallbacks().has_value());
    EXPECT_EQ(songs[3]->songId(), 0);
    EXPECT_EQ(songs[1]->albumName(), "") << "fields without elements keep their initial value";
}

TEST(ASongsUrlParser, WithoutASongsElementNothingIsKept)
{
    EXPECT_TRUE(readSongs("<list><song weight=\"1\" song_id=\"2\"><song_name>X</song_name></song></list>").isEmpty());
    EXPECT_EQ(readSongs("<r><songs><song/></songs><songs><song/><song/></songs></r>").size(), 2);
}
