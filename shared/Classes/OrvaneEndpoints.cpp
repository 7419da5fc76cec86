// Endpoints of the Orvane service from the two host settings.
#include "OrvaneEndpoints.h"

#include <QSettings>
#include <QUrl>

#include <mutex>

namespace {

// Finds the API and web hosts and puts them into fixed http URLs. An override held in memory wins
// over the stored setting, which is read anew on each lookup that needs it, and a missing web host
// falls back to the API host. Text from both sources passes through normalizedHost before it is
// used. One mutex covers both overrides, so they can be set and read on different threads.
const char kApiHostKey[] = "service/apiHost";
const char kWebHostKey[] = "service/webHost";

// Set by main before any request starts, read by the workers that build report URLs.
std::mutex gOverrideMutex;
QString gApiHostOverride;
QString gWebHostOverride;

QString storedHost(const char* key)
{
    const QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Zephrola"));
    return OrvaneEndpoints::normalizedHost(settings.value(QLatin1String(key)).toString());
}

// The override comes in by reference, so the caller must hold gOverrideMutex until this returns.
QString hostFrom(const QString& override, const char* key)
{
    if (!override.isEmpty()) return override;
    return storedHost(key);
}

QString httpUrl(const QString& host, const char* pathAndQuery)
{
    return QStringLiteral("http://") + host + QLatin1String(pathAndQuery);
}

} // namespace

QString OrvaneEndpoints::normalizedHost(const QString& text)
{
    QString host = text.trimmed();
    if (host.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) host.remove(0, 7);
    while (host.endsWith(QLatin1Char('/'))) host.chop(1);
    if (host.isEmpty()) return QString();
    // HOST[:PORT] and nothing else: no user info, path, query or fragment may ride along.
    const QUrl url(QStringLiteral("http://") + host + QLatin1Char('/'), QUrl::StrictMode);
    // "radio/x" fails on its path and "radio?x" on its query. The search for "@" also catches
    // "@radio", whose user info is empty.
    if (!url.isValid() || url.host().isEmpty() || url.path() != QLatin1String("/") || url.hasQuery()
        || url.hasFragment() || !url.userInfo().isEmpty() || host.contains(QLatin1Char('@')))
        return QString();
    return host;
}

QString OrvaneEndpoints::apiHost()
{
    std::lock_guard lock(gOverrideMutex);
    return hostFrom(gApiHostOverride, kApiHostKey);
}

QString OrvaneEndpoints::webHost()
{
    // One lock spans both lookups, so the web host and its fallback come from the same state.
    // Calling apiHost() here instead would lock the mutex a second time and deadlock.
    std::lock_guard lock(gOverrideMutex);
    const QString web = hostFrom(gWebHostOverride, kWebHostKey);
    return web.isEmpty() ? hostFrom(gApiHostOverride, kApiHostKey) : web;
}

bool OrvaneEndpoints::isApiHostConfigured()
{
    return !apiHost().isEmpty();
}

bool OrvaneEndpoints::setApiHost(const QString& host)
{
    const QString h = normalizedHost(host);
    // Refused text, empty text included, returns before the lock and leaves an earlier override in
    // place.
    if (h.isNull()) return false;
    std::lock_guard lock(gOverrideMutex);
    gApiHostOverride = h;
    return true;
}

bool OrvaneEndpoints::setWebHost(const QString& host)
{
    const QString h = normalizedHost(host);
    if (h.isNull()) return false;
    std::lock_guard lock(gOverrideMutex);
    gWebHostOverride = h;
    return true;
}

void OrvaneEndpoints::clearOverrides()
{
    std::lock_guard lock(gOverrideMutex);
    gApiHostOverride.clear();
    gWebHostOverride.clear();
}

QString OrvaneEndpoints::chartListUrl() { return httpUrl(apiHost(), "/iphone/playlists/zephrola"); }
QString OrvaneEndpoints::settingsUrl() { return httpUrl(apiHost(), "/iphone/appinfo?appname=Zephrola"); }
QString OrvaneEndpoints::notifyUrl() { return httpUrl(apiHost(), "/iphone/notify"); }
QString OrvaneEndpoints::defaultImageUrl() { return httpUrl(webHost(), "/images/default_image.gif"); }
QString OrvaneEndpoints::webSiteUrl() { return httpUrl(webHost(), "/"); }
