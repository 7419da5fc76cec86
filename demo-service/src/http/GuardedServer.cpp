// The connection loop in place of cpp-httplib's own: the head is gathered here under the limits, then
// handed with the rest of the connection to the library's request processing.
#include "http/GuardedServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace orvane::demo {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks whether the server stops.
constexpr int kStopCheckMilliseconds = 100;
constexpr size_t kReceiveChunk = 4096;

enum class Head { Complete, Closed, TooLarge, TooManyFields, TooSlow, Stopping };

// One connection: bytes received but not yet consumed, the deadline of the request under way, and
// the Stream interface through which cpp-httplib reads the request and writes the answer.
class GuardedStream : public httplib::Stream {
public:
    GuardedStream(socket_t sock, std::chrono::microseconds readTimeout, std::chrono::microseconds writeTimeout,
                  const std::atomic<socket_t>& listening)
        : fSock(sock), fReadTimeout(readTimeout), fWriteTimeout(writeTimeout), fListening(listening)
    {
    }

    // Waits until the next request's head is in, or a limit ends the connection.
    Head gatherHead(Clock::time_point deadline)
    {
        fDeadline = deadline;
        fPending.erase(0, fConsumed);
        fConsumed = 0;
        for (;;) {
            // Tolerate the stray line breaks some clients send between requests.
            const size_t start = fPending.find_first_not_of("\r\n");
            if (start != std::string::npos) fPending.erase(0, start);
            else fPending.clear();
            const size_t end = headEnd();
            const auto scanned = fPending.begin() + std::ptrdiff_t(end == std::string::npos ? fPending.size() : end);
            const size_t lineEnds = size_t(std::count(fPending.begin(), scanned, '\n'));
            if (end != std::string::npos) {
                // The request line and the blank line are not header fields.
                if (end > GuardedServer::kMaxRequestHeadBytes) return Head::TooLarge;
                return lineEnds - 2 > GuardedServer::kMaxRequestHeaderFields ? Head::TooManyFields : Head::Complete;
            }
            if (fPending.size() > GuardedServer::kMaxRequestHeadBytes) return Head::TooLarge;
            if (lineEnds > GuardedServer::kMaxRequestHeaderFields + 1) return Head::TooManyFields;
            switch (waitForInput()) {
            case Input::Ready: break;
            case Input::TimedOut: return fPending.empty() ? Head::Closed : Head::TooSlow;
            case Input::Stopping: return Head::Stopping;
            }
            char buffer[kReceiveChunk];
            const ssize_t n = ::recv(fSock, buffer, sizeof buffer, 0);
            if (n <= 0) return Head::Closed;
            fPending.append(buffer, size_t(n));
        }
    }

    // cpp-httplib answers in brotli whenever a client names it, and brotli at the library's setting
    // costs seconds of CPU on a long song list, where gzip costs a small fraction of that for a
    // size within a few per cent. So the gathered head offers the library gzip or nothing.
    void offerOnlyGzip()
    {
        const size_t end = headEnd();
        for (size_t line = fPending.find('\n'); line != std::string::npos && line + 1 < end;
             line = fPending.find('\n', line + 1)) {
            const size_t start = line + 1, colon = fPending.find(':', start), stop = fPending.find('\n', start);
            if (colon == std::string::npos || colon > stop || !namedAcceptEncoding(start, colon)) continue;
            size_t valueEnd = stop;
            if (valueEnd > colon && fPending[valueEnd - 1] == '\r') --valueEnd;
            const std::string value = fPending.substr(colon + 1, valueEnd - colon - 1);
            fPending.replace(colon + 1, valueEnd - colon - 1, acceptsGzip(value) ? " gzip" : " identity");
            return; // the head shrank or grew: the first such field is the one the library reads
        }
    }

    void answerAndClose(const char* statusLine, const std::string& text)
    {
        const std::string answer = std::string("HTTP/1.1 ") + statusLine +
                                   "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                                   std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
        write(answer.data(), answer.size());
    }

    bool is_readable() const override
    {
        return fConsumed < fPending.size() || const_cast<GuardedStream*>(this)->waitForInput() == Input::Ready;
    }

