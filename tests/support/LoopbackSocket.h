// A socket listening on a free loopback port, for the tests' servers that speak raw bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

struct LoopbackSocket {
    int fd = -1;
    int port = 0;
};

inline LoopbackSocket listenOnLoopback(int backlog)
{
    LoopbackSocket s;
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s.fd < 0 || ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s.fd, backlog) != 0
        || ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (s.fd >= 0) ::close(s.fd);
        throw std::runtime_error("no loopback port to listen on");
    }
    s.port = ntohs(address.sin_port);
    return s;
}
