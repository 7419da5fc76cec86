// The songs' MP3 files in the cache directory: made once, on demand or ahead of time, and reused on
// later starts. A song being made is sent while it is made: every answer for it reads the same
// growing bytes, and the finished file is renamed into the cache in one step. Files are keyed by
// song, seed and length mode.
#pragma once

#include "catalogue/Catalogue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::demo {

// The encoder's output of one song so far. Written by its maker, read by any number of answers.
class SongInMaking {
public:
    explicit SongInMaking(long long expectedSize);

    long long expectedSize() const { return fExpected; }
    void append(const std::string& bytes);
    void finish(bool made);
    void cancel(); // the cache stops: readers give up

    // Copies up to `max` bytes from `offset` into `out`, waiting until there are some. Sends the
    // last expected byte only once the making is done and its size is what was announced, so an
    // answer never ends whole on a wrong length. False when the song failed or the cache stops.
    bool read(size_t offset, size_t max, std::string& out);

    // The whole file once made; null before or after a failure.
    std::shared_ptr<const std::string> whole() const;

private:
    const long long fExpected;
    mutable std::mutex fMutex;
    std::condition_variable fGrew;
    std::shared_ptr<std::string> fBytes;
    bool fDone = false, fMade = false, fCancelled = false;
};

// What an answer streams: the finished file, or a song still being made. Empty for an unknown song,
// a failure, or when the cache stops.
struct SongBody {
    std::shared_ptr<const std::string> whole;
    std::shared_ptr<SongInMaking> making;
    long long size = 0;
    explicit operator bool() const { return whole || making; }
};

class SongCache {
public:
    // Songs made at once for answers and play answers; more wait their turn. Each costs a core
    // while it runs, and the service may run inside the player.
    static constexpr int kMaxMakersOnDemand = 3;

    SongCache(const Catalogue& catalogue, std::string directory, bool shortSongs);
    ~SongCache();
    SongCache(const SongCache&) = delete;
    SongCache& operator=(const SongCache&) = delete;

    // Creates the directory and takes stock of the files already made.
    bool open(std::string& error);
    // `lowPriority`: songs made ahead of time run only when no one else wants the processor, songs
    // made on demand at a lower priority than the player's own threads.
    void startWorkers(int threads, bool lowPriority);
    // Ahead-of-time work: `songIds` at the back of the queue, in order.
    void queueInBackground(const std::vector<int>& songIds);
    // A song that will be asked for soon goes to the front of the queue.
    void prefetch(int songId);
    // A song asked for now: made at once when a maker on demand is free, otherwise queued first.
    void startMaking(int songId);
    // The song to send: the file, or the song being made (one is started, waiting for a free maker).
    SongBody body(int songId);

    std::string fileName(const CatalogueSong& song) const;
    std::string directory() const { return fDirectory; }
    int songsGenerated() const { return fGenerated; }
    int songsFromCache() const { return fFromCache; }
    void stop();

private:
    enum class State { Missing, Making, Ready };
    struct Maker {
        std::thread thread;
        bool done = false;
    };

    void work();
    // Called with the lock held, for a song in State::Missing.
    std::shared_ptr<SongInMaking> beginMaking(const CatalogueSong& song);
    void spawnMaker(const CatalogueSong& song, std::shared_ptr<SongInMaking> making);
    void endMaking(int songId, bool made); // with the lock held
    bool make(const CatalogueSong& song, SongInMaking& making); // called without the lock
    bool store(const CatalogueSong& song, const std::string& mp3);
    std::shared_ptr<const std::string> readFile(const CatalogueSong& song) const;
    double seconds(const CatalogueSong& song) const;

    const Catalogue& fCatalogue;
    const std::string fDirectory;
    const bool fShort;
    bool fLowPriority = false;
    mutable std::mutex fMutex;
    std::condition_variable fChanged;
    std::map<int, State> fStates;
    std::map<int, std::shared_ptr<SongInMaking>> fMaking;
    std::deque<int> fQueue;
    std::vector<std::thread> fWorkers;
    std::list<Maker> fMakers; // makers on demand; finished ones are joined when the next starts
    int fMakersRunning = 0;
    bool fStopping = false;
    std::atomic<int> fGenerated{0};
    std::atomic<int> fFromCache{0};
    std::atomic<unsigned> fTempCounter{0};
};

} // namespace orvane::demo
