// The service client: blocking fetches of the service's documents and images, each document
// read into records by its reader. Called on the request manager's worker threads only.
#pragma once

#include "APlaylist.h"
#include "AlbumArtDecoding.h"
#include "ASong.h"
#include "MAppSetting.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <atomic>
#include <optional>

namespace platform {
class XmlParserDelegate;
}

class AOrvaneWebServicesManager {
public:
    // Album art larger than this on either side is no album art (AlbumArtDecoding).
    static constexpr int kMaximumAlbumArtSide = AlbumArtDecoding::kMaximumSide;

    static AOrvaneWebServicesManager* sharedInstance();

    AOrvaneWebServicesManager(const AOrvaneWebServicesManager&) = delete;
    AOrvaneWebServicesManager& operator=(const AOrvaneWebServicesManager&) = delete;

    // Each blocks the calling thread until the answer is in or the request failed; every failure
    // gives the empty list, none (nullptr) or a null image.
    QList<APlaylistPtr> getTopPlaylists(const QString& url);
    QList<ASongPtr> getSongsForPlaylist(const QString& url);
    ASongPtr getSongFromPlayUrl(const QString& url);
    QList<MAppSettingPtr> getAppSettings(const QString& url);
    QImage getAlbumArt(const QString& url);

    // How long a request may go without an answer byte; the platform default unless a test
    // shortens it.
    void setRequestTimeoutForTesting(double seconds) { requestTimeout_ = seconds; }

private:
    AOrvaneWebServicesManager();

    std::optional<QByteArray> callWebService(const QString& url);
    // `url` only names the answer in the log line of a body that could not be read.
    bool parseXML(const std::optional<QByteArray>& data, platform::XmlParserDelegate& delegate, const QString& url = {});

    std::atomic<double> requestTimeout_;
};