    bool is_writable() const override
    {
        pollfd p{fSock, POLLOUT, 0};
        return ::poll(&p, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(fWriteTimeout).count())) > 0 &&
               !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
    }

    ssize_t read(char* ptr, size_t size) override
    {
        if (fConsumed < fPending.size()) {
            const size_t n = std::min(size, fPending.size() - fConsumed);
            std::copy_n(fPending.data() + fConsumed, n, ptr);
            fConsumed += n;
            return ssize_t(n);
        }
        if (waitForInput() != Input::Ready) return -1;
        return ::recv(fSock, ptr, size, 0);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable()) return -1;
        return ::send(fSock, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
    socket_t socket() const override { return fSock; }

private:
    enum class Input { Ready, TimedOut, Stopping };

    size_t headEnd() const
    {
        const size_t crlf = fPending.find("\r\n\r\n");
        const size_t lf = fPending.find("\n\n");
        if (crlf == std::string::npos && lf == std::string::npos) return std::string::npos;
        return std::min(crlf == std::string::npos ? std::string::npos : crlf + 4,
                        lf == std::string::npos ? std::string::npos : lf + 2);
    }

    bool namedAcceptEncoding(size_t start, size_t colon) const
    {
        static constexpr std::string_view kName = "accept-encoding";
        if (colon - start != kName.size()) return false;
        for (size_t i = 0; i < kName.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(fPending[start + i])) != kName[i]) return false;
        return true;
    }

    // "gzip" among the comma-separated codings, without a weight of zero ("gzip;q=0").
    static bool acceptsGzip(const std::string& value)
    {
        size_t at = 0;
        while (at <= value.size()) {
            const size_t comma = std::min(value.find(',', at), value.size());
            std::string coding;
            for (size_t i = at; i < comma; ++i)
                if (value[i] != ' ' && value[i] != '\t') coding += char(std::tolower(static_cast<unsigned char>(value[i])));
            at = comma + 1;
            const size_t semicolon = coding.find(';');
            if (coding.substr(0, semicolon) != "gzip") continue;
            if (semicolon == std::string::npos) return true;
            const std::string weight = coding.substr(semicolon + 1);
            return !(weight.rfind("q=0", 0) == 0 && weight.find_first_not_of("0.", 2) == std::string::npos);
        }
        return false;
    }

    // Input within the read time-out and before the request's deadline, in slices that notice a stop.
    Input waitForInput()
    {
        const auto until = std::min(fDeadline, Clock::now() + fReadTimeout);
        for (;;) {
            if (fListening.load() == INVALID_SOCKET) return Input::Stopping;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return Input::TimedOut;
            pollfd p{fSock, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(std::min<long long>(left, kStopCheckMilliseconds)));
            if (ready > 0) return Input::Ready;
            if (ready < 0 && errno != EINTR) return Input::TimedOut;
        }
    }

    template <typename Query>
    void address(Query query, std::string& ip, int& port) const
    {
        sockaddr_storage addr{};
        socklen_t length = sizeof addr;
        if (query(fSock, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return;
        char host[NI_MAXHOST], service[NI_MAXSERV];
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), length, host, sizeof host, service, sizeof service,
                          NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            ip = host;
            port = std::atoi(service);
        }
    }

    const socket_t fSock;
    const std::chrono::microseconds fReadTimeout, fWriteTimeout;
    const std::atomic<socket_t>& fListening;
    Clock::time_point fDeadline = Clock::time_point::max();
    std::string fPending; // received; the part before fConsumed has been read
    size_t fConsumed = 0;
};

} // namespace

GuardedServer::GuardedServer()
{
    set_keep_alive_timeout(kRequestDeadline.count());
}

bool GuardedServer::process_and_close_socket(socket_t sock)
{
    using std::chrono::microseconds;
    using std::chrono::seconds;
    // Answers are small documents written in two pieces; waiting to merge them only adds a delay.
    const int noDelay = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    GuardedStream stream(sock, seconds(read_timeout_sec_) + microseconds(read_timeout_usec_),
                         seconds(write_timeout_sec_) + microseconds(write_timeout_usec_), svr_sock_);
    bool ok = false;
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
        const Head head = stream.gatherHead(Clock::now() + kRequestDeadline);
        if (head == Head::TooLarge) stream.answerAndClose("431 Request Header Fields Too Large", "The request's head is too large.\n");
        if (head == Head::TooManyFields) stream.answerAndClose("431 Request Header Fields Too Large", "The request has too many header fields.\n");
        if (head == Head::TooSlow) stream.answerAndClose("408 Request Timeout", "The request came too slowly.\n");
        if (head != Head::Complete) break;
        stream.offerOnlyGzip();
        bool closed = false;
        ok = process_request(stream, left == 1, closed, nullptr);
        if (!ok || closed) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

} // namespace orvane::demo
