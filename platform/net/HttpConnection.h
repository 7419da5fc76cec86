// HTTP GET for the service classes: a blocking fetch, and a connection that reports the answer
// to a delegate on the thread that started it, driven by that thread's event loop.
// The URL text goes on the wire as given: an escaped path or query is not escaped again.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

// The idle limit where a caller leaves the time-out to the platform: nothing arriving for this
// long fails the request, so a server that accepts and never answers cannot hang a caller.
// Each GET's `timeoutSeconds` is such an idle limit (0 or less: this one). It runs from the start
// and again from every answer's headers, every redirect followed and every piece of body, so a
// redirect to a silent server fails as surely as a silent server itself.
inline constexpr double kDefaultRequestTimeout = 60.0;

// The bounds of one blocking GET of a document or picture, besides the idle time-out.
struct DocumentLimits {
    // Our largest answers are album art pictures (a high-quality JPEG of 4096 pixels a side, the
    // largest we decode, takes some 8 MiB) and chart documents of tens of KiB; anything past
    // twice the largest picture is no answer of the service, and held in memory it would cost
    // that much on each of the request manager's workers.
    static constexpr qint64 kMaximumBodySize = 16 * 1024 * 1024;
    // Twice the idle time-out: a picture of 1 MB still arrives over a link of 10 kB/s, while a
    // server that keeps the idle timer alive with a byte now and then cannot hold a worker
    // (and, through the request manager's four tries, the caller) for ever.
    static constexpr double kDeadline = 2 * kDefaultRequestTimeout;

    qint64 maximumBodySize = kMaximumBodySize;
    double deadlineSeconds = kDeadline; // from the request's start to the body's end
};

struct HttpResult {
    std::optional<QByteArray> body; // none when the request failed
    QString errorText;              // the failure's description, when body is none
    int statusCode = 0;             // not judged by the callers; for logs and tests only
};

// GET `url` and block the calling thread until the body has arrived or the request failed.
// Redirects are followed; an HTTP error status still gives its body. An answer that announces
// or delivers more than the limits allow, or is not complete by the deadline, fails like a
// broken transfer; the tests shorten the limits, the service client keeps the defaults.
HttpResult httpGetSync(const QString& url, double timeoutSeconds = kDefaultRequestTimeout,
                       const DocumentLimits& limits = {});

class HttpConnection;

// The most body bytes a connection hands on in one callback, and about the most it lets Qt hold
// for a delegate that has not taken them yet: a long body is never gathered in memory.
inline constexpr qint64 kMaximumChunkSize = 1024 * 1024;

// Callbacks of a connection, all on the thread that started it.
class HttpConnectionDelegate {
public:
    virtual ~HttpConnectionDelegate() = default;
    virtual void connectionDidReceiveResponse(HttpConnection& connection, int statusCode) {}
    virtual void connectionDidReceiveData(HttpConnection& connection, const QByteArray& chunk) {}
    virtual void connectionDidFinishLoading(HttpConnection& connection) {}
    virtual void connectionDidFailWithError(HttpConnection& connection, const QString& localizedDescription) {}
};

class HttpConnection {
public:
    // Starts a GET at once; the delegate's callbacks come on the calling thread's event loop, so
    // that thread must run its loop (in slices) while the transfer goes on. The delegate must
    // outlive the connection or cancel it first. Cancel and destroy it on that same thread
    // (a delegate may do either from inside a callback).
    // A body that is announced (Content-Length) or delivered past `maximumBodySize` fails the
    // connection: before the response callback when announced, else once the bytes up to the
    // limit have been handed on. 0 sets no limit.
    static std::unique_ptr<HttpConnection> start(const QString& url, HttpConnectionDelegate* delegate,
                                                 double timeoutSeconds = kDefaultRequestTimeout,
                                                 std::uint64_t maximumBodySize = 0);
    virtual ~HttpConnection() = default; // cancels a transfer still under way

    // Stops the transfer; no callback follows. Harmless on an ended transfer.
    virtual void cancel() = 0;
    virtual QString url() const = 0;

protected:
    HttpConnection() = default;
};

} // namespace platform
