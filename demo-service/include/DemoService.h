// The substitute Orvane service in a library: a loopback HTTP server with three made-up year
// charts, synthesized songs, play answers and a record of the usage reports it receives.
// The player starts it inside its own process when no API host is set; tests start it with
// short songs, a private cache and fault switches.
#pragma once

#include "DemoOptions.h"
#include "DemoReport.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::demo {

struct Stats {
    int songsGenerated = 0; // MP3 files this run made
    int songsFromCache = 0; // MP3 files found in the cache at start
    long long playAnswers = 0;
    long long reportsReceived = 0; // all of them, including those no longer kept
    long long requestsReceived = 0; // every request that reached the routes, of any kind
};

// How far a music folder's first pass is (see MusicLibrary).
struct MusicIndexState {
    bool firstPass = false;  // the first pass over the folders is still running
    bool walking = false;    // its walk has not been through every folder yet
    long long found = 0;     // music files found so far (all of them once the walk is through)
    long long read = 0;      // of those, read so far
    long long songs = 0;     // songs served now
    std::vector<std::string> foldersWithoutSongs; // the folders given that gave no song
};

// Why a music folder can give no song, when that is plain without reading it through (missing,
// no folder, unreadable, empty, or a small folder with no music file); empty otherwise.
std::string musicFolderProblem(const std::string& folder);

class DemoService {
public:
    // Listening when it returns; null (with `error` set) when the cache or the port cannot be had.
    static std::unique_ptr<DemoService> start(const Options& options, std::string* error = nullptr);
    ~DemoService();
    DemoService(const DemoService&) = delete;
    DemoService& operator=(const DemoService&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT" (the address it is bound to; loopback for a wildcard bind): both the
    // API host and the web host of the service.
    std::string baseUrl() const;
    std::string cacheDirectory() const;

    // The newest kReportsKept reports, oldest first.
    std::vector<Report> reports() const;
    // Waits until at least `count` reports have arrived in all.
    bool waitForReports(size_t count, std::chrono::milliseconds timeout) const;

    // Replaces the fault switches; counters left over from earlier switches are dropped.
    void setFaults(const Faults& faults);
    // The switches as they stand, with the counters counted down by the answers spoilt so far.
    Faults faults() const;
    Stats stats() const;
    // The music folders' index; nothing when the service plays the made-up catalogue.
    std::optional<MusicIndexState> musicIndex() const;

    // Stops listening, ends streams and waits for the song makers. Called by the destructor.
    void stop();

private:
    DemoService();
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace orvane::demo
