// The silent port on a plain listening socket that is never accepted from.
#include "http/SilentPort.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvane::demo {

namespace {

// Holds a listening TCP socket on a port the kernel picks, and never calls accept on it. open()
// tries each address the lookup returns until one can be bound and listened on, then keeps the
// descriptor and port until the destructor closes it. withPort() can then turn a service address
// into one for that port.
constexpr int kBacklog = 64;

// Reads back the port the kernel chose; 0 means it could not be read, which open() treats as
// failure.
int localPort(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

} // namespace

bool SilentPort::open(const std::string& bind, std::string& error)
{
    if (isOpen()) return true;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    // A null host together with AI_PASSIVE makes the lookup return the wildcard addresses.
    const bool wildcard = bind.empty() || bind == "0.0.0.0" || bind == "::";
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(wildcard ? nullptr : bind.c_str(), "0", &hints, &found);
    if (lookup != 0) {
        error = "silent port: " + std::string(::gai_strerror(lookup));
        return false;
    }
    // Ends at the first success. An earlier failed address may leave `error` set, so the return
    // value decides.
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, kBacklog) == 0 && localPort(fd) > 0) {
            fd_ = fd;
            port_ = localPort(fd);
        } else {
            error = "silent port: " + std::string(std::strerror(errno));
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    return isOpen();
}

SilentPort::~SilentPort()
{
    if (fd_ >= 0) ::close(fd_);
}

std::string withPort(const std::string& base, int port)
{
    const size_t scheme = base.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    // A bracketed IPv6 address holds colons of its own; its port follows the bracket.
    size_t hostEnd = std::string::npos;
    if (hostStart < base.size() && base[hostStart] == '[') {
        const size_t bracket = base.find(']', hostStart);
        if (bracket != std::string::npos) hostEnd = bracket + 1;
    } else {
        hostEnd = base.find(':', hostStart);
    }
    return base.substr(0, std::min(hostEnd, base.size())) + ":" + std::to_string(port);
}

} // namespace orvane::demo
