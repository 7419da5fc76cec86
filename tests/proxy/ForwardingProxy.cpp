// Plain POSIX sockets, so nothing here shares code with the client under test. Each socket has a
// five-second receive time-out and a request head is capped at 64 KiB: a stuck peer can delay
// the proxy, never hang it.
#include "ForwardingProxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

constexpr size_t kMaximumHead = 64 * 1024;

void setTimeouts(int fd)
{
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool sendAll(int fd, const std::string& text) { return sendAll(fd, text.data(), text.size()); }

// Reads up to the blank line that ends a request head.
bool readHead(int fd, std::string& head)
{
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kMaximumHead) return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        head.append(buffer, size_t(n));
    }
    return true;
}

int connectTo(const std::string& host, const std::string& port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) continue;
        setTimeouts(fd);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

bool startsWithNoCase(const std::string& line, const char* prefix)
{
    return strncasecmp(line.c_str(), prefix, std::strlen(prefix)) == 0;
}

} // namespace

ForwardingProxy::ForwardingProxy()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("ForwardingProxy: cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ForwardingProxy::~ForwardingProxy()
{
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::vector<std::string> ForwardingProxy::requestLines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

size_t ForwardingProxy::forwardedCount() const
{
    std::lock_guard lock(mutex_);
    return forwarded_;
}

void ForwardingProxy::serve()
{
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue; // wakes up often enough to see stopping_
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        setTimeouts(client);
        handle(client);
        ::close(client);
    }
}

void ForwardingProxy::handle(int client)
{
    std::string head;
    if (!readHead(client, head)) return;
    const size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    const size_t space1 = line.find(' ');
    const size_t space2 = line.find(' ', space1 + 1);
    const std::string method = line.substr(0, space1);
    const std::string target = space1 == std::string::npos ? std::string() : line.substr(space1 + 1, space2 - space1 - 1);
    if (method != "GET" || !startsWithNoCase(target, "http://") || !forward(client, target, head.substr(lineEnd + 2)))
        sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

bool ForwardingProxy::forward(int client, const std::string& target, const std::string& headers)
{
    const std::string rest = target.substr(std::strlen("http://"));
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    const size_t colon = authority.rfind(':');
    const std::string host = authority.substr(0, colon);
    const std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
    const int server = connectTo(host, port);
    if (server < 0) return false;

    // One request per connection: the hop-by-hop headers go, "Connection: close" comes in.
    std::string request = "GET " + path + " HTTP/1.1\r\n";
    size_t at = 0;
    while (at < headers.size()) {
        const size_t end = headers.find("\r\n", at);
        const std::string header = headers.substr(at, end - at);
        at = end == std::string::npos ? headers.size() : end + 2;
        if (header.empty()) break;
        if (startsWithNoCase(header, "Proxy-Connection:") || startsWithNoCase(header, "Connection:")) continue;
        request += header + "\r\n";
    }
    request += "Connection: close\r\n\r\n";
    bool relayed = sendAll(server, request);
    if (relayed) {
        std::lock_guard lock(mutex_);
        ++forwarded_;
    }
    char buffer[16384];
    for (ssize_t n; relayed && (n = ::recv(server, buffer, sizeof buffer, 0)) > 0;) relayed = sendAll(client, buffer, size_t(n));
    ::close(server);
    return true; // the answer (or what arrived of it) has gone to the client
}
