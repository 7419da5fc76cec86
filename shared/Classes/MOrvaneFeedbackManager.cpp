// Usage reports as jobs: each builds its URL, starts a connection on its worker thread and runs
// that thread's event loop in one-second slices until its own request has ended (in seamless
// listening, until the moment it has ended).
#include "MOrvaneFeedbackManager.h"

#include "Bundle.h"
#include "Device.h"
#include "HttpConnection.h"
#include "Log.h"
#include "OrvaneEndpoints.h"
#include "RunLoop.h"
#include "SeamlessListening.h"
#include "ServiceUrlText.h"
#include "Strings.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <mutex>

namespace {

constexpr double kReportTimeout = 30.0;
// Slices waited after the first; with the request's 30.0 s time-out the wait ends by itself.
constexpr int kWaitCount = 30;
constexpr double kWaitSlice = 1.0;

// Tells the waiting job that its own request ended: reports running side by side on other
// workers have flags of their own.
class ReportConnectionDelegate final : public platform::HttpConnectionDelegate {
public:
    bool inProgress = true;
    void connectionDidFinishLoading(platform::HttpConnection&) override { inProgress = false; }
    void connectionDidFailWithError(platform::HttpConnection&, const QString&) override { inProgress = false; }
};

// A value of the tail as a query value: everything but letters, digits and "-._~" escaped. An
// absent value stays absent, so it prints as "(null)" in its place.
QString queryValue(const QString& value)
{
    if (value.isNull()) return QString();
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

MOrvaneFeedbackManager* MOrvaneFeedbackManager::sharedInstance()
{
    // Never freed: reports may still be under way on workers when the process ends.
    static std::once_flag once;
    static MOrvaneFeedbackManager* instance = nullptr;
    std::call_once(once, [] { instance = new MOrvaneFeedbackManager; });
    return instance;
}

MOrvaneFeedbackManager::MOrvaneFeedbackManager()
    : fAppName(buildIdentityTail()), requestTimeout_(kReportTimeout), waitCount_(kWaitCount)
{
}

QString MOrvaneFeedbackManager::buildIdentityTail()
{
    const auto info = platform::Bundle::mainBundle().infoDictionary();
    const platform::Device& device = platform::Device::currentDevice();
    const QString app = info ? queryValue(info->value(QStringLiteral("CFBundleName"))) : QStringLiteral("unknownApp");
    return platform::stringWithFormat("%@&duid=%@&model=%@&os=%@&name=%@", app, queryValue(device.uniqueIdentifier()),
                                      queryValue(device.model()), queryValue(device.systemVersion()),
                                      queryValue(device.name()));
}

void MOrvaneFeedbackManager::addEvent(const QString& callbackUrl)
{
    if (callbackUrl.isNull()) return;
    (SeamlessListening::isEnabled() ? fEventLane : fOpQueue).add([this, callbackUrl] {
        sendEvent(callbackUrl);
        return std::any();
    });
}

void MOrvaneFeedbackManager::addSongFeedback(const QString& url)
{
    if (url.isNull()) return;
    fOpQueue.add([this, url] {
        sendSongFeedback(url);
        return std::any();
    });
}

void MOrvaneFeedbackManager::addGeneralFeedback(const QString& notificationName)
{
    if (notificationName.isNull()) return;
    fOpQueue.add([this, notificationName] {
        sendGeneralFeedback(notificationName);
        return std::any();
    });
}

bool MOrvaneFeedbackManager::waitForReports(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const bool reports = fOpQueue.waitForAll(timeoutMs);
    return fEventLane.waitForAll(int(std::max<qint64>(0, deadline.remainingTime()))) && reports;
}

QString MOrvaneFeedbackManager::eventUrl(const QString& callbackUrl) const
{
    // The service's callback URL is used as it was handed out; only the tail is escaped.
    return callbackUrl + platform::addPercentEscapes(platform::stringWithFormat("?app=%@", fAppName));
}

QString MOrvaneFeedbackManager::songFeedbackUrl(const QString& url) const
{
    return url + platform::addPercentEscapes(platform::stringWithFormat("&app=%@", fAppName));
}

QString MOrvaneFeedbackManager::generalFeedbackUrl(const QString& notificationName) const
{
    return platform::addPercentEscapes(
        platform::stringWithFormat("%@?%@&app=%@", OrvaneEndpoints::notifyUrl(), notificationName, fAppName));
}

void MOrvaneFeedbackManager::sendEvent(const QString& callbackUrl) { callWebService(eventUrl(callbackUrl)); }

void MOrvaneFeedbackManager::sendSongFeedback(const QString& url) { callWebService(songFeedbackUrl(url)); }

void MOrvaneFeedbackManager::sendGeneralFeedback(const QString& notificationName)
{
    callWebService(generalFeedbackUrl(notificationName));
}

void MOrvaneFeedbackManager::callWebService(const QString& url)
{
    try {
        // Text that is no URL (a callback with a bare space in it) cannot be sent at all.
        if (!platform::urlFromServiceText(url).isValid()) {
            platform::nsLog("Exception calling web service: %@ %@", url, "The URL is not valid");
            return;
        }
        ReportConnectionDelegate delegate;
        std::unique_ptr<platform::HttpConnection> connection =
            platform::HttpConnection::start(url, &delegate, requestTimeout_.load());
        int count = waitCount_.load();
        if (SeamlessListening::isEnabled()) {
            // The next event in line is sent the moment this one has been answered. The count is
            // what the slices would have left, so the line reads the same.
            QElapsedTimer waited;
            waited.start();
            const auto sliceMs = static_cast<qint64>(kWaitSlice * 1000.0);
            platform::runLoopUntil([&delegate] { return !delegate.inProgress; }, int((count + 1) * sliceMs));
            count = delegate.inProgress ? -1 : count - int(waited.elapsed() / sliceMs);
        } else {
            do {
                platform::runLoopFor(kWaitSlice);
                if (!delegate.inProgress) break;
                --count;
            } while (count >= 0);
        }
        platform::nsLog("request %i done: %@", count, url);
        // Let go of a request still under way: its answer is not wanted any more.
        connection.reset();
    } catch (const std::exception& e) {
        platform::nsLog("Exception calling web service: %@ %@", url, e.what());
    }
}
