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

template <class Reader, class Take>
void readBody(const QByteArray& body, Take take)
{
    Reader reader;
    platform::XmlParser parser(body);
    if (parser.parse(reader)) take(reader);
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
