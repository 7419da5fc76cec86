// cpp-httplib's server with the limits a service inside the player needs: every request's head must
// arrive whole, within a size, a count of header fields and a deadline, before the route sees it;
// so a client that trickles, floods or idles holds a worker thread for a few seconds at most.
#pragma once

#include <httplib.h>

#include <chrono>

namespace orvane::demo {

class GuardedServer : public httplib::Server {
public:
    // The player's longest request, an event callback with its identity tail, is well under 1 KB,
    // and a browser looking at the pages sends a few KB; more is not a request of ours.
    static constexpr size_t kMaxRequestHeadBytes = 16 * 1024;
    // Qt sends five or six header fields, browsers up to about twenty.
    static constexpr size_t kMaxRequestHeaderFields = 64;
    // From the moment a worker turns to a connection (or finishes its last answer) to the end of the
    // next request. A request arrives in one piece on loopback; this leaves room for a slow network
    // when the service listens on every address, and is how long one trickling or idle client can
    // keep one worker.
    static constexpr std::chrono::seconds kRequestDeadline{5};

    GuardedServer();

private:
    bool process_and_close_socket(socket_t sock) override;
};

} // namespace orvane::demo
