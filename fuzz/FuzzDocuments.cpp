// The four document readers over one answer body each, through the parse the service client
// runs (XmlParser over the whole body, the reader as its delegate, the result taken on success).
#include "APlayUrlParser.h"
#include "ASongsUrlParser.h"
#include "ATopYearPlaylistsParser.h"
#include "FuzzSupport.h"
#include "MAppSettingParser.h"
#include "XmlParser.h"

#include <QByteArray>

#include <ctime>

#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#define FUZZ_HEAP_BYTES() __sanitizer_get_current_allocated_bytes()
#else
#define FUZZ_HEAP_BYTES() size_t(0)
#endif

namespace {

// What one input may cost, in proportion to its size. Reading holds the decoded text and the XML
// reader's own copy (about three bytes per byte of body) and the records; the cheapest record
// (an empty one of seven bytes) takes under a hundred bytes with its place in the list. Heavy
// records, or a reader that keeps what it should drop, break the heap bound; anything worse than
// linear in the input (the XML reader's duplicate-attribute check was quadratic) the time bound.
constexpr size_t kHeapBytesPerInputByte = 32;
constexpr size_t kHeapBytesBeside = 4 << 20;
constexpr double kCpuMsPerInputKiB = 5.0;
constexpr double kCpuMsBeside = 500.0;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// A reader that also counts the characters the parse hands it. Without declared entities or
// default attributes no character of the body can come out more than once (an entity or
// character reference is longer than what it stands for), so more than the body's size means
// something expands: the class of bodies that take gigabytes from kilobytes, found here before
// it costs the memory.
template <class Reader>
class Counted : public Reader {
public:
    qint64 characters = 0;
    size_t heapBound = 0; // live heap bytes the parse may reach, checked at every element
    void didStartElement(const QString& name, const QXmlStreamAttributes& attributes) override
    {
        if (FUZZ_HEAP_BYTES() > heapBound) fuzzsupport::fail("reading holds more memory than the input's size allows");
        characters += name.size();
        for (const QXmlStreamAttribute& a : attributes) characters += a.qualifiedName().size() + a.value().size();
        Reader::didStartElement(name, attributes);
    }
    void didEndElement(const QString& name) override
    {
        if (FUZZ_HEAP_BYTES() > heapBound) fuzzsupport::fail("reading holds more memory than the input's size allows");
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
    reader.heapBound = FUZZ_HEAP_BYTES() + kHeapBytesPerInputByte * size_t(body.size()) + kHeapBytesBeside;
    const double started = threadCpuMs();
    platform::XmlParser parser(body);
    const bool parsed = parser.parse(reader);
    if (threadCpuMs() - started > kCpuMsBeside + kCpuMsPerInputKiB * double(body.size()) / 1024.0)
        fuzzsupport::fail("reading took more time than the input's size allows");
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
