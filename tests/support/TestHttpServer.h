// A real HTTP server on 127.0.0.1 and a free port, scripted per test, that records every
// request it receives (raw target, arrival time) so tests can check what went over the wire.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Holds a request unanswered until the test ends (or 20 s pass), so only the client's own
// time-out can end it. Declare it after the server: members and locals go in reverse order, so
// the gate lets go before the server stops. A held request keeps the flag it waits on, since the
// server's thread looks at it once more after the gate itself is gone.
class StallGate {
public:
    ~StallGate() { *released_ = true; }
    void hold() const
    {
        const std::shared_ptr<std::atomic<bool>> released = released_;
        for (int i = 0; i < 2000 && !*released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

class TestHttpServer {
public:
    struct Received {
        std::string method;
        std::string target; // the request line's target exactly as sent (path and query)
        std::string path;
        std::chrono::steady_clock::time_point at;
    };
    using Handler = httplib::Server::Handler;

    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // Routes are matched on the path (a regular expression, as cpp-httplib does).
    void get(const std::string& pattern, Handler handler);
    // Shorthand: answers `body` with `status` and `contentType`.
    void serve(const std::string& pattern, std::string body, int status = 200,
               std::string contentType = "text/xml");

    int port() const { return port_; }
    std::string baseUrl() const; // "http://127.0.0.1:PORT"
    std::string url(const std::string& pathAndQuery) const { return baseUrl() + pathAndQuery; }

    std::vector<Received> received() const;
    size_t receivedCount(const std::string& path) const;
    // Waits (polling, up to `timeout`) until at least `n` requests for `path` have arrived.
    bool waitForRequests(const std::string& path, size_t n, std::chrono::milliseconds timeout);

    httplib::Server& raw() { return server_; }
    void stop();

    // A port on 127.0.0.1 where nothing listens (bound, then closed).
    static int unusedPort();

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
};
