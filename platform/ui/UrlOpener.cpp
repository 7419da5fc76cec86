// URL opening: scheme check, then the desktop's opener started directly with the URL as its one
// argument, never through a shell, so nothing in the URL can become a command.
#include "UrlOpener.h"

#include "Log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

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
    return openWithDesktopOpener(url);
}

void sayNothingOpens(const QUrl& url)
{
    if (mailSchemes().contains(url.scheme().toLower()))
        nsLog("No program writes mail here: %@", url.toString(QUrl::FullyEncoded));
    else
        nsLog("No program opens web pages here: %@", url.toString(QUrl::FullyEncoded));
}

} // namespace

bool openWithDesktopOpener(const QUrl& url)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        sayNothingOpens(url);
        return false;
    }
    // The opener's own complaints (a page of them when no browser is installed) go nowhere; its
    // status says what happened. It may run as long as the browser it starts, so nothing waits
    // for it. Should the player end first, only the opener is stopped: the browser it started is
    // a process of its own and stays.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, [process, url](int code, QProcess::ExitStatus status) {
        // Status 3: "a required tool could not be found", which is how it says no program opens the URL.
        if (status == QProcess::NormalExit && code == 3)
            sayNothingOpens(url);
        else if (status != QProcess::NormalExit || code != 0)
            nsLog("Could not open URL %@: xdg-open ended with status %i", url.toString(QUrl::FullyEncoded), code);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, url](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        sayNothingOpens(url);
        process->deleteLater();
    });
    process->start(opener, {url.toString(QUrl::FullyEncoded)});
    return true;
}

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
