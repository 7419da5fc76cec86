// What reading one answer of a given shape costs: the time the reader takes and the resident
// memory at its peak and after the result is dropped. One shape per run, so each peak is its own.
//   bench_documents SHAPE [SIZE_BYTES]     (SIZE defaults to the 16 MiB answer cap)
//   bench_documents --list
#include "APlayUrlParser.h"
#include "ASongsUrlParser.h"
#include "ATopYearPlaylistsParser.h"
#include "MAppSettingParser.h"
#include "Memory.h"
#include "XmlParser.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

long statusKiB(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(strlen(key))).trimmed().split(' ').first().toLong();
    return -1;
}

// Repeats `row` between `head` and `tail` until the body is about `size` bytes.
QByteArray rows(const QByteArray& head, const QByteArray& row, const QByteArray& tail, qsizetype size)
{
    QByteArray body = head;
    body.reserve(size);
    while (body.size() + row.size() + tail.size() <= size) body += row;
    return body + tail;
}

QByteArray attributes(qsizetype size)
{
    QByteArray body = "<songs><song";
    for (int i = 0; body.size() + 30 < size; ++i) body += " a" + QByteArray::number(i) + "=\"\"";
    return body + "/></songs>";
}

QByteArray nested(const QByteArray& open, const QByteArray& close, const QByteArray& head, const QByteArray& tail,
                  qsizetype size)
{
    const qsizetype n = (size - head.size() - tail.size()) / (open.size() + close.size());
    return head + open.repeated(n) + close.repeated(n) + tail;
}

struct Shape {
    const char* name;
    const char* reader;
    std::function<QByteArray(qsizetype)> body;
};

const Shape kShapes[] = {
    {"songs-empty-rows", "songs", [](qsizetype s) { return rows("<songs>", "<song/>", "</songs>", s); }},
    {"songs-rows-with-fields", "songs",
     [](qsizetype s) { return rows("<songs>", "<song><song_name/><album/><artist/></song>", "</songs>", s); }},
    {"songs-real-rows", "songs",
     [](qsizetype s) {
         return rows("<songs>\n",
                     "  <song weight=\"12\" song_id=\"12345\"><song_name>A Song Title</song_name><album>An Album</album>"
                     "<artist>An Artist</artist><itunes_buy_url>http://store.example/buy/12345</itunes_buy_url>"
                     "<song_page>http://web.example/song/12345</song_page></song>\n",
                     "</songs>", s);
     }},
    {"charts-empty-rows", "charts", [](qsizetype s) { return rows("<playlists>", "<playlist/>", "</playlists>", s); }},
    {"charts-rows-with-name", "charts",
     [](qsizetype s) { return rows("<playlists>", "<playlist><name>2008 x</name></playlist>", "</playlists>", s); }},
    {"settings-empty-rows", "settings",
     [](qsizetype s) { return rows("<appsettings>", "<appsetting/>", "</appsettings>", s); }},
    {"settings-rows", "settings",
     [](qsizetype s) { return rows("<appsettings>", "<appsetting><setting>a</setting><value>b</value></appsetting>",
                                   "</appsettings>", s); }},
    {"callbacks-empty-rows", "play",
     [](qsizetype s) { return rows("<play><song><callbacks>", "<callback/>", "</callbacks></song></play>", s); }},
    {"tiny-elements", "songs", [](qsizetype s) { return rows("<songs>", "<a/>", "</songs>", s); }},
    {"attributes", "songs", [](qsizetype s) { return attributes(s); }},
    {"deep-nesting", "charts",
     [](qsizetype s) { return nested("<x>", "</x>", "<playlists><playlist>", "</playlist></playlists>", s); }},
    {"deep-nesting-with-text", "charts",
     [](qsizetype s) {
         return nested("abc<x>", "</x>", "<playlists><playlist>", "<name>2008</name></playlist></playlists>", s);
     }},
    {"long-names", "songs",
     [](qsizetype s) {
         const QByteArray name(4096, 'n');
         return rows("<songs>", "<" + name + "/>", "</songs>", s);
     }},
    {"namespace-declarations", "songs",
     [](qsizetype s) { return rows("<songs>", "<a xmlns:p=\"http://x\"/>", "</songs>", s); }},
    {"comments", "songs", [](qsizetype s) { return rows("<songs>", "<!---->", "</songs>", s); }},
    {"processing-instructions", "songs", [](qsizetype s) { return rows("<songs>", "<?p?>", "</songs>", s); }},
    {"character-references", "songs", [](qsizetype s) { return rows("<songs>", "&#65;", "</songs>", s); }},
};

template <class Reader>
bool read(const QByteArray& body)
{
    Reader reader;
    platform::XmlParser parser(body);
    const bool ok = parser.parse(reader);
    if (!ok) std::printf("  refused: %s\n", qPrintable(parser.errorString()));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !strcmp(argv[1], "--list")) {
        for (const Shape& s : kShapes) std::printf("%s\n", s.name);
        return argc < 2 ? 2 : 0;
    }
    platform::limitAllocatorRetention(); // as the program starts
    const qsizetype size = argc > 2 ? qsizetype(std::stoll(argv[2])) : 16 * 1024 * 1024;
    for (const Shape& s : kShapes) {
        if (strcmp(s.name, argv[1])) continue;
        const QByteArray body = s.body(size);
        const long base = statusKiB("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        bool ok = false;
        const std::string reader = s.reader;
        if (reader == "songs") ok = read<ASongsUrlParser>(body);
        else if (reader == "charts") ok = read<ATopYearPlaylistsParser>(body);
        else if (reader == "settings") ok = read<MAppSettingParser>(body);
        else ok = read<APlayUrlParser>(body);
        const qint64 ms = clock.elapsed();
        platform::returnFreeMemory(); // as the service client does after a large answer
        std::printf("%-26s %9lld bytes  %s  %7lld ms  base %6ld KiB  peak %7ld KiB  after %7ld KiB\n", s.name,
                    (long long)body.size(), ok ? "read   " : "refused", (long long)ms, base, statusKiB("VmHWM:"),
                    statusKiB("VmRSS:"));
        return 0;
    }
    std::fprintf(stderr, "unknown shape %s\n", argv[1]);
    return 2;
}
