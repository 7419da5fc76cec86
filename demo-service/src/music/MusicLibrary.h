// A person's music folders as year charts: the folders walked (links followed, each directory and
// file once), tags read on every core, the index kept in the music database, and the charts made
// from it. A later start serves the stored index at once and brings it up to date on a thread of
// its own; a first start answers only once the first pass is done, or, when asked, serves what the
// first pass has read so far while it goes on. While it runs, the folders are watched, and a change
// is followed by another pass a moment later.
#pragma once

#include "catalogue/Catalogue.h"
#include "music/FolderWatcher.h"
#include "music/MusicDatabase.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orvane::demo {

struct MusicLibrarySettings {
    std::vector<std::string> folders;
    std::string database;                       // empty: MusicDatabase::defaultPath()
    std::optional<std::pair<int, int>> years;   // charts of these years only (inclusive)
    bool verbose = false;                       // every skipped file and why
    bool progress = true;                       // a count and rate on standard error while indexing
    int threads = 0;                            // tag readers; 0: one per core
    // A first start returns at once and reads the folders while the walk still runs, the first
    // songs in small batches, so that something can be served within moments on any size of folder.
    bool firstPassInBackground = false;
    // Called on the indexing thread after each batch of such a pass has been served (tests hold
    // the pass there to look at it half-way).
    std::function<void()> afterFirstPassBatch;
    std::function<void(const std::string&)> log; // lines for the person running it
    // Set from elsewhere (a signal's handler) to end every pass at the next file; open() then
    // fails when its first pass was cut short. Must outlive the library.
    const std::atomic<bool>* abandon = nullptr;
};

struct MusicSummary {
    long long songs = 0, albums = 0, skipped = 0;
    // The skipped files by kind (they add up to `skipped`), and the folders that could not be read.
    long long notMusic = 0, otherFormat = 0, damaged = 0, otherReasons = 0, unreadableFolders = 0;
    bool operator==(const MusicSummary&) const = default;
};

// How far the first pass over the folders is.
struct IndexProgress {
    bool firstPass = false; // it is still running
    bool walking = false;   // its walk has not been through every folder yet
    long long found = 0;    // music files the walk has found so far (all of them once it is through)
    long long read = 0;     // of those, read so far (indexed or skipped)
    long long songs = 0;    // songs that can be served now
};

class MusicLibrary {
public:
    // The chart of songs whose tags name no year; the year charts' ids are 10000 + the year.
    static constexpr int kNoYearChartId = 10000;
    static constexpr const char* kNoYearChartName = "Songs without a year";

    explicit MusicLibrary(MusicLibrarySettings settings);
    ~MusicLibrary();
    MusicLibrary(const MusicLibrary&) = delete;
    MusicLibrary& operator=(const MusicLibrary&) = delete;

    // Opens the index; on a first start (no song indexed yet) walks the folders before it returns,
    // unless firstPassInBackground, otherwise leaves that to the background. An index that cannot be used or written leaves the
    // songs served from memory, with a line that says why. False only when the first pass was
    // abandoned (MusicLibrarySettings::abandon).
    bool open(std::string& error);
    void stop();

    // The charts as they stand; replaced, never changed, when the index changes.
    std::shared_ptr<const Catalogue> catalogue() const;
    // Called (on the refresher's or a server thread) after every new catalogue.
    void setCatalogueObserver(std::function<void()> observer);

    std::optional<IndexedSong> song(long long id) const;
    // A file that did not match its index entry when asked for: read again, or forgotten when gone.
    void recheck(long long id);
    void countPlayFinished(long long id);

