// Settings of the substitute Orvane service, shared by the library, its command line and the test
// fixture: where it listens, how it serves songs and which faults it plays.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::demo {

// A fault count: how many of the coming answers the fault spoils; kEveryAnswer spoils all of them.
inline constexpr int kEveryAnswer = -1;

// The answers a fault can be aimed at.
enum class Endpoint { ChartList, SongList, Play, Settings, Song, AlbumArt };

// Switches for the end-to-end tests. Each counter counts down with the answers it spoils, so a test
// can say "the next two play answers" and the service recovers by itself afterwards.
struct Faults {
    int missingSongUrl = 0;   // play answers whose "song_url" is empty
    int emptyChartList = 0;   // chart lists that name no chart
    // Documents that break off in the middle of an element (not well-formed), per document.
    int brokenChartList = 0;
    int brokenSongList = 0;
    int brokenPlay = 0;
    int brokenSettings = 0;
    // Song bodies whose connection is closed after cutSongAfterBytes bytes (Content-Length stays whole).
    int cutSongs = 0;
    long long cutSongAfterBytes = 0;
    // Song answers that send the client on (302) to a port that accepts and never answers.
    int songsRedirectedToSilence = 0;
    // Song answers whose body is one of these instead, in order, each once: bytes that are no
    // song (a web page, noise) sent as the song with their own Content-Length.
    std::vector<std::string> songBodies;
    // Answers of stallEndpoint held back stallSeconds before anything is sent.
    int stalledAnswers = 0;
    Endpoint stallEndpoint = Endpoint::Play;
    double stallSeconds = 0;
};

struct Options {
    std::string bind = "127.0.0.1";
    int port = 0;                    // 0 picks a free port
    long long rate = 0;              // bytes per second for song bodies; 0 sends as fast as the peer reads
    std::string cacheDir;            // empty: $XDG_CACHE_HOME (or ~/.cache) + "/orvane-demo-service"
    bool shortSongs = false;         // 4 to 8 seconds a song instead of 20 to 60
    std::string reportLog;           // JSON lines of every report received; empty: none
    bool backgroundGeneration = true; // make every song ahead of time; off: only songs that are asked for
    bool makeNextAhead = true;        // each play answer also sets the chart's following song going
    // The newest chart's coming song (the first play answer's) is made and its art painted from the
    // start, while the player is still building its window and asking for the lists.
    bool makeFirstSongAhead = false;
    bool lowPriorityMaking = false;   // songs made ahead only on an idle processor, on demand below normal
    int generatorThreads = 2;
    std::optional<unsigned> shuffleSeed; // fixed play order for reproducible runs
    Faults faults;

    // A person's music folders served as year charts instead of the made-up catalogue.
    std::vector<std::string> musicFolders;
    std::string musicDatabase;                // empty: under $XDG_DATA_HOME
    std::optional<std::pair<int, int>> years; // only the charts of these years (inclusive)
    bool verbose = false;                     // name every skipped file and why
    bool indexProgress = true;                // a count and rate on standard error while indexing
    int indexThreads = 0;                     // tag readers; 0: one per core
    // A first start listens at once and serves the charts of what is indexed so far, while the
    // first pass goes on (a chart list asked for before any song is there waits for the first).
    bool indexInBackground = false;
    // Called on the indexing thread after each batch of that first pass is served (tests).
    std::function<void()> afterFirstIndexBatch;
    // Lines about the music index for the person running the service; empty: standard error.
    std::function<void(const std::string&)> log;
    // Set from elsewhere (a signal's handler, say) to give up: a music folder's first index pass
    // stops at the next file and start() returns null. Must outlive the service.
    const std::atomic<bool>* abandon = nullptr;
};

// The cache directory used when Options::cacheDir is empty.
std::string defaultCacheDirectory();

// Reads the command line into `options`; on a mistake returns false with `error` set.
// `--help` also returns false, with `error` empty.
bool parseCommandLine(const std::vector<std::string>& args, Options& options, std::string& error);
std::string commandLineHelp();
// "FROM-TO" with 1 <= FROM <= TO <= 9999.
std::optional<std::pair<int, int>> parseYears(const std::string& text);

std::string endpointName(Endpoint endpoint);
std::optional<Endpoint> endpointFromName(const std::string& name);

} // namespace orvane::demo
