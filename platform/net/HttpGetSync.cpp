// The blocking GET of the service client: a network manager of the calling thread and a local
// event loop that runs until the reply has finished or failed.
#include "HttpConnection.h"

#include "ReplyChecks.h"
#include "ServiceUrlText.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <cmath>

namespace platform {

HttpResult httpGetSync(const QString& url, double timeoutSeconds)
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
    request.setTransferTimeout(static_cast<int>(std::lround(std::max(0.001, timeoutSeconds) * 1000.0)));

    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.statusCode = status.isValid() ? status.toInt() : 0;
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError || isHttpStatusError(error, result.statusCode)) {
        const QByteArray body = reply->readAll();
        const QString shortBody = shortBodyText(*reply, body.size());
        if (shortBody.isNull()) result.body = body;
        else result.errorText = shortBody;
    } else {
        result.errorText = reply->errorString();
    }
    delete reply;
    return result;
}

} // namespace platform
