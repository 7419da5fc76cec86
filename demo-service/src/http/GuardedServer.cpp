// The connection loop in place of cpp-httplib's own: every accepted connection goes to the gatherer,
// one thread that waits on all of them with epoll and collects each head under the limits. A
// connection whose head is whole goes with the bytes received to a worker, which hands it to the
// library's request processing; after the answer an idle keep-alive connection goes back to the
// gatherer, so waiting for a next request holds no worker either.
#include "http/GuardedServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::demo {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks whether the server stops.
constexpr int kStopCheckMilliseconds = 100;
constexpr size_t kReceiveChunk = 4096;

enum class Head { Complete, Incomplete, TooLarge, TooManyFields };

size_t headEnd(const std::string& pending)
{
    const size_t crlf = pending.find("\r\n\r\n");
    const size_t lf = pending.find("\n\n");
    if (crlf == std::string::npos && lf == std::string::npos) return std::string::npos;
    return std::min(crlf == std::string::npos ? std::string::npos : crlf + 4,
                    lf == std::string::npos ? std::string::npos : lf + 2);
}

// Whether `pending` begins with a whole head within the limits. The stray line breaks some
// clients send between requests are dropped first.
Head examineHead(std::string& pending)
{
    const size_t start = pending.find_first_not_of("\r\n");
    if (start != std::string::npos) pending.erase(0, start);
    else pending.clear();
    const size_t end = headEnd(pending);
    const auto scanned = pending.begin() + std::ptrdiff_t(end == std::string::npos ? pending.size() : end);
    const size_t lineEnds = size_t(std::count(pending.begin(), scanned, '\n'));
    if (end != std::string::npos) {
        // The request line and the blank line are not header fields.
        if (end > GuardedServer::kMaxRequestHeadBytes) return Head::TooLarge;
        return lineEnds - 2 > GuardedServer::kMaxRequestHeaderFields ? Head::TooManyFields : Head::Complete;
    }
    if (pending.size() > GuardedServer::kMaxRequestHeadBytes) return Head::TooLarge;
    if (lineEnds > GuardedServer::kMaxRequestHeaderFields + 1) return Head::TooManyFields;
    return Head::Incomplete;
}

