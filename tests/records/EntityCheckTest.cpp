// The bound on what a document's entity references expand to, as the readers meet it: counted
// in one pass however the body is built, and exact at the limit.
#include "ATopYearPlaylistsParser.h"
#include "ReadDocument.h"

#include <gtest/gtest.h>

#include <QStringEncoder>

#include <chrono>

namespace {

constexpr qint64 kLimit = platform::XmlParser::kTotalEntityExpansionLimit;

QByteArray chartList(const QByteArray& dtd, const QByteArray& beforeRoot, const QByteArray& name)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE playlists [" + dtd + "]>\n" + beforeRoot +
           "<playlists><playlist><name>" + name + "</name></playlist></playlists>";
}

QByteArray repeated(const QByteArray& piece, qsizetype times)
{
    QByteArray out;
    out.reserve(piece.size() * times);
    for (qsizetype i = 0; i < times; ++i) out += piece;
    return out;
}

} // namespace

// A megabyte of "&" before the one "&...;" that counts: looking ahead from each of them for
// its ";" took about half a minute; one pass takes milliseconds.
TEST(EntityCheck, AMegabyteOfAmpersandsIsReadInOnePass)
{
    const QByteArray body = chartList("<!ENTITY year \"2008\">", "<!--" + QByteArray(1 << 20, '&') + "-->",
                                      "&year; Top Songs");
    const auto start = std::chrono::steady_clock::now();
    ATopYearPlaylistsParser reader;
    ASSERT_TRUE(readDocument(reader, body));
    // Only proves that it ended: the cost is measured by hand, not here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    const QList<APlaylistPtr> charts = reader.getPlaylists();
    ASSERT_EQ(charts.size(), 1);
    EXPECT_EQ(charts[0]->name(), QStringLiteral("2008 Top Songs"));
}

// The count is an upper bound over the whole body (comments included), exact at the limit, and
// a stray "&" or a character reference before a ";" neither adds nor hides a reference.
TEST(EntityCheck, ReferencesAreCountedToTheLimit)
{
    const QByteArray kilo(1024, 'k');
    const QByteArray dtd = "<!ENTITY k \"" + kilo + "\"><!ENTITY two \"&k;&k;\">";
    // The whole body is counted, so the two references inside the declaration of "two" take
    // their share as well.
    const qsizetype atLimit = qsizetype(kLimit / kilo.size()) - 2;
    const struct {
        const char* what;
        QByteArray beforeRoot;
        QByteArray name;
        bool read;
    } cases[] = {
        {"references up to the limit", {}, repeated("&k;", atLimit), true},
        {"one reference past it", {}, repeated("&k;", atLimit + 1), false},
        {"nested references count what they expand to", {}, repeated("&two;", atLimit / 2 + 1), false},
        {"references in a comment count too", "<!--" + repeated("&k;", 2) + "-->", repeated("&k;", atLimit - 1), false},
        {"a stray & before a reference hides nothing", "<!--" + repeated("& &k;", 2) + "-->",
         repeated("&k;", atLimit - 1), false},
        {"character references are not entities", "<!--" + repeated("&#38;", 1000) + "-->", repeated("&k;", atLimit), true},
        {"an over-long name is no reference", "<!-- &" + QByteArray(300, 'k') + "; -->", repeated("&k;", atLimit), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ATopYearPlaylistsParser reader;
        EXPECT_EQ(readDocument(reader, chartList(dtd, c.beforeRoot, c.name)), c.read);
    }
}

// References are counted in the text the reader decodes, not in the raw bytes: a body in UTF-16
// showed no "&" to a byte scan, and a name outside ASCII in Latin-1 matched no declaration, so
// both slipped past the bound (a four-gigabyte allocation for 120 kB of UTF-16).
TEST(EntityCheck, ReferencesAreCountedInTheDocumentsOwnEncoding)
{
    using Encoding = QStringConverter::Encoding;
    const struct {
        const char* what;
        const char* declared;
        Encoding encoding;
        bool byteOrderMark;
        QString entity;
    } cases[] = {
        {"UTF-8", "UTF-8", Encoding::Utf8, false, QStringLiteral("year")},
        {"UTF-16 with a byte-order mark", "UTF-16", Encoding::Utf16LE, true, QStringLiteral("year")},
        {"UTF-16, big-endian", "UTF-16", Encoding::Utf16BE, true, QStringLiteral("year")},
        {"Latin-1 with a name outside ASCII", "ISO-8859-1", Encoding::Latin1, false, QStringLiteral("ann\u00e9e")},
    };
    const auto body = [](const auto& c, const QString& value, const QString& name) {
        const QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n"
                                            "<!DOCTYPE playlists [<!ENTITY %2 \"%3\">]>\n"
                                            "<playlists><playlist><name>%4</name></playlist></playlists>")
                                 .arg(QLatin1String(c.declared), c.entity, value, name);
        QStringEncoder encoder(c.encoding, c.byteOrderMark ? QStringConverter::Flag::WriteBom
                                                           : QStringConverter::Flag::Default);
        return QByteArray(encoder(text));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString reference = QLatin1Char('&') + c.entity + QLatin1Char(';');
        ATopYearPlaylistsParser small;
        ASSERT_TRUE(readDocument(small, body(c, QStringLiteral("2008"), reference + QStringLiteral(" Top Songs"))));
        ASSERT_EQ(small.getPlaylists().size(), 1);
        EXPECT_EQ(small.getPlaylists()[0]->name(), QStringLiteral("2008 Top Songs"));

        // 20 000 references to 60 000 characters each.
        ATopYearPlaylistsParser blowup;
        EXPECT_FALSE(readDocument(blowup, body(c, QString(60000, u'x'), reference.repeated(20000))));
    }
}
