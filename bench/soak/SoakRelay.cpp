// The relay: one thread polls every connection. Answers from the service are read head first;
// a song answer (audio/...) streams through, paced, stalled or cut to a shorter whole answer by
// the armed fault; any other answer is held until complete, its address rewritten and its
// length set anew. Buffers are bounded: a side that cannot write stops the other from reading.
#include "SoakRelay.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kBufferCap = 256 * 1024;
constexpr size_t kMaximumHead = 64 * 1024;
// Documents and pictures are held whole to rewrite them; anything larger passes unchanged.
constexpr long long kMaximumHeldBody = 16 * 1024 * 1024;
constexpr size_t kMaximumConnections = 64;
constexpr int kIdlePollMs = 200;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The value of header `name` (lower case) in `head`, or empty.
std::string headerValue(const std::string& head, const std::string& name)
{
    const std::string lower = lowered(head);
    const size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    const size_t begin = head.find_first_not_of(' ', at + name.size() + 3);
    const size_t end = head.find("\r\n", begin);
    return head.substr(begin, end - begin);
}

void setContentLength(std::string& head, long long length)
{
    const std::string lower = lowered(head);
    const size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return;
    const size_t begin = at + strlen("\r\ncontent-length:");
    const size_t end = head.find("\r\n", begin);
    head = head.substr(0, begin) + " " + std::to_string(length) + head.substr(end);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

int connectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    setNonBlocking(fd);
    return fd;
}

// Moves what `fd` has (up to the room left under the cap) to the end of `into`; false at its end.
bool readInto(int fd, std::string& into, size_t room)
{
    char chunk[65536];
    const ssize_t n = read(fd, chunk, std::min(sizeof chunk, room));
    if (n > 0) into.append(chunk, size_t(n));
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

// Writes up to `most` bytes of the front of `from`; false when the peer is gone.
bool writeFrom(int fd, std::string& from, size_t most, size_t* written = nullptr)
{
    const ssize_t n = send(fd, from.data(), std::min(from.size(), most), MSG_NOSIGNAL);
    if (n > 0) from.erase(0, size_t(n));
    if (written) *written = n > 0 ? size_t(n) : 0;
    return n >= 0 || errno == EAGAIN || errno == EINTR;
}

} // namespace

struct SoakRelay::Connection {
    int player = -1;
    int service = -1;
    std::string fromPlayer; // read, not yet taken apart
    long long requestBodyLeft = 0;
    bool requestsOpaque = false;
    std::string toService;
    std::string fromService; // read, not yet taken apart
    std::string toPlayer;
    enum class Part { Head, Body, Opaque } part = Part::Head;
    std::string head; // of the answer under way; held with the body unless it is a song
    std::string body;
    long long bodyLeft = 0;
    bool streamed = false; // a song (or an answer too large to hold): its body passes as it comes
    SongFault fault;
    double answerStarted = 0;
    long long bodyWritten = 0; // of the answer under way, to the player
    size_t headPending = 0;    // head bytes still at the front of toPlayer
    double stallUntil = 0;
    bool stallDone = false;
    bool serviceDone = false; // the service side has ended (or was let go): close once flushed
};