// A short answer of our own, sent without waiting, and the connection closed.
void answerAndClose(socket_t sock, const char* statusLine, const std::string& text)
{
    const std::string answer = std::string("HTTP/1.1 ") + statusLine +
                               "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                               std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
    ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

void refuse(socket_t sock, Head head)
{
    if (head == Head::TooLarge)
        answerAndClose(sock, "431 Request Header Fields Too Large", "The request's head is too large.\n");
    else if (head == Head::TooManyFields)
        answerAndClose(sock, "431 Request Header Fields Too Large", "The request has too many header fields.\n");
}

// One connection on a worker: the bytes received but not yet consumed, the deadline of the
// request under way, and the Stream interface through which cpp-httplib reads the request and
// writes the answer.
class GuardedStream : public httplib::Stream {
public:
    GuardedStream(socket_t sock, std::string received, std::chrono::microseconds readTimeout,
                  std::chrono::microseconds writeTimeout, const std::atomic<socket_t>& listening)
        : fSock(sock), fReadTimeout(readTimeout), fWriteTimeout(writeTimeout), fListening(listening),
          fDeadline(Clock::now() + GuardedServer::kRequestDeadline), fPending(std::move(received))
    {
    }

    // What was received and not read by the last request: the beginning of the next one.
    std::string takeUnread()
    {
        std::string rest = fPending.substr(fConsumed);
        fPending.clear();
        fConsumed = 0;
        return rest;
    }
    // The next request's whole head, already received.
    void nextRequest(std::string received)
    {
        fPending = std::move(received);
        fConsumed = 0;
        fDeadline = Clock::now() + GuardedServer::kRequestDeadline;
    }

    // cpp-httplib answers in brotli whenever a client names it, and brotli at the library's setting
    // costs seconds of CPU on a long song list, where gzip costs a small fraction of that for a
    // size within a few per cent. So the gathered head offers the library gzip or nothing.
    void offerOnlyGzip()
    {
        const size_t end = headEnd(fPending);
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
    Clock::time_point fDeadline;
    std::string fPending; // received; the part before fConsumed has been read
    size_t fConsumed = 0;
};

} // namespace

struct GuardedServer::Connection {
    socket_t sock = INVALID_SOCKET;
    std::string received;          // the next request's head so far
    size_t requestsLeft = 0;       // on this connection, keep-alive included
    Clock::time_point deadline;    // for the whole head
};

class GuardedServer::Gatherer {
public:
    explicit Gatherer(std::function<void(std::shared_ptr<Connection>)> dispatch) : fDispatch(std::move(dispatch)) {}
    ~Gatherer() { stop(); }
    Gatherer(const Gatherer&) = delete;
    Gatherer& operator=(const Gatherer&) = delete;

    bool start()
    {
        fEpoll = ::epoll_create1(EPOLL_CLOEXEC);
        fWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fEpoll < 0 || fWake < 0) return false;
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.fd = fWake;
        ::epoll_ctl(fEpoll, EPOLL_CTL_ADD, fWake, &wake);
        fThread = std::thread([this] { run(); });
        return true;
    }

    // Closes every connection still waiting; a connection added later is closed at once.
    void stop()
    {
        {
            std::lock_guard lock(fMutex);
            fStopping = true;
        }
        signal();
        if (fThread.joinable()) fThread.join();
        for (auto& connection : fIncoming) ::close(connection->sock);
        fIncoming.clear();
        if (fEpoll >= 0) ::close(fEpoll);
        if (fWake >= 0) ::close(fWake);
        fEpoll = fWake = -1;
    }

    void add(std::shared_ptr<Connection> connection)
    {
        {
            std::lock_guard lock(fMutex);
            if (!fStopping) {
                fIncoming.push_back(std::move(connection));
                connection = nullptr;
            }
        }
        if (connection) {
            ::close(connection->sock);
            return;
        }
        signal();
    }

private:
    void signal()
    {
        if (fWake < 0) return;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fWake, &one, sizeof one);
    }

    void run()
    {
        epoll_event events[64];
        for (;;) {
            const int n = ::epoll_wait(fEpoll, events, 64, kStopCheckMilliseconds);
            std::vector<std::shared_ptr<Connection>> incoming;
            {
                std::lock_guard lock(fMutex);
                if (fStopping) break;
                incoming.swap(fIncoming);
            }
            for (auto& connection : incoming) watch(std::move(connection));
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd == fWake) {
                    uint64_t count = 0;
                    [[maybe_unused]] const ssize_t r = ::read(fWake, &count, sizeof count);
                    continue;
                }
                const auto found = fWaiting.find(events[i].data.fd);
                if (found != fWaiting.end()) receive(found->second);
            }
            expire();
        }
        for (auto& [sock, connection] : fWaiting) ::close(sock);
        fWaiting.clear();
    }

    void watch(std::shared_ptr<Connection> connection)
    {
        // Past the bound, the connection that has waited longest makes room.
        if (fWaiting.size() >= kMaxWaitingConnections) {
            auto oldest = std::min_element(fWaiting.begin(), fWaiting.end(), [](const auto& a, const auto& b) {
                return a.second->deadline < b.second->deadline;
            });
            let(oldest->second, true);
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = connection->sock;
        if (::epoll_ctl(fEpoll, EPOLL_CTL_ADD, connection->sock, &event) != 0) {
            ::close(connection->sock);
            return;
        }
        fWaiting.emplace(connection->sock, std::move(connection));
    }

    // Out of the gatherer's hands: closed (told it came too slowly when it began a request), or
    // handed on.
    void let(std::shared_ptr<Connection> connection, bool close)
    {
        ::epoll_ctl(fEpoll, EPOLL_CTL_DEL, connection->sock, nullptr);
        fWaiting.erase(connection->sock);
        if (!close) return fDispatch(std::move(connection));
        if (connection->received.empty()) {
            ::shutdown(connection->sock, SHUT_RDWR);
            ::close(connection->sock);
        } else {
            answerAndClose(connection->sock, "408 Request Timeout", "The request came too slowly.\n");
        }
    }

    void receive(std::shared_ptr<Connection> connection) // a copy: the map's may go while it works
    {
        char buffer[kReceiveChunk];
        bool ended = false;
        for (;;) {
            const ssize_t n = ::recv(connection->sock, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                ended = true;
                break;
            }
            if (n < 0) break;
            connection->received.append(buffer, size_t(n));
            if (connection->received.size() > kMaxRequestHeadBytes) break;
        }
        const Head head = examineHead(connection->received);
        if (head == Head::Incomplete && ended) {
            // Gone before a whole head: nothing to answer. (A client that sent its whole request
            // and then closed its side still gets the answer.)
            connection->received.clear();
            return let(connection, true);
        }
        if (head == Head::Incomplete) return;
        if (head == Head::Complete) return let(connection, false);
        ::epoll_ctl(fEpoll, EPOLL_CTL_DEL, connection->sock, nullptr);
        fWaiting.erase(connection->sock);
        refuse(connection->sock, head);
    }

    void expire()
    {
        const auto now = Clock::now();
        std::vector<std::shared_ptr<Connection>> late;
        for (const auto& [sock, connection] : fWaiting)
            if (connection->deadline <= now) late.push_back(connection);
        for (auto& connection : late) let(std::move(connection), true);
    }

    const std::function<void(std::shared_ptr<Connection>)> fDispatch;
    int fEpoll = -1, fWake = -1;
    std::thread fThread;
    std::mutex fMutex; // guards fIncoming and fStopping
    std::vector<std::shared_ptr<Connection>> fIncoming;
    bool fStopping = false;
    std::unordered_map<socket_t, std::shared_ptr<Connection>> fWaiting; // the gatherer's thread only
};

