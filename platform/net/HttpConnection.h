// HTTP GET for the service classes: a blocking fetch, and a connection that reports the answer
// to a delegate on the thread that started it, driven by that thread's event loop.
// The URL text goes on the wire as given: an escaped path or query is not escaped again.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace platform {

// Used where a caller leaves the time-out to the platform: no answer bytes for this long fail
// the request, so a server that accepts and never answers cannot hang a caller.
inline constexpr double kDefaultRequestTimeout = 60.0;

struct HttpResult {
    std::optional<QByteArray> body; // none when the request failed
    QString errorText;              // the failure's description, when body is none
    int statusCode = 0;             // not judged by the callers; for logs and tests only
};

// GET `url` and block the calling thread until the body has arrived or the request failed.
// Redirects are followed; an HTTP error status still gives its body.
HttpResult httpGetSync(const QString& url, double timeoutSeconds = kDefaultRequestTimeout);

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
    static std::unique_ptr<HttpConnection> start(const QString& url, HttpConnectionDelegate* delegate,
                                                 double timeoutSeconds = kDefaultRequestTimeout);
    virtual ~HttpConnection() = default; // cancels a transfer still under way

    // Stops the transfer; no callback follows. Harmless on an ended transfer.
    virtual void cancel() = 0;
    virtual QString url() const = 0;

protected:
    HttpConnection() = default;
};

} // namespace platform
