// A relay on loopback between the player and the substitute service, for the faults the service
// cannot play by itself: song answers that stream slowly, stall in the middle or end early but
// whole. Everything else passes unchanged, except that the service's own address in its
// documents is replaced by the relay's, so that the player's song, art and report requests come
// back through it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class SoakRelay {
public:
    // What the next song answer suffers. Only one is armed at a time; arming replaces it.
    struct SongFault {
        enum class Kind { None, Slow, StallAfter, Shorten };
        Kind kind = Kind::None;
        long long bytesPerSecond = 0; // Slow: the pace of the whole answer
        long long afterBytes = 0;     // StallAfter: the body bytes sent before the stall; Shorten: the new length
        double stallSeconds = 0;      // StallAfter
    };

    // Listens on 127.0.0.1 at a free port and forwards every connection to the service at
    // `serviceAddress` ("127.0.0.1:PORT"). Null with `error` set when it cannot listen.
    static std::unique_ptr<SoakRelay> start(const std::string& serviceAddress, std::string* error = nullptr);
    // Stops the relay thread and waits for it; open connections are closed.
    ~SoakRelay();
    SoakRelay(const SoakRelay&) = delete;
    SoakRelay& operator=(const SoakRelay&) = delete;

    // "127.0.0.1:PORT": what the player is given as its API and web host.
    std::string address() const { return address_; }

    void armSongFault(const SongFault& fault);
    // Song answers that met an armed fault, and all song answers seen.
    long long songFaultsPlayed() const { return faultsPlayed_.load(); }
    long long songAnswers() const { return songAnswers_.load(); }

private:
    struct Connection;
    SoakRelay() = default;
    void run();
    bool pump(Connection& c);
    void takeRequests(Connection& c);
    void readFromService(Connection& c);
    void takeHead(Connection& c);
    void takeBody(Connection& c);
    void writeToPlayer(Connection& c, double now);
    double wakeAfter(const Connection& c, double now) const;
    SongFault takeArmedFault();

    int listener_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::string address_;
    std::string serviceAddress_;
    int servicePort_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex faultMutex_;
    SongFault armed_;
    std::atomic<long long> faultsPlayed_{0};
    std::atomic<long long> songAnswers_{0};
};
