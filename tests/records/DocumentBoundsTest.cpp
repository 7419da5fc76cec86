// What a document may make a reader hold: no declared entities in any spelling or encoding,
// the predefined ones and character references as always, and no text above the fixed limit.
#include "ASongsUrlParser.h"
#include "ATopYearPlaylistsParser.h"
#include "HostileDocuments.h"
#include "LogCapture.h"
#include "ReadDocument.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

using Encoding = QStringConverter::Encoding;

const QString kRefusedEntities = QStringLiteral("Refused a document whose document type declares entities");
const QString kRefusedAttributeLists = QStringLiteral("Refused a document whose document type declares attribute lists");

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QString chartName(const QByteArray& body, bool* read = nullptr)
{
    ATopYearPlaylistsParser reader;
    const bool ok = readDocument(reader, body);
    if (read) *read = ok;
    const QList<APlaylistPtr> charts = reader.getPlaylists();
    return ok && charts.size() == 1 ? charts[0]->name() : QString();
}

} // namespace

// Every body here used to reach the readers as gigabytes of text, or declares entities or
// attribute defaults the documents never need: each is refused before the first event, with its
// own log line once.
TEST(DocumentBounds, RefusesEveryDocumentThatDeclaresEntitiesOrAttributeLists)
{
    const QString big(60000, u'x');
    QByteArray manySongs = "<!DOCTYPE songs [<!ATTLIST song weight CDATA \"" + QByteArray(60000, '7') + "\">]><songs>";
    for (int i = 0; i < 5000; ++i) manySongs += "<song/>";
    manySongs += "</songs>";
    const struct {
        const char* what;
        QByteArray body;
        const QString& line = kRefusedEntities;
    } cases[] = {
        {"one entity declared twice", hostile::duplicateDeclaration()},
        {"declared twice, UTF-16", hostile::duplicateDeclaration(Encoding::Utf16LE)},
        {"declared twice, UTF-16 big-endian", hostile::duplicateDeclaration(Encoding::Utf16BE)},
        {"declared twice, Latin-1", hostile::duplicateDeclaration(Encoding::Latin1)},
        {"a name of 301 characters", hostile::longEntityName()},
        {"a name of 301 characters, UTF-16", hostile::longEntityName(Encoding::Utf16LE)},
        {"a name of 301 characters, Latin-1", hostile::longEntityName(Encoding::Latin1)},
        {"a small entity", hostile::chartList("<!ENTITY year \"2008\">", "&year; Top Songs")},
        {"declared and never used", hostile::chartList("<!ENTITY year \"2008\">", "2008 Top Songs")},
        {"parameter entities expanded in the document type",
         hostile::chartList(QStringLiteral("<!ENTITY % p \"%1\">").arg(big) + QStringLiteral("%p;").repeated(2000),
                            "2008")},
        {"an external entity", hostile::chartList("<!ENTITY e SYSTEM \"file:///etc/passwd\">", "&e;")},
        {"an unparsed entity", hostile::chartList("<!NOTATION n SYSTEM \"x\"><!ENTITY e SYSTEM \"x\" NDATA n>", "2008")},
        {"declared in a second internal subset line",
         hostile::chartList("<!-- charts -->\n<!ELEMENT playlists ANY>\n<!ENTITY e \"y\">", "&e;")},
        {"a default attribute added to five thousand songs", manySongs, kRefusedAttributeLists},
        {"an attribute list without defaults", hostile::chartList("<!ATTLIST playlist id ID #IMPLIED>", "2008"),
         kRefusedAttributeLists},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const long before = peakRssKiB();
        bool read = true;
        chartName(c.body, &read);
        EXPECT_FALSE(read);
        EXPECT_EQ(log.count(c.line), 1);
        EXPECT_EQ(log.lines().size(), 1);
        EXPECT_LT(peakRssKiB() - before, 64L * 1024);
    }
}

// The five predefined entities and character references are no declarations, in any encoding,
// and a document type without an internal subset is no reason to refuse.
TEST(DocumentBounds, ReadsPredefinedEntitiesAndCharacterReferences)
{
    const QString name = QStringLiteral("&amp;&lt;&gt;&quot;&apos; caf&#233; &#x263A;");
    const QString expected = QStringLiteral("&<>\"' caf\u00e9 \u263A");
    for (const Encoding encoding : {Encoding::Utf8, Encoding::Utf16LE, Encoding::Utf16BE, Encoding::Latin1}) {
        SCOPED_TRACE(int(encoding));
        EXPECT_EQ(chartName(hostile::chartList(QString(), name, encoding)), expected);
        EXPECT_EQ(chartName(hostile::chartList(QLatin1String("<!ELEMENT playlists ANY>"), name, encoding)), expected);
    }
    EXPECT_EQ(chartName("<!DOCTYPE playlists SYSTEM \"playlists.dtd\"><playlists><playlist><name>" + name.toUtf8() +
                        "</name></playlist></playlists>"),
              expected);
}

