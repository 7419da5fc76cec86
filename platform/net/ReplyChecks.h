// Judgements both GETs make of a Qt reply: which errors are only an HTTP status (an answer like
// any other for our callers), whether the body fell short of its announced length, whether it is
// larger than the caller takes, and how long it may stay silent.
#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QTimer>

namespace platform {

// Only failures of the transfer itself (refused, broken off, timed out) count as errors. Qt
// reports statuses of 400 and above as these codes.
inline bool isHttpStatusError(QNetworkReply::NetworkError error, int statusCode)
{
    if (statusCode < 400) return false;
    const int code = static_cast<int>(error);
    return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError)
        || (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || error == QNetworkReply::ProxyAuthenticationRequiredError;
}

// Qt may take a server that breaks off mid-body for a stale connection, send the request again
// and then report the reply finished with the body cut short; the announced length tells.
// A null text when the body is whole (or its length cannot be judged), else the failure.
inline QString shortBodyText(const QNetworkReply& reply, qint64 delivered)
{
    const QVariant announced = reply.header(QNetworkRequest::ContentLengthHeader);
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    // A compressed body is handed on decompressed: its length says nothing about ours.
    if (!announced.isValid() || !(encoding.isEmpty() || encoding == "identity")) return QString();
    if (announced.toLongLong() == delivered) return QString();
    return QStringLiteral("Connection closed: %1 of %2 bytes arrived").arg(delivered).arg(announced.toLongLong());
}

// The announced length when the headers promise more than `limit` bytes (compressed or not: it
// only grows when unpacked), else -1. A limit of 0 or less takes anything.
inline qint64 announcedLengthOver(const QNetworkReply& reply, qint64 limit)
{
    if (limit <= 0) return -1;
    const QVariant announced = reply.header(QNetworkRequest::ContentLengthHeader);
    if (!announced.isValid() || announced.toLongLong() <= limit) return -1;
    return announced.toLongLong();
}

inline QString tooLargeText(qint64 limit)
{
    return QStringLiteral("The answer is larger than %1 bytes").arg(limit);
}

// Whether `reply` only sends us on: Qt follows it and a new answer's headers are still to come.
inline bool isRedirectBeingFollowed(const QNetworkReply* reply, int statusCode)
{
    return statusCode >= 300 && statusCode < 400 && reply->hasRawHeader("Location");
}

// The idle limit's failure, named by what did not come. Qt gives no sign while it reads headers
// or chunk-size lines, so a server that sends either without end looks to us like a silent one;
// what we can tell is whether the answer's headers were ever complete.
inline QString idleText(double seconds, bool headersArrived)
{
    return headersArrived ? QStringLiteral("No body data for %1 seconds").arg(seconds)
                          : QStringLiteral("No answer headers for %1 seconds").arg(seconds);
}

// Qt's own guard against packed bodies gives way to the caller's size limit, judged on the body as
// unpacked: Qt's guard fails the reply with a bare "Decompression failed" and then never finishes
// it, where the limit names itself. Without a limit Qt's guard stays.
inline void judgeUnpackedSizeByLimit(QNetworkRequest& request, qint64 maximumBodySize)
{
    if (maximumBodySize > 0) request.setDecompressedSafetyCheckThreshold(-1);
}

// A failure of the transfer that Qt reports before (or instead of) finishing the reply. Qt warns
// ("this method must only be called once") when a reply that already failed is aborted, so a
// reply is aborted only while it has not.
inline bool isTransferFailure(const QNetworkReply& reply, QNetworkReply::NetworkError error)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return error != QNetworkReply::NoError && !isHttpStatusError(error, status);
}

inline void abortUnlessFailed(QNetworkReply& reply)
{
    if (reply.error() == QNetworkReply::NoError) reply.abort();
}

// The idle limit, ours rather than Qt's transfer time-out: Qt arms that once per request, and a
// redirect leaves the request it sends on unwatched, so a server that accepts and never answers
// held it for ever. Restarted by every sign of life: the headers of each answer (a redirect's
// too), each redirect followed and each piece of body. Lives on the reply's thread.
inline void watchIdleTime(QNetworkReply* reply, QTimer& idle, int milliseconds)
{
    idle.setSingleShot(true);
    idle.setInterval(milliseconds);
    const auto restart = [&idle] { idle.start(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle, restart);
    QObject::connect(reply, &QNetworkReply::redirected, &idle, restart);
    QObject::connect(reply, &QNetworkReply::readyRead, &idle, restart);
    QObject::connect(reply, &QNetworkReply::finished, &idle, &QTimer::stop);
    idle.start();
}

} // namespace platform
