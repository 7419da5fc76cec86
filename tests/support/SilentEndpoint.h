// A loopback port that accepts connections and never answers: the kernel completes the handshake
// into the listen backlog and takes the request into its buffer, and nothing ever reads it. Only
// a client's own idle limit ends a request to it. Closing it resets what is still connected.
#pragma once

#include "LoopbackSocket.h"

#include <unistd.h>

#include <string>

class SilentEndpoint {
public:
    SilentEndpoint()
    {
        const LoopbackSocket listening = listenOnLoopback(64);
        fd_ = listening.fd;
        port_ = listening.port;
    }
    ~SilentEndpoint() { ::close(fd_); }
    SilentEndpoint(const SilentEndpoint&) = delete;
    SilentEndpoint& operator=(const SilentEndpoint&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& pathAndQuery) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};
