// The songs' MP3 files in the cache directory: made once, on demand or ahead of time on a few
// threads, and reused on later starts. Files are keyed by song, seed and length mode.
#pragma once

#include "Catalogue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::demo {

class SongCache {
public:
    SongCache(const Catalogue& catalogue, std::string directory, bool shortSongs);
    ~SongCache();
    SongCache(const SongCache&) = delete;
    SongCache& operator=(const SongCache&) = delete;

    // Creates the directory and takes stock of the files already made.
    bool open(std::string& error);
    void startWorkers(int threads);
    // Ahead-of-time work: `songIds` at the back of the queue, in order.
    void queueInBackground(const std::vector<int>& songIds);
    // A song that will be asked for soon goes to the front of the queue.
    void prefetch(int songId);
    // The MP3 file's bytes. A song nobody is making yet is made on the calling thread; one that is
    // being made is waited for. Null for an unknown song, a failure, or when the cache stops.
    std::shared_ptr<const std::string> mp3(int songId);

    std::string fileName(const CatalogueSong& song) const;
    std::string directory() const { return fDirectory; }
    int songsGenerated() const { return fGenerated; }
    int songsFromCache() const { return fFromCache; }
    void stop();

private:
    enum class State { Missing, Making, Ready };

    void work();
    bool make(const CatalogueSong& song); // called without the lock
    std::shared_ptr<const std::string> readFile(const CatalogueSong& song) const;

    const Catalogue& fCatalogue;
    const std::string fDirectory;
    const bool fShort;
    mutable std::mutex fMutex;
    std::condition_variable fChanged;
    std::map<int, State> fStates;
    std::deque<int> fQueue;
    std::vector<std::thread> fWorkers;
    bool fStopping = false;
    std::atomic<int> fGenerated{0};
    std::atomic<int> fFromCache{0};
    std::atomic<unsigned> fTempCounter{0};
};

} // namespace orvane::demo
