// Answers within the size cap whose shape, not their size, used to cost the reader: rows of empty
// records, hundreds of thousands of attributes, nesting a million deep, a field's text spread over
// nested tags. Each comes from a loopback server through the service client, as one try of a
// request does: refused with its own line, or read, within the memory goal and the transfer's
// deadline.
#include "AOrvaneWebServicesManager.h"
#include "HttpConnection.h"
#include "LimitBreakingAnswers.h"
#include "LogCapture.h"
#include "TestHttpServer.h"
#include "XmlParser.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

QByteArray rows(const QByteArray& head, const QByteArray& row, const QByteArray& tail, qsizetype count)
{
    return head + row.repeated(count) + tail;
}

// As many rows as fit in the answer cap.
QByteArray rowsToTheCap(const QByteArray& head, const QByteArray& row, const QByteArray& tail)
{
    const qsizetype room = platform::DocumentLimits::kMaximumBodySize - head.size() - tail.size();
    return rows(head, row, tail, room / row.size());
}

QByteArray realSongs(qsizetype count)
{
    QByteArray body = "<songs>\n";
    for (qsizetype i = 1; i <= count; ++i) {
        const QByteArray n = QByteArray::number(i);
        body += "<song weight=\"" + n + "\" song_id=\"" + n + "\"><song_name>S" + n + "</song_name><album>A" + n +
                "</album><artist>R" + n + "</artist><song_page>http://w/" + n + "</song_page></song>\n";
    }
    return body + "</songs>";
}

QByteArray attributesOnOneSong(qsizetype count)
{
    QByteArray tag = "<songs><song";
    for (qsizetype i = 0; i < count; ++i) tag += " a" + QByteArray::number(i) + "=\"\"";
    return tag + "/></songs>";
}

// A chart whose name is all the text before it, spread between `depth` nested start tags.
QByteArray nameAcrossTags(qsizetype depth, const QByteArray& text)
{
    return "<playlists><playlist>" + (text + "<x>").repeated(depth) + "<name>2008</name>" +
           QByteArray("</x>").repeated(depth) + "</playlist></playlists>";
}

enum class Document { Charts, Songs, Settings, Play };

} // namespace

TEST(DocumentShapes, EachIsReadOrRefusedWithinTheMemoryGoalAndTheDeadline)
{
    using platform::XmlParser;
    const qsizetype records = platform::XmlParserDelegate::kMostRecords;
    const QString tooManyRecords = QStringLiteral("Refused a document with more than %1 records").arg(records);
    const QString tooManyAttributes =
        QStringLiteral("Refused a document with an element of more than %1 attributes").arg(XmlParser::kMostAttributes);
    const QString tooDeep =
        QStringLiteral("Refused a document nested more than %1 elements deep").arg(XmlParser::kDeepestNesting);
    const QString tooLongAcross =
        QStringLiteral("Refused a document with a text of more than %1 characters across element tags")
            .arg(XmlParser::kLongestText);
    const struct {
        const char* what;
        Document document;
        QByteArray body;
        qsizetype read; // records read; -1: refused with `line`
        QString line;
    } cases[] = {
        {"2.4 million empty songs", Document::Songs, rowsToTheCap("<songs>", "<song/>", "</songs>"), -1, tooManyRecords},
        {"a million empty songs", Document::Songs, rows("<songs>", "<song/>", "</songs>", records), records, {}},
        {"songs with three empty fields", Document::Songs,
         rows("<songs>", "<song><song_name/><album/><artist/></song>", "</songs>", 399'000), 399'000, {}},
        {"a music folder's 100,000 songs", Document::Songs, realSongs(100'000), 100'000, {}},
        {"1.5 million empty charts", Document::Charts, rowsToTheCap("<playlists>", "<playlist/>", "</playlists>"), -1,
         tooManyRecords},
        {"300,000 charts with a name", Document::Charts,
         rows("<playlists>", "<playlist><name>2008 Top Songs</name></playlist>", "</playlists>", 300'000), 300'000, {}},
        {"1.3 million empty settings", Document::Settings,
         rowsToTheCap("<appsettings>", "<appsetting/>", "</appsettings>"), -1, tooManyRecords},
        {"1.5 million empty callbacks", Document::Play,
         rowsToTheCap("<play><song><song_url>http://m/a.mp3</song_url><callbacks>", "<callback/>",
                       "</callbacks></song></play>"),
         -1, tooManyRecords},
        {"300,000 attributes on one song", Document::Songs, attributesOnOneSong(300'000), -1, tooManyAttributes},
        {"a million nested elements", Document::Charts,
         "<playlists><playlist>" + QByteArray("<x>").repeated(1'000'000) + QByteArray("</x>").repeated(1'000'000) +
             "</playlist></playlists>",
         -1, tooDeep},
        {"a 3,000,004-character chart name across 200 tags", Document::Charts,
         nameAcrossTags(200, QByteArray(15'000, 'n')), -1, tooLongAcross},
    };
    TestHttpServer server;
    int served = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.body.size(), platform::DocumentLimits::kMaximumBodySize);
        const std::string path = "/doc" + std::to_string(++served);
        server.get(path, [body = c.body](const httplib::Request&, httplib::Response& res) {
            // Not a text type, so the test server does not spend seconds compressing it.
            res.set_content(body.constData(), size_t(body.size()), "application/octet-stream");
        });
        const QString url = QString::fromStdString(server.url(path));
        AOrvaneWebServicesManager& client = *AOrvaneWebServicesManager::sharedInstance();
        LogCapture log;
        resetPeakResident();
        const long before = peakResidentKiB();
        QElapsedTimer clock;
        clock.start();
        qsizetype read = -1;
        switch (c.document) {
        case Document::Charts:
            if (const auto charts = client.getTopPlaylists(url); !charts.isEmpty()) read = charts.size();
            break;
        case Document::Songs:
            if (const auto songs = client.getSongsForPlaylist(url); !songs.isEmpty()) read = songs.size();
            break;
        case Document::Settings:
            if (const auto settings = client.getAppSettings(url); !settings.isEmpty()) read = settings.size();
            break;
        case Document::Play:
            if (const ASongPtr song = client.getSongFromPlayUrl(url))
                read = song->eventCallbacks() ? song->eventCallbacks()->size() : 0;
            break;
        }
        // A generous bound that only catches a hang: the transfer alone may take this long.
        EXPECT_LT(clock.elapsed(), qint64(platform::DocumentLimits::kDeadline * 1000));
        EXPECT_EQ(read, c.read);
        if (c.read < 0) {
            EXPECT_EQ(log.count(c.line), 1);
        }
        // The goal for any answer within the caps, the body and the records held included.
        EXPECT_LT(peakResidentKiB() - before, 300L * 1024 + allocatorSlackKiB());
    }
}
