// The XML reader: events in document order, names as written, failure on anything not
// well-formed, no declared entities and no external fetches.
#include "XmlDocuments.h"
#include "XmlParser.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <sys/resource.h>

using platform::XmlParser;

namespace {

// Writes each event as one line: "<name a=v", ">name", "text" (adjacent text merged).
class Recorder : public platform::XmlParserDelegate {
public:
    QStringList events;
    void didStartElement(const QString& name, const QXmlStreamAttributes& attributes) override
    {
        QString line = "<" + name;
        for (const QXmlStreamAttribute& a : attributes) line += " " + a.qualifiedName().toString() + "=" + a.value().toString();
        events << line;
        inText_ = false;
    }
    void didEndElement(const QString& name) override
    {
        events << ">" + name;
        inText_ = false;
    }
    void foundCharacters(const QString& text) override
    {
        if (inText_) events.last() += text;
        else events << "'" + text;
        inText_ = true;
    }

private:
    bool inText_ = false;
};

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST(XmlParser, DeliversEventsInDocumentOrderWithNamesAsWritten)
{
    XmlParser parser("<?xml version=\"1.0\"?>\n<o:root xmlns:o=\"urn:x\"><song weight=\"3\" p:id=\"7\">"
                     "a &amp; b<![CDATA[<raw> & ]]>c</song><empty/></o:root>");
    Recorder r;
    ASSERT_TRUE(parser.parse(r)) << parser.errorString().toStdString();
    const QStringList expected{"<o:root xmlns:o=urn:x", "<song weight=3 p:id=7", "'a & b<raw> & c", ">song",
                               "<empty", ">empty", ">o:root"};
    EXPECT_EQ(r.events, expected);
}

TEST(XmlParser, RefusesDocumentsThatDeclareEntities)
{
    XmlParser parser("<!DOCTYPE r [<!ENTITY who \"Orvane\">]><r>&who; and &who;</r>");
    Recorder r;
    EXPECT_FALSE(parser.parse(r));
    EXPECT_FALSE(parser.errorString().isEmpty());
    EXPECT_TRUE(r.events.isEmpty());
}

TEST(XmlParser, FailsOnEveryBodyThatIsNotOneWellFormedDocument)
{
    const struct {
        const char* what;
        QByteArray body;
    } cases[] = {
        {"empty", ""},
        {"white space only", " \n\t "},
        {"prolog only", "<?xml version=\"1.0\"?>"},
        {"comment only", "<!-- nothing -->"},
        {"plain text", "Service unavailable"},
        {"HTML error page", "<html><body><p>Not found</body></html>"},
        {"cut off inside an element", "<playlists><playlist><name>2008"},
        {"cut off inside a tag", "<playlists><playlist><na"},
        {"cut off before the root ends", "<songs><song weight=\"1\"></song>"},
        {"mismatched end tag", "<songs><song></songs></song>"},
        {"two root elements", "<a/><b/>"},
        {"undeclared entity", "<r>&nope;</r>"},
        {"unquoted attribute", "<r a=1/>"},
        {"recursive entity", "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><r>&a;</r>"},
        {"billion laughs", xmldocs::billionLaughs()},
        {"many references to one large entity", xmldocs::quadraticBlowup()},
        {"many references inside an attribute", xmldocs::quadraticBlowup(true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const long before = peakRssKiB();
        XmlParser parser(c.body);
        Recorder r;
        EXPECT_FALSE(parser.parse(r));
        EXPECT_FALSE(parser.errorString().isEmpty());
        // An expanded blow-up would take gigabytes; a bounded reader stays far below this.
        EXPECT_LT(peakRssKiB() - before, 256L * 1024);
    }
}

TEST(XmlParser, NeverFetchesExternalEntities)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile secret(dir.filePath("secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("TOPSECRET");
    secret.close();
    const QByteArray url = QUrl::fromLocalFile(secret.fileName()).toEncoded();
    XmlParser parser("<!DOCTYPE r [<!ENTITY e SYSTEM \"" + url + "\">]><r><name>&e;</name></r>");
    Recorder r;
    parser.parse(r); // whether this counts as an error is the reader's choice; the file stays unread
    EXPECT_FALSE(r.events.join('|').contains("TOPSECRET")) << r.events.join('|').toStdString();
}

TEST(XmlParser, ParsesAHugeWellFormedDocument)
{
    const QByteArray body = xmldocs::hugeChartList(100000);
    ASSERT_GT(body.size(), 10 * 1000 * 1000);
    struct Counter : platform::XmlParserDelegate {
        int ends = 0;
        void didEndElement(const QString& name) override { ends += name == QLatin1String("playlist"); }
    } counter;
    XmlParser parser(body);
    EXPECT_TRUE(parser.parse(counter)) << parser.errorString().toStdString();
    EXPECT_EQ(counter.ends, 100000);
}
