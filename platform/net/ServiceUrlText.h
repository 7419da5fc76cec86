// How URL text from the service classes becomes a QUrl: strictly, so text that is not a URL
// (a bare space, a broken "%" escape) sends nothing, and escapes already present stay escaped.
#pragma once

#include <QString>
#include <QUrl>

namespace platform {

// QUrl still writes escapes of unreserved characters plainly ("%41" goes out as "A") and
// upper-cases hex digits; both name the same resource, everything else reaches the wire as given.
inline QUrl urlFromServiceText(const QString& text)
{
    if (text.isEmpty()) return QUrl();
    return QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
}

} // namespace platform
