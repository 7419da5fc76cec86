// The substitute Orvane service run inside the player's own process, for when no service host is
// configured: people can try the player with nothing else set up.
#pragma once

#include <memory>

namespace orvane::demo { class DemoService; }

class EmbeddedService {
public:
    EmbeddedService();
    ~EmbeddedService();
    EmbeddedService(const EmbeddedService&) = delete;
    EmbeddedService& operator=(const EmbeddedService&) = delete;

    // Starts the service on a free loopback port and makes it both the API and the web host for
    // this process. False (logged) when it cannot start; the hosts are then left as they were.
    bool start();
    void stop();
    bool isRunning() const { return service_ != nullptr; }

private:
    std::unique_ptr<orvane::demo::DemoService> service_;
};
