// The four document readers over one answer body each, through the parse the service client
// runs (XmlParser over the whole body, the reader as its delegate, the result taken on success).
#include "APlayUrlParser.h"
#include "ASongsUrlParser.h"
#include "ATopYearPlaylistsParser.h"
#include "FuzzSupport.h"
#include "MAppSettingParser.h"
#include "XmlParser.h"

#include <QByteArray>

namespace {

// A reader that also counts the characters the parse hands it. Without declared entities or
// default attributes no character of the body can come out more than once (an entity or
// character reference is longer than what it stands for), so more than the body's size means
// something expands: the class of bodies that take gigabytes from kilobytes, found here before
// it costs the memory.
template <class Reader>
class Counted : public Reader {
public:
    qint64 characters = 0;
    void didStartElement(const QString& name, const QXmlStreamAttributes& attributes) override
    {
        characters += name.size();
        for (const QXmlStreamAttribute& a : attributes) characters += a.qualifiedName().size() + a.value().size();
        Reader::didStartElement(name, attributes);
    }
    void didEndElement(const QString& name) override
    {
        characters += name.size();
        Reader::didEndElement(name);
    }
    void foundCharacters(const QString& text) override
    {
        characters += text.size();
        Reader::foundCharacters(text);
    }
};

template <class Reader, class Take>
void readBody(const QByteArray& body, Take take)
{
    Counted<Reader> reader;
    platform::XmlParser parser(body);
    const bool parsed = parser.parse(reader);
    // End tags repeat their start tag's name, so names may come out twice.
    if (reader.characters > 2 * body.size() + 16) fuzzsupport::fail("the readers were handed more characters than the body holds");
    if (parsed) take(reader);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    readBody<ATopYearPlaylistsParser>(body, [](ATopYearPlaylistsParser& r) {
        for (const APlaylistPtr& p : r.getPlaylists())
            if (!p) fuzzsupport::fail("null chart in the chart list");
    });
    readBody<ASongsUrlParser>(body, [](ASongsUrlParser& r) {
        for (const ASongPtr& s : r.getSongs())
            if (!s) fuzzsupport::fail("null song in the song list");
    });
    readBody<APlayUrlParser>(body, [](APlayUrlParser& r) {
        if (const ASongPtr song = r.getSong()) (void)song->getCallbackForEvent(QStringLiteral("play_started"));
    });
    readBody<MAppSettingParser>(body, [](MAppSettingParser& r) {
        for (const MAppSettingPtr& s : r.getAppSettings())
            if (!s) fuzzsupport::fail("null setting in the settings list");
    });
    return 0;
}
