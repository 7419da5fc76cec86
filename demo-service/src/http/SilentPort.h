// A port that accepts connections and never answers, for the fault that sends a song on to it:
// the kernel completes each handshake into the listen backlog and nothing ever reads the request.
// Once the backlog is full, further connections are not even accepted, which is just as silent.
#pragma once

#include <string>

namespace orvane::demo {

class SilentPort {
public:
    // Listens on `bind` (a numeric address; empty or a wildcard for all) and a free port.
    // false with `error` set when it cannot.
    bool open(const std::string& bind, std::string& error);
    ~SilentPort();
    SilentPort() = default;
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// `base` ("http://HOST[:PORT]") with its port replaced by `port`.
std::string withPort(const std::string& base, int port);

} // namespace orvane::demo