GuardedServer::GuardedServer(size_t workers) : fWorkerCount(std::max<size_t>(1, workers))
{
    set_keep_alive_timeout(kRequestDeadline.count());
    // The library's own pool only hands each accepted connection to the gatherer.
    new_task_queue = [] { return new httplib::ThreadPool(1); };
}

GuardedServer::~GuardedServer() = default;

bool GuardedServer::listen_after_bind()
{
    fWorkers = std::make_unique<httplib::ThreadPool>(fWorkerCount);
    fGatherer = std::make_unique<Gatherer>([this](std::shared_ptr<Connection> connection) {
        fWorkers->enqueue([this, connection] { serve(connection); });
    });
    // The library listens with a backlog of 5: a burst of clients connecting at once (a page with
    // its pictures, a few players starting) overflows it, and each one over waits a second for
    // its connection to be retried. The gatherer bounds what is taken from the queue.
    ::listen(svr_sock_, int(kMaxWaitingConnections));
    const bool ok = fGatherer->start() && httplib::Server::listen_after_bind();
    // No connection waits any more; the workers end the answers under way (they see the server stop).
    fGatherer->stop();
    fWorkers->shutdown();
    return ok;
}

bool GuardedServer::process_and_close_socket(socket_t sock)
{
    // Answers are small documents written in two pieces; waiting to merge them only adds a delay.
    const int noDelay = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    auto connection = std::make_shared<Connection>();
    connection->sock = sock;
    connection->requestsLeft = std::max<size_t>(1, keep_alive_max_count_);
    connection->deadline = Clock::now() + kRequestDeadline;
    fGatherer->add(std::move(connection));
    return true;
}

void GuardedServer::serve(std::shared_ptr<Connection> connection)
{
    using std::chrono::microseconds;
    using std::chrono::seconds;
    const socket_t sock = connection->sock;
    GuardedStream stream(sock, std::move(connection->received), seconds(read_timeout_sec_) + microseconds(read_timeout_usec_),
                         seconds(write_timeout_sec_) + microseconds(write_timeout_usec_), svr_sock_);
    for (;;) {
        stream.offerOnlyGzip();
        bool closed = false;
        const bool last = connection->requestsLeft <= 1;
        const bool ok = process_request(stream, last, closed, nullptr);
        --connection->requestsLeft;
        if (!ok || closed || last || svr_sock_ == INVALID_SOCKET) break;
        std::string rest = stream.takeUnread();
        const Head head = examineHead(rest);
        if (head == Head::Complete) {
            stream.nextRequest(std::move(rest));
            continue;
        }
        if (head != Head::Incomplete) return refuse(sock, head);
        // Waiting for the next request is the gatherer's again.
        connection->received = std::move(rest);
        connection->deadline = Clock::now() + kRequestDeadline;
        return fGatherer->add(std::move(connection));
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

} // namespace orvane::demo
