// The music index on disk: one SQLite file with the songs found, what their tags said, the files
// that were skipped and how often each song was played to its end. Every change is a transaction,
// so a crash leaves the last whole state. The play counts are the one thing here that cannot be
// read again from the folders, so nothing is ever deleted: a lock is waited for and otherwise
// worked around, a file that cannot be written leaves the service serving from memory, and only a
// damaged file (or another program's) is set aside under a new name and made anew.
#pragma once

#include "music/MusicTags.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace orvane::demo {

// What identifies a file's version: a change of either means its tags are read again.
struct FileStamp {
    long long size = 0;
    long long mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

struct IndexedSong {
    long long id = 0; // the song id the service hands out; kept while the file stays, and when it moves
    std::string path;
    FileStamp stamp;
    MusicFormat format = MusicFormat::Mp3;
    TrackTags tags;
    std::string folderCover; // cover.* / folder.* / front.* beside the file, or empty
    long long plays = 0;     // play_finished reports
};

struct SkippedFile {
    std::string path;
    FileStamp stamp;
    std::string why;
};

// A file that went and one with the same song that came in the same look at the folders: renamed
// or moved, it keeps its id and play count.
struct MovedFile {
    std::string from, to;
};

class MusicDatabase {
public:
    static constexpr int kSchemaVersion = 2;
    // How long a statement waits for another program's lock on the file.
    static constexpr int kBusyMilliseconds = 5000;

    MusicDatabase() = default;
    ~MusicDatabase();
    MusicDatabase(const MusicDatabase&) = delete;
    MusicDatabase& operator=(const MusicDatabase&) = delete;

    // Opens or creates the file (and its directory), with at most one line to `log` when it cannot
    // be used as it is: locked by another program or of a newer version (left as it is, nothing
    // written to it this run), not writable (the disk full, no permission), or damaged or another
    // program's (renamed to path + ".damaged" and made anew). True when it is open for writing;
    // otherwise the service goes on from memory.
    bool open(const std::string& path, const std::function<void(const std::string&)>& log);
    const std::string& path() const { return fPath; }
    bool writable() const;

    std::vector<IndexedSong> songs();
    std::vector<SkippedFile> skipped();

    // One transaction: files moved, songs written (a new one gets its id here), paths forgotten,
    // skipped files recorded. False (nothing changed) on a database error, with `why` in plain
    // words ("the disk is full").
    bool apply(const std::vector<MovedFile>& moves, std::vector<IndexedSong*>& write,
               const std::vector<std::string>& forget, const std::vector<SkippedFile>& skip, std::string& why);
    // A play that cannot be written now (the file locked) is kept and written with the next one.
    bool countPlay(long long songId);

    // Where the index lives when no file is named: $XDG_DATA_HOME (or ~/.local/share) +
    // "/orvane-demo-service/music-index.sqlite".
    static std::string defaultPath();

private:
    enum class Verdict { Usable, Locked, Unwritable, OtherVersion, Damaged };
    struct Inspection {
        Verdict verdict = Verdict::Usable;
        std::string why;
    };
    bool openFile(std::string& why);
    Inspection inspect();
    int createSchema();
    int migrate(int fromVersion);
    bool exec(const char* sql);
    bool writePendingPlays();
    void close();

    mutable std::mutex fMutex; // one connection, used by the refresher and the server's threads
    sqlite3* fDb = nullptr;
    std::string fPath;
    std::vector<std::pair<long long, long long>> fPendingPlays; // song id, plays not yet written
};

} // namespace orvane::demo