std::unique_ptr<SoakRelay> SoakRelay::start(const std::string& serviceAddress, std::string* error)
{
    std::unique_ptr<SoakRelay> relay(new SoakRelay());
    relay->serviceAddress_ = serviceAddress;
    relay->servicePort_ = std::stoi(serviceAddress.substr(serviceAddress.rfind(':') + 1));
    const auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + strerror(errno);
        return nullptr;
    };
    relay->listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (relay->listener_ < 0) return fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (bind(relay->listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
    if (listen(relay->listener_, 64) != 0) return fail("listen");
    getsockname(relay->listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    setNonBlocking(relay->listener_);
    if (pipe2(relay->wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe");
    relay->address_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    relay->thread_ = std::thread([r = relay.get()] { r->run(); });
    return relay;
}

SoakRelay::~SoakRelay()
{
    stopping_ = true;
    if (wakePipe_[1] >= 0) (void)!write(wakePipe_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {listener_, wakePipe_[0], wakePipe_[1]})
        if (fd >= 0) close(fd);
}

void SoakRelay::armSongFault(const SongFault& fault)
{
    std::lock_guard lock(faultMutex_);
    armed_ = fault;
}

SoakRelay::SongFault SoakRelay::takeArmedFault()
{
    std::lock_guard lock(faultMutex_);
    return std::exchange(armed_, SongFault{});
}

void SoakRelay::run()
{
    std::list<Connection> connections;
    while (!stopping_) {
        std::vector<pollfd> fds{{wakePipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        const double t = now();
        double wake = kIdlePollMs / 1000.0;
        for (const Connection& c : connections) {
            const double after = wakeAfter(c, t);
            const bool mayWrite = !c.toPlayer.empty() && after <= 0;
            if (after > 0) wake = std::min(wake, after);
            short playerEvents = c.fromPlayer.size() + c.toService.size() < kBufferCap ? POLLIN : 0;
            if (mayWrite) playerEvents |= POLLOUT;
            short serviceEvents = 0;
            if (c.service >= 0 && !c.serviceDone && c.fromService.size() + c.toPlayer.size() < kBufferCap)
                serviceEvents |= POLLIN;
            if (c.service >= 0 && !c.toService.empty()) serviceEvents |= POLLOUT;
            fds.push_back({c.player, playerEvents, 0});
            fds.push_back({c.service, serviceEvents, 0});
        }
        if (poll(fds.data(), fds.size(), std::max(1, int(wake * 1000.0))) < 0 && errno != EINTR) break;
        size_t i = 2;
        for (auto it = connections.begin(); it != connections.end(); i += 2) {
            Connection& c = *it;
            const bool playerReady = fds[i].revents & (POLLIN | POLLHUP | POLLERR);
            const bool serviceReady = fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR);
            bool alive = true;
            // A read of no room would look like the end of the stream.
            const size_t pending = c.fromPlayer.size() + c.toService.size();
            if (playerReady && pending < kBufferCap) alive = readInto(c.player, c.fromPlayer, kBufferCap - pending);
            if (alive && serviceReady && !readInto(c.service, c.fromService, kBufferCap)) c.serviceDone = true;
            if (alive) alive = pump(c);
            if (!alive) {
                close(c.player);
                if (c.service >= 0) close(c.service);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        // Accepted after the loop above, which walks only the connections that were polled.
        if (fds[1].revents & POLLIN) {
            const int player = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (player >= 0) {
                const int service = connections.size() < kMaximumConnections ? connectTo(servicePort_) : -1;
                if (service < 0) {
                    close(player);
                } else {
                    connections.emplace_back();
                    connections.back().player = player;
                    connections.back().service = service;
                }
            }
        }
    }
    for (Connection& c : connections) {
        close(c.player);
        if (c.service >= 0) close(c.service);
    }
}

// Moves bytes along one connection; false once it is finished with.
bool SoakRelay::pump(Connection& c)
{
    takeRequests(c);
    if (c.service >= 0 && !c.toService.empty() && !writeFrom(c.service, c.toService, c.toService.size()))
        c.serviceDone = true;
    for (;;) {
        const size_t before = c.fromService.size();
        const auto part = c.part;
        if (c.part == Connection::Part::Head) takeHead(c);
        if (c.part == Connection::Part::Body) takeBody(c);
        if (c.part == Connection::Part::Opaque) {
            c.toPlayer += c.fromService;
            c.fromService.clear();
        }
        if (c.part == part && c.fromService.size() == before) break;
    }
    writeToPlayer(c, now());
    if (c.serviceDone && c.service >= 0) {
        // Polled on, a closed side would wake the loop at once, for as long as a slow song
        // still trickles out to the player.
        close(c.service);
        c.service = -1;
    }
    return !(c.toPlayer.empty() && c.serviceDone);
}

// Requests pass unchanged but for the compression they offer: the documents are rewritten here,
// so they must come as plain text.
void SoakRelay::takeRequests(Connection& c)
{
    while (!c.fromPlayer.empty()) {
        if (c.requestsOpaque) {
            c.toService += c.fromPlayer;
            c.fromPlayer.clear();
            return;
        }
        if (c.requestBodyLeft > 0) {
            const size_t n = size_t(std::min<long long>(c.requestBodyLeft, (long long)c.fromPlayer.size()));
            c.toService.append(c.fromPlayer, 0, n);
            c.fromPlayer.erase(0, n);
            c.requestBodyLeft -= (long long)n;
            continue;
        }
        const size_t end = c.fromPlayer.find("\r\n\r\n");
        if (end == std::string::npos) {
            c.requestsOpaque = c.fromPlayer.size() > kMaximumHead;
            if (!c.requestsOpaque) return;
            continue;
        }
        std::string head = c.fromPlayer.substr(0, end + 4);
        c.fromPlayer.erase(0, end + 4);
        const size_t at = lowered(head).find("\r\naccept-encoding:");
        if (at != std::string::npos) head.erase(at, head.find("\r\n", at + 2) - at);
        const std::string length = headerValue(head, "content-length");
        c.requestBodyLeft = length.empty() ? 0 : std::stoll(length);
        c.toService += head;
    }
}

void SoakRelay::takeHead(Connection& c)
{
    // The next answer is taken apart only once the last one has reached the player, so each
    // answer's pace is its own.
    if (!c.toPlayer.empty()) return;
    const size_t end = c.fromService.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (c.fromService.size() > kMaximumHead) c.part = Connection::Part::Opaque;
        return;
    }
    c.head = c.fromService.substr(0, end + 4);
    c.fromService.erase(0, end + 4);
    const std::string length = headerValue(c.head, "content-length");
    if (length.empty()) {
        c.toPlayer += c.head;
        c.part = Connection::Part::Opaque;
        return;
    }
    c.bodyLeft = std::stoll(length);
    c.fault = SongFault{};
    c.stallDone = false;
    const bool song = lowered(headerValue(c.head, "content-type")).starts_with("audio/");
    c.streamed = song || c.bodyLeft > kMaximumHeldBody;
    if (song) {
        ++songAnswers_;
        c.fault = takeArmedFault();
        if (c.fault.kind != SongFault::Kind::None) ++faultsPlayed_;
        if (c.fault.kind == SongFault::Kind::Shorten && c.fault.afterBytes < c.bodyLeft) {
            c.bodyLeft = c.fault.afterBytes;
            setContentLength(c.head, c.bodyLeft);
        }
    }
    if (c.streamed) {
        c.toPlayer += c.head;
        c.headPending = c.head.size();
        c.answerStarted = now();
        c.bodyWritten = 0;
    }
    c.body.clear();
    c.part = Connection::Part::Body;
}

void SoakRelay::takeBody(Connection& c)
{
    const size_t n = size_t(std::min<long long>(c.bodyLeft, (long long)c.fromService.size()));
    (c.streamed ? c.toPlayer : c.body).append(c.fromService, 0, n);
    c.fromService.erase(0, n);
    c.bodyLeft -= (long long)n;
    // A held answer cut off by the service goes out as far as it came.
    const bool cutOff = c.serviceDone && c.fromService.empty() && c.bodyLeft > 0;
    if (c.bodyLeft > 0 && !cutOff) return;
    if (!c.streamed) {
        if (!cutOff) {
            replaceAll(c.body, serviceAddress_, address_);
            setContentLength(c.head, (long long)c.body.size());
        }
        c.toPlayer += c.head + c.body;
        c.body.clear();
    }
    if (c.fault.kind == SongFault::Kind::Shorten && c.service >= 0) {
        // The rest of the real answer is not wanted: the shortened one ends the connection.
        close(c.service);
        c.service = -1;
        c.serviceDone = true;
        c.fromService.clear();
    }
    c.part = Connection::Part::Head;
}

// Seconds until the armed fault lets the player have more; 0 or less: now.
double SoakRelay::wakeAfter(const Connection& c, double t) const
{
    if (c.toPlayer.empty() || !c.streamed) return 0;
    if (c.stallUntil > t) return c.stallUntil - t;
    if (c.fault.kind == SongFault::Kind::Slow && c.fault.bytesPerSecond > 0) {
        const double due = c.answerStarted + double(c.bodyWritten + 1) / double(c.fault.bytesPerSecond);
        return due - t;
    }
    return 0;
}

void SoakRelay::writeToPlayer(Connection& c, double t)
{
    if (c.toPlayer.empty() || wakeAfter(c, t) > 0) return;
    size_t most = c.toPlayer.size();
    if (c.streamed && c.fault.kind == SongFault::Kind::Slow && c.fault.bytesPerSecond > 0) {
        const long long due = (long long)((t - c.answerStarted) * double(c.fault.bytesPerSecond));
        most = std::min(most, c.headPending + size_t(std::max(1LL, due - c.bodyWritten)));
    }
    if (c.streamed && c.fault.kind == SongFault::Kind::StallAfter && !c.stallDone)
        most = std::min(most, c.headPending + size_t(std::max(0LL, c.fault.afterBytes - c.bodyWritten)));
    size_t written = 0;
    if (most > 0 && !writeFrom(c.player, c.toPlayer, most, &written)) {
        c.toPlayer.clear();
        c.serviceDone = true;
        return;
    }
    const size_t ofHead = std::min(written, c.headPending);
    c.headPending -= ofHead;
    c.bodyWritten += (long long)(written - ofHead);
    if (c.streamed && c.fault.kind == SongFault::Kind::StallAfter && !c.stallDone && c.headPending == 0
        && c.bodyWritten >= c.fault.afterBytes) {
        c.stallDone = true;
        c.stallUntil = t + c.fault.stallSeconds;
    }
}
