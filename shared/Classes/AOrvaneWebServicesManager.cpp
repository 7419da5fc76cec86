// The service client: one blocking GET per call, the body read by the matching document reader.
#include "AOrvaneWebServicesManager.h"

#include "AlbumArtDecoding.h"
#include "APlayUrlParser.h"
#include "ASongsUrlParser.h"
#include "ATopYearPlaylistsParser.h"
#include "HttpConnection.h"
#include "Log.h"
#include "MAppSettingParser.h"
#include "Memory.h"
#include "XmlParser.h"

#include <mutex>

AOrvaneWebServicesManager* AOrvaneWebServicesManager::sharedInstance()
{
    // Created once on first use and never freed: requests may still be running on workers when
    // the process ends.
    static std::once_flag once;
    static AOrvaneWebServicesManager* instance = nullptr;
    std::call_once(once, [] { instance = new AOrvaneWebServicesManager; });
    return instance;
}

AOrvaneWebServicesManager::AOrvaneWebServicesManager() : requestTimeout_(platform::kDefaultRequestTimeout) {}

namespace {

// Reading a large answer leaves megabytes of small freed blocks in the worker thread's arena (the
// records of a refused list, the XML reader's own), which glibc keeps until the next periodic
// trim. Declared before the reader, so it runs once the reader and what it dropped are gone.
class ReturnMemoryAfterLargeAnswer {
public:
    explicit ReturnMemoryAfterLargeAnswer(const std::optional<QByteArray>& body)
        : large_(body && body->size() >= kLargeAnswerBytes)
    {
    }
    ~ReturnMemoryAfterLargeAnswer()
    {
        if (large_) platform::returnFreeMemory();
    }
    ReturnMemoryAfterLargeAnswer(const ReturnMemoryAfterLargeAnswer&) = delete;
    ReturnMemoryAfterLargeAnswer& operator=(const ReturnMemoryAfterLargeAnswer&) = delete;

private:
    // Far above the service's documents (tens of KiB), so everyday answers never pay for a trim.
    static constexpr qsizetype kLargeAnswerBytes = 1024 * 1024;
    bool large_;
};

} // namespace

std::optional<QByteArray> AOrvaneWebServicesManager::callWebService(const QString& url)
{
    platform::HttpResult answer = platform::httpGetSync(url, requestTimeout_.load());
    if (!answer.body) {
        platform::nsLog("Error calling web service: %@ %@", url, answer.errorText);
        return std::nullopt;
    }
    return std::move(answer.body);
}

bool AOrvaneWebServicesManager::parseXML(const std::optional<QByteArray>& data, platform::XmlParserDelegate& delegate,
                                         const QString& url)
{
    if (!data) return false; // the failed fetch has logged why
    platform::XmlParser parser(*data);
    if (parser.parse(delegate)) return true;
    // Without this line a page of the wrong kind (a proxy's error page, a cut answer) shows in the
    // log only as the retry that follows it.
    platform::nsLog("Could not read the answer from %@: %@", url, parser.errorString());
    return false;
}

QList<APlaylistPtr> AOrvaneWebServicesManager::getTopPlaylists(const QString& url)
{
    const std::optional<QByteArray> body = callWebService(url);
    const ReturnMemoryAfterLargeAnswer returnMemory(body);
    ATopYearPlaylistsParser reader;
    if (!parseXML(body, reader, url)) return {};
    return reader.getPlaylists();
}

QList<ASongPtr> AOrvaneWebServicesManager::getSongsForPlaylist(const QString& url)
{
    const std::optional<QByteArray> body = callWebService(url);
    const ReturnMemoryAfterLargeAnswer returnMemory(body);
    ASongsUrlParser reader;
    if (!parseXML(body, reader, url)) return {};
    return reader.getSongs();
}

ASongPtr AOrvaneWebServicesManager::getSongFromPlayUrl(const QString& url)
{
    const std::optional<QByteArray> body = callWebService(url);
    const ReturnMemoryAfterLargeAnswer returnMemory(body);
    APlayUrlParser reader;
    if (!parseXML(body, reader, url)) return nullptr;
    return reader.getSong();
}

QList<MAppSettingPtr> AOrvaneWebServicesManager::getAppSettings(const QString& url)
{
    const std::optional<QByteArray> body = callWebService(url);
    const ReturnMemoryAfterLargeAnswer returnMemory(body);
    MAppSettingParser reader;
    if (!parseXML(body, reader, url)) return {};
    return reader.getAppSettings();
}

QImage AOrvaneWebServicesManager::getAlbumArt(const QString& url)
{
    const platform::HttpResult answer = platform::httpGetSync(url, requestTimeout_.load());
    if (!answer.body) {
        platform::nsLog("Error fetching album art: %@ %@", url, answer.errorText);
        return QImage();
    }
    QString whyNot;
    QImage image = AlbumArtDecoding::decode(*answer.body, &whyNot);
    if (image.isNull()) platform::nsLog("Could not decode the album art from %@: %@", url, whyNot);
    return image;
}
