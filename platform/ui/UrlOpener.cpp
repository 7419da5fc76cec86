// URL opening: scheme check, then the desktop's opener started directly with the URL as its one
// argument, never through a shell, so nothing in the URL can become a command.
#include "UrlOpener.h"

#include "Log.h"

#include <QGuiApplication>
#include <QProcess>

#include <mutex>

namespace platform {

namespace {

std::mutex gMutex;
UrlHandler gHandler;

bool openOnDesktop(const QUrl& url)
{
    // A headless run has no desktop to show a page on.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        nsLog("No desktop to open %@", url.toString(QUrl::FullyEncoded));
        return false;
    }
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

} // namespace

const QSet<QString>& webSchemes()
{
    static const QSet<QString> s{QStringLiteral("http"), QStringLiteral("https")};
    return s;
}

const QSet<QString>& mailSchemes()
{
    static const QSet<QString> s{QStringLiteral("mailto")};
    return s;
}

bool openURL(const QUrl& url, const QSet<QString>& allowedSchemes)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || scheme.isEmpty() || !allowedSchemes.contains(scheme)) {
        nsLog("Refusing to open URL: %@", url.toString(QUrl::FullyEncoded));
        return false;
    }
    // Web pages need a host; a bare "http:" is no page.
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && url.host().isEmpty()) {
        nsLog("Refusing to open URL: %@", url.toString(QUrl::FullyEncoded));
        return false;
    }
    UrlHandler handler;
    {
        std::lock_guard lock(gMutex);
        handler = gHandler;
    }
    try {
        return handler ? handler(url) : openOnDesktop(url);
    } catch (const std::exception& e) {
        nsLog("Could not open URL %@: %@", url.toString(QUrl::FullyEncoded), e.what());
        return false;
    }
}

void setUrlHandler(UrlHandler handler)
{
    std::lock_guard lock(gMutex);
    gHandler = std::move(handler);
}

} // namespace platform
