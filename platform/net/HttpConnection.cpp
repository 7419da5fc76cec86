// The delegate-driven GET on Qt Network: a manager of its own on the starting thread, the body
// handed on chunk by chunk as it arrives up to the caller's limit, and no callback once the
// connection is cancelled.
#include "HttpConnection.h"

#include "ReplyChecks.h"
#include "ServiceUrlText.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {
namespace {

class QtHttpConnection final : public HttpConnection {
public:
    QtHttpConnection(const QString& url, HttpConnectionDelegate* delegate, double timeoutSeconds,
                     qint64 maximumBodySize);
    ~QtHttpConnection() override;

    void cancel() override;
    QString url() const override { return url_; }

private:
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    void onIdle();
    void onError(QNetworkReply::NetworkError error);
    // Each returns false when the delegate cancelled or destroyed the connection meanwhile.
    bool deliverResponse();
    bool deliverAvailableData();
    // Ends the transfer and reports `description` as its failure; only from a reply's handler
    // or the idle timer's.
    void failWith(const QString& description);

    int statusCode() const;

    QString url_;
    HttpConnectionDelegate* delegate_;
    // Both live on the starting thread; a reply's signals come through that thread's loop.
    std::unique_ptr<QNetworkAccessManager> manager_;
    QNetworkReply* reply_ = nullptr;
    // A child of the manager, so it goes when the manager goes (later, inside a callback).
    QTimer* idle_;
    double idleSeconds_;
    bool responded_ = false;
    qint64 delivered_ = 0; // body bytes handed on
    qint64 maximumBodySize_; // 0: no limit
    // Set while a reply signal is handled: the reply must then outlive the handler.
    int dispatching_ = 0;
    // Cleared when the connection goes away, so a handler can tell after calling the delegate.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

QtHttpConnection::QtHttpConnection(const QString& url, HttpConnectionDelegate* delegate,
                                   double timeoutSeconds, qint64 maximumBodySize)
    : url_(url), delegate_(delegate), manager_(std::make_unique<QNetworkAccessManager>()),
      idle_(new QTimer(manager_.get())), idleSeconds_(timeoutSeconds > 0 ? timeoutSeconds : kDefaultRequestTimeout),
      maximumBodySize_(maximumBodySize)
{
    // Read as the blocking GET reads it: escapes already present go out as they were given, and
    // text that is no URL fails the connection instead of being repaired. Only HTTP is spoken:
    // a handed-out "file:" or "qrc:" address must not copy local files.
    const QUrl target = urlFromServiceText(url);
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        const QString description = target.isValid() ? QStringLiteral("Unsupported URL scheme")
                                                     : QStringLiteral("The URL is not valid");
        // Reported from the loop like any other failure, never from inside start().
        QTimer::singleShot(0, manager_.get(), [this, description] {
            ++dispatching_;
            const auto alive = alive_;
            if (delegate_) delegate_->connectionDidFailWithError(*this, description);
            if (*alive) --dispatching_;
        });
        return;
    }
    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    judgeUnpackedSizeByLimit(request, maximumBodySize_);

    reply_ = manager_->get(request);
    // Bounds what Qt holds for us when the delegate is slower than the network (a disk write):
    // the socket is read no further until we have taken the data.
    reply_->setReadBufferSize(kMaximumChunkSize);
    // Watched first, so a handler below that ends the reply has the last word on the timer.
    watchIdleTime(reply_, *idle_, static_cast<int>(std::lround(std::max(0.001, idleSeconds_) * 1000.0)));
    QObject::connect(idle_, &QTimer::timeout, idle_, [this] { onIdle(); });
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, reply_, [this] { onMetaDataChanged(); });
    QObject::connect(reply_, &QNetworkReply::readyRead, reply_, [this] { onReadyRead(); });
    QObject::connect(reply_, &QNetworkReply::finished, reply_, [this] { onFinished(); });
    // A reply Qt fails may never finish (a body it cannot unpack): the failure ends it here.
    QObject::connect(reply_, &QNetworkReply::errorOccurred, reply_,
                     [this](QNetworkReply::NetworkError error) { onError(error); });
}

QtHttpConnection::~QtHttpConnection()
{
    cancel();
    if (dispatching_ > 0) {
        // Destroyed from inside one of its own callbacks: Qt is still in the reply's signal.
        manager_.release()->deleteLater();
    }
    *alive_ = false;
}

void QtHttpConnection::cancel()
{
    delegate_ = nullptr; // also silences a failure still waiting to be reported
    idle_->stop();
    if (!reply_) return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect();
    abortUnlessFailed(*reply);
    // Qt keeps an aborted transfer's socket open, unread, until its manager lets go of it;
    // a cancelled song must not hold the server's connection that long.
    manager_->clearConnectionCache();
    if (dispatching_ > 0) reply->deleteLater();
    else delete reply;
}

