// Documents built to hurt an XML reader: nested and repeated entities, and a huge plain body.
#pragma once

#include <QByteArray>

namespace xmldocs {

// Ten levels of ten references each: 3 * 10^9 characters if expanded.
inline QByteArray billionLaughs()
{
    QByteArray d = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        d += "<!ENTITY lol" + QByteArray::number(level) + " \"";
        const QByteArray inner = level == 1 ? "lol" : "lol" + QByteArray::number(level - 1);
        for (int i = 0; i < 10; ++i) d += "&" + inner + ";";
        d += "\">\n";
    }
    return d + "]>\n<playlists><playlist><name>&lol9;</name></playlist></playlists>";
}

// One large entity referenced many times: each reference is within any per-entity limit, the
// whole is 1.2 * 10^9 characters.
inline QByteArray quadraticBlowup(bool inAttribute = false)
{
    QByteArray d = "<?xml version=\"1.0\"?>\n<!DOCTYPE songs [<!ENTITY a \"" + QByteArray(60000, 'x') + "\">]>\n<songs>";
    d += inAttribute ? "<song weight=\"" : "<song><song_name>";
    for (int i = 0; i < 20000; ++i) d += "&a;";
    d += inAttribute ? "\"/>" : "</song_name></song>";
    return d + "</songs>";
}

// A well-formed chart list of `count` charts (about 150 bytes each).
inline QByteArray hugeChartList(int count)
{
    QByteArray d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlists>\n";
    d.reserve(count * 160);
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        d += "<playlist><name>" + QByteArray::number(1900 + i % 120) + " Chart " + n + "</name><page_url>/p/" + n +
             "</page_url><play_url>http://h/play/" + n + "</play_url><songs_url>http://h/songs/" + n +
             "</songs_url></playlist>\n";
    }
    return d + "</playlists>\n";
}

} // namespace xmldocs