    MusicSummary summary() const;
    IndexProgress progress() const;
    bool firstPassRunning() const { return fFirstPassRunning; }
    // The folders under which the index holds no song (after a first pass: those with no music).
    std::vector<std::string> foldersWithoutSongs() const;
    // Passes over the folders finished since open() (the first start's included).
    int passesDone() const { return fPasses; }
    bool waitForPasses(int count, std::chrono::milliseconds timeout) const;
    // Whether the song's file is still the one indexed; when not, it is read again or forgotten,
    // and false.
    bool stillThere(long long id);

private:
    struct Found;
    struct Walk;
    void refresher();
    void pass();
    void recheckPaths(const std::vector<std::string>& paths);
    // Songs that went since the last look, by file size: a new file with the same song is taken
    // for one of them moved.
    using GoneSongs = std::unordered_multimap<long long, long long>;
    void readAndStore(std::vector<Found>& found, bool showProgress, GoneSongs* gone);
    // Writes one change to the index. Once a write fails the index is left alone for the rest of
    // the run (one line says why) and the songs are kept in memory only. With fMutex not held.
    bool store(const std::vector<MovedFile>& moves, std::vector<IndexedSong*>& write,
               const std::vector<std::string>& forget, const std::vector<SkippedFile>& skip);
    // Under fMutex: the id a song not written to the index gets.
    long long memoryId();
    // Whether a file the walk found must be read; with the lock held.
    bool needsReading(const std::string& path, const FileStamp& stamp) const;
    // The first pass of a first start: the files are read while the walk goes on, and each batch
    // is served at once.
    void readWhileWalking(Walk& walk, const std::function<void()>& walkRoots);
    void publish();
    bool stopped() const;
    bool underFolders(const std::string& path) const;

    MusicLibrarySettings fSettings;
    std::vector<std::string> fRoots; // absolute, without a trailing slash
    MusicDatabase fDb;

    mutable std::mutex fMutex; // guards the maps, the catalogue and the refresher's queue
    std::unordered_map<long long, IndexedSong> fSongs;
    // Songs by path, without a second copy of every path: by the path's hash, each candidate
    // checked against its song's own path.
    class PathIndex {
    public:
        explicit PathIndex(const std::unordered_map<long long, IndexedSong>& songs) : fSongsOf(songs) {}
        struct Found {
            long long second = 0; // the song id, as a map's entry would name it
        };
        // Null when no song has this path.
        const Found* find(const std::string& path) const;
        bool count(const std::string& path) const { return find(path) != nullptr; }
        // The song `id` has (or is about to have) this path.
        void set(const std::string& path, long long id);
        // While the song still has this path.
        void erase(const std::string& path);

    private:
        const std::unordered_map<long long, IndexedSong>& fSongsOf;
        std::unordered_multimap<size_t, long long> fByHash;
        mutable Found fFound;
    };
    PathIndex fByPath{fSongs};
    std::unordered_map<std::string, SkippedFile> fSkipped;
    long long fNotMusic = 0, fOtherFormat = 0, fUnreadableFolders = 0; // seen by the last walk
    std::atomic<bool> fWritesIndex{true};
    long long fNextId = 1;                           // above every id known
    long long fFirstMemoryId = 0;                    // ids from here on are in no index file; 0: none yet
    std::optional<MusicSummary> fLastSummary;        // as last logged
    std::unique_ptr<FolderWatcher> fWatcher;
    bool fWatchedOnce = false;                       // the refresher's thread only
    std::shared_ptr<const Catalogue> fCatalogue;
    std::function<void()> fObserver;

    mutable std::condition_variable fWake;
    std::deque<std::string> fRecheck;
    bool fStopping = false;
    std::atomic<bool> fAbort{false};
    std::atomic<int> fPasses{0};
    std::atomic<bool> fFirstPassRunning{false}, fWalking{false};
    std::atomic<long long> fFound{0}, fRead{0};
    bool fWantPass = false;
    std::thread fThread;
};

// "9,812"
std::string withThousands(long long n);

// What keeps a music folder from giving any song, found without reading it through: it does not
// exist, is no folder or cannot be read, or a look at its first `entries` entries saw all of it and
// no music file. Empty when it may hold music (a larger folder is decided by its first pass).
std::string lookForMusic(const std::string& folder, size_t entries = 4096);

} // namespace orvane::demo
