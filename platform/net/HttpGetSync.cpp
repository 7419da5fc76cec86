// The blocking GET of the service client: a network manager of the calling thread and a local
// event loop that runs until the reply has finished, failed, grown past its limit, stayed silent
// for the idle time-out or run out of time.
#include "HttpConnection.h"

#include "ReplyChecks.h"
#include "ServiceUrlText.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

int milliseconds(double seconds)
{
    return static_cast<int>(std::lround(std::max(0.001, seconds) * 1000.0));
}

// Why a reply was aborted by us rather than ended by the server.
enum class Abort { None, TooLarge, Idle, Deadline };

} // namespace

HttpResult httpGetSync(const QString& url, double timeoutSeconds, const DocumentLimits& limits)
{
    HttpResult result;
    const QUrl target = urlFromServiceText(url);
    if (!target.isValid()) {
        result.errorText = QStringLiteral("The URL is not valid");
        return result;
    }
    // The service speaks HTTP only; a handed-out "file:" or "qrc:" address must not make us read
    // local files.
    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        result.errorText = QStringLiteral("Unsupported URL scheme");
        return result;
    }

    // Made on this thread for this request, so its reply's signals come to the loop below
    // whichever pool thread calls us.
    QNetworkAccessManager manager;
    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    judgeUnpackedSizeByLimit(request, limits.maximumBodySize);
    if (timeoutSeconds <= 0) timeoutSeconds = kDefaultRequestTimeout;

    QNetworkReply* reply = manager.get(request);
    // The body is taken as it arrives, so Qt holds no more than a chunk beside it and the limit
    // is judged on what was really delivered (unpacked, when the server compressed it).
    reply->setReadBufferSize(kMaximumChunkSize);
    QByteArray body;
    QEventLoop loop;
    Abort abort = Abort::None;
    bool headersArrived = false; // of the answer itself, not of a redirect on the way
    const auto abortFor = [&](Abort why) {
        if (abort != Abort::None) return;
        abort = why;
        abortUnlessFailed(*reply);
        loop.quit();
    };
    const auto take = [&] {
        if (abort != Abort::None) return;
        const qint64 room = limits.maximumBodySize - body.size();
        if (limits.maximumBodySize > 0 && reply->bytesAvailable() > room) {
            abortFor(Abort::TooLarge);
            return;
        }
        body.append(reply->readAll());
    };
    // Watched first, so a handler below that ends the reply has the last word on the timer.
    QTimer idle;
    watchIdleTime(reply, idle, milliseconds(timeoutSeconds));
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] { abortFor(Abort::Idle); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        headersArrived = status != 0 && !isRedirectBeingFollowed(reply, status);
        if (announcedLengthOver(*reply, limits.maximumBodySize) >= 0) abortFor(Abort::TooLarge);
    });
    // A reply Qt fails may never finish (a body it cannot unpack): its failure ends the wait.
    QObject::connect(reply, &QNetworkReply::errorOccurred, &loop, [&](QNetworkReply::NetworkError error) {
        if (isTransferFailure(*reply, error)) loop.quit();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { abortFor(Abort::Deadline); });
    if (limits.deadlineSeconds > 0) deadline.start(milliseconds(limits.deadlineSeconds));
    if (!reply->isFinished()) loop.exec();
    deadline.stop();
    idle.stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.statusCode = status.isValid() ? status.toInt() : 0;
    const QNetworkReply::NetworkError error = reply->error();
    if (abort == Abort::TooLarge) {
        result.errorText = tooLargeText(limits.maximumBodySize);
    } else if (abort == Abort::Idle) {
        result.errorText = idleText(timeoutSeconds, headersArrived);
    } else if (abort == Abort::Deadline) {
        result.errorText = QStringLiteral("No complete answer within %1 seconds").arg(limits.deadlineSeconds);
    } else if (error == QNetworkReply::NoError || isHttpStatusError(error, result.statusCode)) {
        take();
        const QString shortBody = shortBodyText(*reply, body.size());
        if (abort == Abort::TooLarge) result.errorText = tooLargeText(limits.maximumBodySize);
        else if (shortBody.isNull()) result.body = std::move(body);
        else result.errorText = shortBody;
    } else {
        result.errorText = reply->errorString();
    }
    delete reply;
    return result;
}

} // namespace platform
