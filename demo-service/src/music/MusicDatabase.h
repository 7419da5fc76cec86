// The music index on disk: one SQLite file with the songs found, what their tags said, the files
// that were skipped and how often each song was played to its end. Every change is a transaction,
// so a crash leaves the last whole state; a file that is corrupt or of another layout is rebuilt.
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
    long long id = 0; // the song id the service hands out; kept while the file stays at its path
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

class MusicDatabase {
public:
    static constexpr int kSchemaVersion = 1;

    MusicDatabase() = default;
    ~MusicDatabase();
    MusicDatabase(const MusicDatabase&) = delete;
    MusicDatabase& operator=(const MusicDatabase&) = delete;

    // Opens or creates the file (and its directory). A file that is not a database, is damaged or
    // has another layout is replaced by an empty index, with one line to `log`. False only when
    // not even a new file can be made (`error` says why).
    bool open(const std::string& path, const std::function<void(const std::string&)>& log, std::string& error);
    const std::string& path() const { return fPath; }

    std::vector<IndexedSong> songs();
    std::vector<SkippedFile> skipped();

    // One transaction: songs written (a new one gets its id here), paths forgotten, skipped
    // files recorded. False (nothing changed) on a database error.
    bool apply(std::vector<IndexedSong*>& write, const std::vector<std::string>& forget,
               const std::vector<SkippedFile>& skip);
    bool countPlay(long long songId);

    // Where the index lives when no file is named: $XDG_DATA_HOME (or ~/.local/share) +
    // "/orvane-demo-service/music-index.sqlite".
    static std::string defaultPath();

private:
    bool openFile(std::string& why);
    bool usable(std::string& why);
    bool createSchema();
    bool exec(const char* sql);
    void close();

    std::mutex fMutex; // one connection, used by the refresher and the server's threads
    sqlite3* fDb = nullptr;
    std::string fPath;
};

} // namespace orvane::demo
