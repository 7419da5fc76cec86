// Hands URLs to the desktop to open (browser, mail program), but only URLs whose scheme the
// caller allows: the service's store and song pages as http or https, the recommendation mail
// as mailto. Anything else is logged and not opened. Tests put a recorder in place of the
// desktop so that nothing opens.
#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>

namespace platform {

const QSet<QString>& webSchemes();  // http, https
const QSet<QString>& mailSchemes(); // mailto

// True when the URL was handed on. Opening never throws.
bool openURL(const QUrl& url, const QSet<QString>& allowedSchemes);

// Hands the URL to the desktop's opener (xdg-open) without waiting for it. When nothing on this
// desktop opens such URLs, one line says so. True when the opener was started.
bool openWithDesktopOpener(const QUrl& url);

// What hands an allowed URL to the desktop; returns whether it could. An empty handler puts
// the desktop back.
using UrlHandler = std::function<bool(const QUrl& url)>;
void setUrlHandler(UrlHandler handler);

} // namespace platform
