// A small forwarding HTTP proxy on 127.0.0.1 for tests: it takes requests in absolute form
// ("GET http://host:port/path"), resolves the host itself, forwards each request and relays the
// answer, one connection at a time. CONNECT (the tunnel asked for an https URL) is noted and
// refused. Every request line it receives is kept, so a test can tell what went through it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ForwardingProxy {
public:
    ForwardingProxy();
    ~ForwardingProxy(); // stops the serving thread and waits for it
    ForwardingProxy(const ForwardingProxy&) = delete;
    ForwardingProxy& operator=(const ForwardingProxy&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<std::string> requestLines() const; // as received, "GET http://... HTTP/1.1"
    size_t forwardedCount() const;                 // requests relayed to a server

private:
    void serve();
    void handle(int client);
    bool forward(int client, const std::string& target, const std::string& headers);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    size_t forwarded_ = 0;
    std::thread thread_; // last: starts once the rest is set up
};