// A body that cannot be decoded is a failed answer, not a text with holes in it.
TEST(DocumentBounds, FailsOnBodiesThatCannotBeDecoded)
{
    const struct {
        const char* what;
        QByteArray body;
    } cases[] = {
        {"invalid UTF-8", "<playlists><playlist><name>19\xff\xfe""08</name></playlist></playlists>"},
        {"cut inside a UTF-8 character", "<playlists><playlist><name>caf\xc3</name></playlist></playlists>"},
        {"an encoding nobody has", "<?xml version=\"1.0\" encoding=\"X-NOWHERE-9\"?><playlists/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool read = true;
        chartName(c.body, &read);
        EXPECT_FALSE(read);
    }
}

// No text or attribute value above the limit gets into a record; many texts below it do.
TEST(DocumentBounds, RefusesTextsAboveTheLimit)
{
    constexpr qsizetype limit = platform::XmlParser::kLongestText;
    const QString kRefusedText =
        QStringLiteral("Refused a document with a text of more than %1 characters").arg(limit);
    QByteArray manyCharts = "<playlists>";
    for (int i = 0; i < 40; ++i) manyCharts += "<playlist><name>" + QByteArray(limit / 2, 'c') + "</name></playlist>";
    manyCharts += "</playlists>";
    const struct {
        const char* what;
        QByteArray body;
        bool read;
    } cases[] = {
        {"a name at the limit", hostile::giantName(limit), true},
        {"one character more", hostile::giantName(limit + 1), false},
        {"fifteen million characters", hostile::giantName(15'000'000), false},
        {"a name at the limit in CDATA and text",
         "<playlists><playlist><name>" + QByteArray(limit / 2, 'a') + "<![CDATA[" + QByteArray(limit / 2 + 1, 'b') +
             "]]></name></playlist></playlists>",
         false},
        {"an attribute above the limit",
         "<songs><song weight=\"" + QByteArray(limit + 1, '1') + "\"><song_name>x</song_name></song></songs>", false},
        {"an attribute of fifteen million characters",
         "<songs><song weight=\"" + QByteArray(15'000'000, '1') + "\"/></songs>", false},
        {"forty texts of half the limit", manyCharts, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const long before = peakRssKiB();
        ATopYearPlaylistsParser reader;
        EXPECT_EQ(readDocument(reader, c.body), c.read);
        EXPECT_EQ(log.count(kRefusedText), c.read ? 0 : 1);
        // The body itself and its decoded copy; never a label-sized multiple of it.
        EXPECT_LT(peakRssKiB() - before, 256L * 1024);
    }
}

// Each of the other bounds at its limit and one past it, in the reader each shape needs, with the
// line a refusal logs once: attributes on one element (counted before the reader sees it, so
// markup that only looks like attributes must not count), nesting, the text a reader collects
// across start tags, and records.
TEST(DocumentBounds, RefusesEachShapeOneStepPastItsBound)
{
    using platform::XmlParser;
    constexpr qsizetype most = XmlParser::kMostAttributes;
    constexpr qsizetype deepest = XmlParser::kDeepestNesting;
    constexpr qsizetype longest = XmlParser::kLongestText;
    constexpr qsizetype records = platform::XmlParserDelegate::kMostRecords;
    const QString attributesLine = QStringLiteral("Refused a document with an element of more than %1 attributes").arg(most);
    const QString nestingLine = QStringLiteral("Refused a document nested more than %1 elements deep").arg(deepest);
    const QString acrossLine =
        QStringLiteral("Refused a document with a text of more than %1 characters across element tags").arg(longest);
    const QString recordsLine = QStringLiteral("Refused a document with more than %1 records").arg(records);

    const auto attributes = [](qsizetype n, const QByteArray& value = "1") {
        QByteArray tag = "<song weight=\"3\"";
        for (qsizetype i = 1; i < n; ++i) tag += " a" + QByteArray::number(i) + "=\"" + value + "\"";
        return tag + ">";
    };
    const auto namespaces = [](qsizetype n) {
        QByteArray tag = "<song";
        for (qsizetype i = 0; i < n; ++i) tag += " xmlns:p" + QByteArray::number(i) + "=\"u\"";
        return tag + "/>";
    };
    const auto songs = [](const QByteArray& inside) { return "<songs>" + inside + "</songs>"; };
    const auto nested = [](qsizetype depth, const QByteArray& text = {}) {
        // The chart list and its chart are two levels; the name closes inside the rest.
        return "<playlists><playlist>" + ("<x>" + text).repeated(depth - 3) + "<name>2008 Top</name>" +
               QByteArray("</x>").repeated(depth - 3) + "</playlist></playlists>";
    };
    const auto acrossTags = [](qsizetype length) {
        const qsizetype piece = 60000; // each piece within the limit for one text
        QByteArray text;
        qsizetype tags = 0;
        while (text.size() + piece + 3 <= length - 4) {
            text += QByteArray(piece, 'n') + "<x>";
            ++tags;
        }
        const qsizetype rest = length - (text.size() - 3 * tags) - 4;
        return "<playlists><playlist>" + text + QByteArray(rest, 'n') + "<name>2008</name>" +
               QByteArray("</x>").repeated(tags) + "</playlist></playlists>";
    };
    const auto emptySongs = [](qsizetype n) { return "<songs>" + QByteArray("<song/>").repeated(n) + "</songs>"; };
    // Markup the count must pass over: "=" and ">" inside quoted values, comments, CDATA sections,
    // processing instructions and a document type that hold thousands of "a=".
    const QByteArray manyEquals = QByteArray(" a=\"\"").repeated(2000);
    const QByteArray lookalikes = "<?xml version=\"1.0\"?><!DOCTYPE songs [<!-- " + manyEquals + " --><?pi" +
                                  manyEquals + "?><!ELEMENT songs ANY>]><songs><!--" + manyEquals + "--><![CDATA[<x" +
                                  manyEquals + ">]]><?p" + manyEquals + "?>" +
                                  attributes(most, "x=&gt;>'='") + "</song></songs>";
    const struct {
        const char* what;
        QByteArray body;
        qsizetype songs; // -1: refused
        const QString& line;
        qsizetype nameLength = 8; // of the one chart, for a chart list
    } cases[] = {
        {"attributes at the limit", songs(attributes(most) + "</song>"), 1, attributesLine},
        {"one attribute more", songs(attributes(most + 1) + "</song>"), -1, attributesLine},
        {"three hundred thousand attributes", songs(attributes(300'000) + "</song>"), -1, attributesLine},
        {"namespace declarations count as attributes", songs(namespaces(most + 1)), -1, attributesLine},
        {"look-alikes of attributes outside tags and in values", lookalikes, 1, attributesLine},
        {"nesting at the limit", nested(deepest), 0, nestingLine},
        {"one level more", nested(deepest + 1), -1, nestingLine},
        {"a million levels", nested(1'000'000), -1, nestingLine},
        {"a field's text across tags at the limit", acrossTags(longest), 0, acrossLine, longest},
        {"one character more", acrossTags(longest + 1), -1, acrossLine},
        {"three million characters across tags", acrossTags(3'000'000), -1, acrossLine},
        {"records at the limit", emptySongs(records), records, recordsLine},
        {"one record more", emptySongs(records + 1), -1, recordsLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        ASongsUrlParser songReader;
        ATopYearPlaylistsParser chartReader;
        const bool isChartList = c.body.startsWith("<playlists>");
        const bool read = isChartList ? readDocument(chartReader, c.body) : readDocument(songReader, c.body);
        EXPECT_EQ(read, c.songs >= 0);
        EXPECT_EQ(log.count(c.line), c.songs >= 0 ? 0 : 1);
        EXPECT_EQ(log.lines().size(), c.songs >= 0 ? 0 : 1);
        if (!read) continue;
        if (isChartList) {
            ASSERT_EQ(chartReader.getPlaylists().size(), 1);
            EXPECT_EQ(chartReader.getPlaylists()[0]->name().size(), c.nameLength);
        } else {
            EXPECT_EQ(songReader.getSongs().size(), c.songs);
            if (c.songs == 1) {
                EXPECT_EQ(songReader.getSongs()[0]->weight(), 3);
            }
        }
    }
}
