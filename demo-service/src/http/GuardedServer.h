// cpp-httplib's server with the limits a service inside the player needs: every request's head must
// arrive whole, within a size, a count of header fields and a deadline, before the route sees it.
// Heads are gathered by one thread for every connection at once, and only a connection with a whole
// head takes a worker; so clients that trickle, flood or idle, however many, hold no worker at all,
// and the oldest waiting ones are let go when too many wait.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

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
    // Connections waiting for their head (or idle between requests) at once; past this, the one
    // that has waited longest is closed. Well within the default of 1,024 open files.
    static constexpr size_t kMaxWaitingConnections = 512;

    // `workers`: requests answered at once (each song streams on one).
    explicit GuardedServer(size_t workers);
    ~GuardedServer() override;

    // As the library's, with the head gatherer and the workers running while it listens; they are
    // stopped and waited for before it returns.
    bool listen_after_bind();

private:
    class Gatherer;
    struct Connection;
    bool process_and_close_socket(socket_t sock) override;
    void serve(std::shared_ptr<Connection> connection);

    const size_t fWorkerCount;
    std::unique_ptr<Gatherer> fGatherer;
    std::unique_ptr<httplib::ThreadPool> fWorkers;
};

} // namespace orvane::demo