int QtHttpConnection::statusCode() const
{
    return reply_ ? reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

bool QtHttpConnection::deliverResponse()
{
    if (responded_) return true;
    // Refused on the headers alone, before the delegate makes room for a body it cannot take.
    if (announcedLengthOver(*reply_, maximumBodySize_) >= 0) {
        failWith(tooLargeText(maximumBodySize_));
        return false;
    }
    responded_ = true;
    const auto alive = alive_;
    if (delegate_) delegate_->connectionDidReceiveResponse(*this, statusCode());
    return *alive && reply_;
}

bool QtHttpConnection::deliverAvailableData()
{
    while (reply_ && reply_->bytesAvailable() > 0) {
        qint64 wanted = kMaximumChunkSize;
        if (maximumBodySize_ > 0) {
            // Everything up to the limit is handed on; a byte past it ends the transfer.
            if (delivered_ >= maximumBodySize_) {
                failWith(tooLargeText(maximumBodySize_));
                return false;
            }
            wanted = std::min(wanted, maximumBodySize_ - delivered_);
        }
        const QByteArray chunk = reply_->read(wanted);
        if (chunk.isEmpty()) break;
        delivered_ += chunk.size();
        const auto alive = alive_;
        if (delegate_) delegate_->connectionDidReceiveData(*this, chunk);
        if (!*alive) return false;
    }
    return reply_ != nullptr;
}

void QtHttpConnection::failWith(const QString& description)
{
    idle_->stop();
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect();
    abortUnlessFailed(*reply);
    manager_->clearConnectionCache(); // as in cancel(): let go of the server's connection now
    reply->deleteLater();             // Qt is still in one of this reply's signals
    if (delegate_) delegate_->connectionDidFailWithError(*this, description);
}

void QtHttpConnection::onMetaDataChanged()
{
    const int status = statusCode();
    // The answer has begun once its headers are in, unless it only sends us on elsewhere.
    if (status == 0 || isRedirectBeingFollowed(reply_, status)) return;
    ++dispatching_;
    const auto alive = alive_;
    deliverResponse();
    if (*alive) --dispatching_;
}

void QtHttpConnection::onReadyRead()
{
    ++dispatching_;
    const auto alive = alive_;
    if (deliverResponse()) deliverAvailableData();
    if (*alive) --dispatching_;
}

void QtHttpConnection::onFinished()
{
    ++dispatching_;
    const auto alive = alive_;
    const QNetworkReply::NetworkError error = reply_->error();
    const int status = statusCode();
    const bool answered = error == QNetworkReply::NoError || isHttpStatusError(error, status);
    if (answered) {
        if (deliverResponse() && deliverAvailableData()) {
            const QString missing = shortBodyText(*reply_, delivered_);
            QNetworkReply* reply = reply_;
            reply_ = nullptr; // ended: a later cancel() has nothing to stop
            reply->deleteLater();
            if (delegate_ && missing.isNull()) delegate_->connectionDidFinishLoading(*this);
            else if (delegate_) delegate_->connectionDidFailWithError(*this, missing);
        }
    } else if (!responded_ || deliverAvailableData()) {
        const QString description = reply_->errorString();
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        reply->deleteLater();
        if (delegate_) delegate_->connectionDidFailWithError(*this, description);
    }
    if (*alive) --dispatching_;
}

void QtHttpConnection::onIdle()
{
    if (!reply_) return;
    ++dispatching_;
    const auto alive = alive_;
    failWith(idleText(idleSeconds_, responded_));
    if (*alive) --dispatching_;
}

void QtHttpConnection::onError(QNetworkReply::NetworkError error)
{
    if (!reply_ || !isTransferFailure(*reply_, error)) return;
    // Qt finishes a failed reply right after reporting the failure, and onFinished then hands on
    // what arrived before it; a reply Qt fails and never finishes (a body it cannot unpack) is
    // ended here, once the loop is back.
    QTimer::singleShot(0, idle_, [this, alive = alive_, reply = reply_] {
        if (!*alive || reply_ != reply || reply->isFinished()) return;
        ++dispatching_;
        failWith(reply_->errorString());
        if (*alive) --dispatching_;
    });
}

} // namespace

std::unique_ptr<HttpConnection> HttpConnection::start(const QString& url, HttpConnectionDelegate* delegate,
                                                      double timeoutSeconds, std::uint64_t maximumBodySize)
{
    const auto limit = static_cast<qint64>(
        std::min<std::uint64_t>(maximumBodySize, std::numeric_limits<qint64>::max()));
    return std::make_unique<QtHttpConnection>(url, delegate, timeoutSeconds, limit);
}

} // namespace platform
