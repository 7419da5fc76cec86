// The walk, the passes that bring the index up to date and the charts made from it. Tags are read
// outside the lock on a pool of threads that lives for one batch; the database is written a batch
// at a time, each batch one transaction.
#include "music/MusicLibrary.h"

#include "music/Mp3Length.h"
#include "music/MusicTranscoder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvane::demo {

namespace {

// Files read and written to the index at a time: one transaction each, and a crash or a stop
// loses at most one batch of work.
constexpr size_t kBatch = 1000;
// A first start served while it reads begins with batches this small, doubled each time, so the
// first songs are there within moments however large the folder.
constexpr size_t kFirstBatch = 8;
// How often a first pass served while it reads brings out the charts anew: each time costs a
// sort of everything indexed so far.
constexpr auto kPublishWhileReadingEvery = std::chrono::milliseconds(500);
// Deeper than any music collection; a guard against a tree made to be endless.
constexpr int kMaxDepth = 64;
// The first interval is for output that is not a terminal, where each report is a line of its own;
// the second for a terminal, where one line is written over up to five times a second.
constexpr auto kProgressLineEvery = std::chrono::seconds(5);
constexpr auto kProgressTerminalEvery = std::chrono::milliseconds(200);

FileStamp stampOf(const struct stat& st)
{
    // Nanoseconds since the epoch in one number: 2 s and 500 ns become 2000000500. Stamps are
    // compared for equality with those in the index, so another formula would make the next pass
    // read the whole collection again.
    return {static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

std::string lower(std::string text)
{
    // tolower is defined for unsigned char values and EOF only; a byte above 127 in a name can be
    // negative as a plain char.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// 1 for cover.*, 2 for folder.*, 3 for front.*; 0 for anything else.
int coverRank(const std::string& name)
{
    const std::string n = lower(name);
    // The last dot splits the name, after lowering: "Cover.JPG" gives the stem cover and rank 1,
    // while "cover.back.jpg" gives the stem cover.back and rank 0.
    const size_t dot = n.rfind('.');
    if (dot == std::string::npos) return 0;
    const std::string stem = n.substr(0, dot), ext = n.substr(dot + 1);
    if (ext != "jpg" && ext != "jpeg" && ext != "png") return 0;
    if (stem == "cover") return 1;
    if (stem == "folder") return 2;
    if (stem == "front") return 3;
    return 0;
}

std::string fileStem(const std::string& path)
{
    // Stands in for a missing title: "/m/01 Song.mp3" gives "01 Song". A name whose only dot comes
    // first is kept whole, so the result is not empty for it. Without a slash rfind gives npos,
    // and npos + 1 is 0, the whole text.
    std::string name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// One status line on stderr for one run of reading. It has no lock, so a single thread calls
// show(): in readAndStore() that is the calling thread, not the pool. A terminal gets one line
// that is written over and wiped at the end; anything else gets whole lines.
class Progress {
public:
    Progress(bool on, size_t total)
        : fWanted(on), fOn(on && total > 0), fTerminal(isatty(STDERR_FILENO) == 1), fTotal(total)
    {
    }
    ~Progress()
    {
        if (fOn && fTerminal && fPrinted) std::fputs("\r\033[K", stderr);
    }

    // While the walk still runs the total is what it has found so far.
    void setTotal(size_t total)
    {
        fTotal = total;
        // Once on it stays on. A progress made with total 0, as in readWhileWalking(), starts
        // silent and wakes with the first file found.
        fOn = fOn || (fWanted && total > 0);
    }

    void show(size_t done, bool force = false)
    {
        if (!fOn) return;
        const auto now = std::chrono::steady_clock::now();
        // fLast begins at the start time, so a run shorter than the interval prints nothing unless
        // forced. The rate below is the average since the start, not that of the last interval.
        if (!force && now - fLast < (fTerminal ? kProgressTerminalEvery : kProgressLineEvery)) return;
        fLast = now;
        const double seconds = std::chrono::duration<double>(now - fStart).count();
        const long long rate = seconds > 0 ? static_cast<long long>(double(done) / seconds) : 0;
        std::fprintf(stderr, "%sIndexing your music: %s of %s files, %s files/s%s", fTerminal ? "\r\033[K" : "",
                     withThousands(static_cast<long long>(done)).c_str(),
                     withThousands(static_cast<long long>(fTotal)).c_str(), withThousands(rate).c_str(),
                     fTerminal ? "" : "\n");
        std::fflush(stderr);
        fPrinted = true;
    }

private:
    const bool fWanted;
    bool fOn;
    const bool fTerminal;
    size_t fTotal;
    const std::chrono::steady_clock::time_point fStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point fLast = fStart;
    bool fPrinted = false;
};

} // namespace

std::string withThousands(long long n)
{
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: for 1204 that is
        // at i = 1 with three left, giving 1,204.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

// A quick look before any index is made; an empty answer means no complaint. It stops at the first
// music file, and also when `entries` names have been looked at, since a large folder without an
// early find is no proof that there is no music. Only a folder read to its end without a find
// gives "no music in".
std::string lookForMusic(const std::string& folder, size_t entries)
{
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) return "the music folder " + folder + " does not exist";
        return "cannot read the music folder " + folder + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    std::vector<std::string> todo{folder};
    // Links are followed, so directories are known by device and inode; without this a link to a
    // parent would keep the loop going.
    std::set<std::pair<dev_t, ino_t>> seen{{st.st_dev, st.st_ino}};
    bool first = true;
    while (!todo.empty()) {
        const std::string dir = todo.back();
        todo.pop_back();
        DIR* d = opendir(dir.c_str());
        if (!d) {
            if (first) return "cannot read the music folder " + folder + ": " + std::strerror(errno);
            return {}; // a subfolder the pass will name
        }
        first = false;
        while (const dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.') continue;
            // The budget is shared by all folders of the look, and hidden names cost nothing. With
            // entries = 2 the third visible name ends the search with no complaint.
            if (entries-- == 0) {
                closedir(d);
                return {};
            }
            struct stat est {};
            if (fstatat(dirfd(d), entry->d_name, &est, 0) != 0) continue;
            if (S_ISDIR(est.st_mode)) {
                if (seen.insert({est.st_dev, est.st_ino}).second) todo.push_back(dir + "/" + name);
            } else if (S_ISREG(est.st_mode) && musicFormatForName(name)) {
                closedir(d);
                return {};
            }
        }
        closedir(d);
    }
    return "no music in " + folder;
}

// A file to be read, with what the walk already knows about it. readAndStore() copies the stamp
// taken here into the index, so a file changed after the walk differs from its stored stamp and is
// read at a later pass.
struct MusicLibrary::Found {
    std::string path;
    FileStamp stamp;
    MusicFormat format = MusicFormat::Mp3;
    std::string folderCover;
};

// One walk over the folders. Directories and files are known by device and inode, so a link
// loop ends and a file reached by two ways is indexed once.
struct MusicLibrary::Walk {
    explicit Walk(std::function<bool()> stop) : stopped(std::move(stop)) {}
    const std::function<bool()> stopped;
    bool listOthers = false;
    std::set<std::pair<dev_t, ino_t>> dirs, files;
    std::vector<std::pair<std::string, FileStamp>> music; // with their format found again later
    std::vector<std::string> folders;                    // every directory read, to be watched
    std::map<std::string, std::string> coverOf;          // directory → its cover file
    long long notMusic = 0, otherFormat = 0;
    std::vector<std::pair<std::string, std::string>> otherPaths; // with why, for --verbose
    // Folders that could not be read, with why: what was indexed under them stays as it was.
    std::vector<std::pair<std::string, std::string>> unreadable;
    // Called with each directory's music files (from `music`, at `first` on) and its cover, as soon
    // as the directory has been listed.
    std::function<void(size_t first, const std::string& cover)> onDirectory;

    // False only when the path is no reachable directory. One that exists but can't be opened
    // gives true and lands in `unreadable`. Roots may lie inside each other: with /music and
    // /music/rock the second is entered again, but its files are already in `files` and are not
    // listed twice.
    bool root(const std::string& path)
    {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        dirs.insert({st.st_dev, st.st_ino});
        directory(path, 0);
        return true;
    }

    void directory(const std::string& path, int depth)
    {
        // A stop leaves the lists incomplete, so pass() asks stopped() before it draws conclusions
        // from them.
        if (stopped() || depth > kMaxDepth) return;
        DIR* dir = opendir(path.c_str());
        if (!dir) {
            unreadable.emplace_back(path, std::strerror(errno));
            return;
        }
        folders.push_back(path);
        std::vector<std::string> subdirectories;
        std::string cover;
        int coverBest = 0;
        // From here to the end of `music` stand this directory's own files when onDirectory is
        // called. That holds only because the subdirectories are collected first and entered at
        // the very end.
        const size_t firstMusic = music.size();
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.') continue; // hidden, and "." and ".."
            struct stat st {};
            if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) continue; // a dangling link
            const std::string full = path + "/" + name;
            if (S_ISDIR(st.st_mode)) {
                // The directory is marked when it is seen, not when it is entered, so two links to
                // it in one folder lead to a single visit.
                if (dirs.insert({st.st_dev, st.st_ino}).second) subdirectories.push_back(full);
                continue;
            }
            if (!S_ISREG(st.st_mode)) {
                // Pipes and devices are never opened: reading one could wait for ever.
                other(full, skipped::notAFile(st.st_mode));
                continue;
            }
            // The second name of a file (a hard link, or a link to it) is passed over without
            // being counted as skipped.
            if (!files.insert({st.st_dev, st.st_ino}).second) continue;
            if (musicFormatForName(name)) {
                music.emplace_back(full, stampOf(st));
            } else if (const int rank = coverRank(name); rank && (!coverBest || rank < coverBest)) {
                // A better cover displaces the one found so far, which then counts as a skipped
                // file. With front.jpg first and cover.png after it, rank 1 beats rank 3 and
                // front.jpg is reported; of two with equal rank the first listed stays.
                if (coverBest) other(cover, skipped::notMusic());
                coverBest = rank;
                cover = full;
            } else {
                other(full, skipped::isOtherFormatName(name) ? skipped::otherFormat() : skipped::notMusic());
            }
        }
        closedir(dir);
        if (!cover.empty()) coverOf[path] = cover;
        if (onDirectory && music.size() > firstMusic) onDirectory(firstMusic, cover);
        // readdir gives names in no fixed order; sorting makes the order of the subfolders the
        // same from walk to walk. The directory handle is closed by now, so a deep tree does not
        // hold one open for each level.
        std::sort(subdirectories.begin(), subdirectories.end());
        for (const std::string& sub : subdirectories) directory(sub, depth + 1);
    }

    void other(const std::string& path, std::string why)
    {
        // The kind is taken from the text before the text is moved away below. The counters run
        // with or without listOthers; only the list of paths, which can be long, depends on it.
        ++(skipped::kindOf(why) == skipped::Kind::OtherFormat ? otherFormat : notMusic);
        if (listOthers) otherPaths.emplace_back(path, std::move(why));
    }

    bool underUnreadable(const std::string& path) const
    {
        // The slash test keeps to whole names: an unreadable /m/Rock covers /m/Rock/a.mp3 but not
        // /m/Rockabilly/a.mp3.
        for (const auto& [dir, why] : unreadable)
            if (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/')
                return true;
        return false;
    }
};

namespace {

// "1 song", "2 songs", "1,204 albums"
std::string counted(long long n, const char* one, const char* many)
{
    return withThousands(n) + " " + (n == 1 ? one : many);
}

std::string summaryLine(const MusicSummary& s)
{
    std::string line = "Indexed " + counted(s.songs, "song", "songs") + " in " + counted(s.albums, "album", "albums") +
                       "; skipped " + counted(s.skipped, "file", "files");
    std::vector<std::string> parts;
    if (s.notMusic) parts.push_back(withThousands(s.notMusic) + " " + skipped::notMusic());
    if (s.otherFormat) parts.push_back(withThousands(s.otherFormat) + " " + skipped::otherFormat());
    if (s.damaged) parts.push_back(withThousands(s.damaged) + " damaged");
    if (s.otherReasons) parts.push_back(withThousands(s.otherReasons) + " for other reasons");
    // The first part follows a colon, the others a comma: "Indexed 2 songs in 1 album; skipped 3
    // files: 2 damaged, 1 for other reasons (see --verbose)". Reasons with a count of zero are
    // left out.
    for (size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : ": ") + parts[i];
    if (s.unreadableFolders)
        line += "; could not read " + counted(s.unreadableFolders, "folder", "folders");
    if (s.skipped || s.unreadableFolders) line += " (see --verbose)";
    return line;
}

// Within an album: by disc, then track; songs without those in folder and file-name order.
bool folderOrder(const std::string& a, const std::string& b)
{
    // Folder and name are compared apart, so a folder's own files stay together before those of
    // its subfolders. As plain text "/m/A/B/a.mp3" comes before "/m/A/z.mp3"; here "/m/A" is less
    // than "/m/A/B" and z.mp3 comes first.
    const std::string_view pa(a), pb(b);
    const size_t sa = pa.rfind('/'), sb = pb.rfind('/');
    const std::string_view da = pa.substr(0, sa), db = pb.substr(0, sb);
    if (da != db) return da < db;
    return pa.substr(sa + 1) < pb.substr(sb + 1);
}

// Another file with the same song: everything the index knows of it but its name and its time.
bool sameSong(const IndexedSong& a, const IndexedSong& b)
{
    const TrackTags &x = a.tags, &y = b.tags;
    return a.stamp.size == b.stamp.size && a.format == b.format && x.seconds == y.seconds && x.title == y.title &&
           x.artist == y.artist && x.album == y.album && x.albumArtist == y.albumArtist && x.year == y.year &&
           x.disc == y.disc && x.track == y.track && x.compilation == y.compilation &&
           x.embeddedCover == y.embeddedCover;
}

// Must give the very text the walk used as key in coverOf. The walk joins directory, slash and
// name, so cutting at the last slash restores it, even for the root folder "/", whose files read
// "//name".
std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// libmpg123's frame scan for MP3, the decoder's packets for the rest.
std::optional<int> measuredSeconds(const std::string& path, MusicFormat format, std::string& why)
{
    if (format == MusicFormat::Mp3) {
        const std::optional<Mp3Length> length = measureMp3(path, why);
        return length ? std::optional<int>(length->seconds()) : std::nullopt;
    }
    const std::optional<DecodableLength> length = probeDecodable(path, why);
    return length ? std::optional<int>(length->seconds()) : std::nullopt;
}

} // namespace

MusicLibrary::MusicLibrary(MusicLibrarySettings settings) : fSettings(std::move(settings))
{
    if (!fSettings.log) fSettings.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    for (const std::string& folder : fSettings.folders) {
        std::error_code ec;
        // Stored paths begin with the root as text, so the root needs one fixed spelling:
        // absolute, with dots resolved and no slash at the end. "/m/x/../rock/" becomes "/m/rock";
        // a different spelling would leave songs already indexed outside the folders.
        std::string root = fs::absolute(folder, ec).lexically_normal().string();
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        if (!root.empty()) fRoots.push_back(root);
    }
    // An empty catalogue from the start means that catalogue() and progress() have something to
    // work with before the first publish().
    fCatalogue = std::make_shared<const Catalogue>(Catalogue::fromCharts({}));
}

MusicLibrary::~MusicLibrary()
{
    stop();
}

bool MusicLibrary::open(std::string& error)
{
    const std::string path = fSettings.database.empty() ? MusicDatabase::defaultPath() : fSettings.database;
    const bool writable = fDb.open(path, fSettings.log);
    bool known = false;
    {
        std::lock_guard lock(fMutex);
        // Known: the index has songs from these folders. Files that were only skipped do not
        // count, so a folder that gave nothing is looked at as on a first start.
        for (IndexedSong& song : fDb.songs()) {
            known = known || underFolders(song.path);
            fNextId = std::max(fNextId, song.id + 1);
            // The id is copied and fNextId raised before the song is moved into the map. The path
            // is then taken from the stored song, as the moved one no longer holds it.
            const long long id = song.id;
            const std::string& path = fSongs.emplace(id, std::move(song)).first->second.path;
            fByPath.set(path, id);
        }
        for (SkippedFile& file : fDb.skipped()) fSkipped.emplace(file.path, std::move(file));
        if (!writable) {
            // With no file to write to, ids given out from here on belong to memory only. The
            // boundary is set at once, so countPlayFinished() does not ask the index about them.
            fWritesIndex = false;
            fFirstMemoryId = fNextId;
        }
    }
    publish();
    fWatcher = std::make_unique<FolderWatcher>(
        [this] {
            // Only raises a flag under the lock; the pass itself runs on the refresher's thread.
            // Several changes before it gets there end in one pass.
            std::lock_guard lock(fMutex);
            fWantPass = true;
            fWake.notify_all();
        },
        fSettings.log);
    fWatcher->start();
    if (!known && fSettings.firstPassInBackground) {
        // Both flags are set before the refresher's thread exists, so progress() shows a running
        // first pass from the moment open() returns, and pass() finds that it has to read while
        // walking.
        fFirstPassRunning = true;
        fWalking = true;
        known = true; // the refresher's first pass is this one
    } else if (!known) {
        pass(); // a first start: nothing to serve until the folders have been read
    }
    if (stopped()) {
        // What the pass stored so far is whole (each batch is one transaction): the next start
        // serves it and reads the rest in the background.
        error = "stopped before the music folders were read";
        return false;
    }
    {
        std::lock_guard lock(fMutex);
        // True makes the refresher look at the folders right away, for an index from an earlier
        // run or for the first pass in the background. After the pass made above there is nothing
        // left to do, so it is false.
        fWantPass = known;
    }
    fThread = std::thread([this] { refresher(); });
    return true;
}

long long MusicLibrary::memoryId()
{
    // The first id given here becomes the boundary: ids from fFirstMemoryId up are in no index
    // file, ids below it may be. Zero means that there is no boundary yet. The caller holds
    // fMutex.
    if (!fFirstMemoryId) fFirstMemoryId = fNextId;
    return fNextId++;
}

// Writes one batch, or answers false when the index is not in use; callers update the memory in
// either case. Call it without fMutex: the database may wait up to kBusyMilliseconds for another
// program, and requests for songs would wait with it.
bool MusicLibrary::store(const std::vector<MovedFile>& moves, std::vector<IndexedSong*>& write,
                         const std::vector<std::string>& forget, const std::vector<SkippedFile>& skip)
{
    if (!fWritesIndex) return false;
    std::string why;
    if (fDb.apply(moves, write, forget, skip, why)) return true;
    // exchange lets only the first failure speak. Nothing here turns writing on again, so later
    // batches go straight to memory.
    if (fWritesIndex.exchange(false))
        fSettings.log("The music index " + fDb.path() + " could not be written (" + why +
                      "); serving your music from memory from now on, and its play counts are not kept this time");
    return false;
}

void MusicLibrary::stop()
{
    {
        // The flag changes under the lock so that the refresher can't miss it between testing its
        // condition and falling asleep.
        std::lock_guard lock(fMutex);
        fStopping = true;
        fWake.notify_all();
    }
    // fStopping ends the refresher's waiting; fAbort is what the walk and the reading threads ask
    // through stopped(), so a pass in progress ends early and the join below doesn't wait for a
    // whole collection.
    fAbort = true;
    if (fWatcher) fWatcher->stop();
    if (fThread.joinable()) fThread.join();
}

const MusicLibrary::PathIndex::Found* MusicLibrary::PathIndex::find(const std::string& path) const
{
    // The index keeps hash and id but not the path, which is compared in the song itself, so paths
    // are not held twice. Two paths with one hash are told apart there.
    const auto [first, last] = fByHash.equal_range(std::hash<std::string>{}(path));
    for (auto it = first; it != last; ++it) {
        const auto song = fSongsOf.find(it->second);
        if (song != fSongsOf.end() && song->second.path == path) {
            // The result lies in a member that the next find() overwrites. Callers hold fMutex and
            // copy the id out before they go on to change the index.
            fFound.second = it->second;
            return &fFound;
        }
    }
    return nullptr;
}

void MusicLibrary::PathIndex::set(const std::string& path, long long id)
{
    const size_t hash = std::hash<std::string>{}(path);
    const auto [first, last] = fByHash.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        const auto song = fSongsOf.find(it->second);
        // A match is an entry of the same id, whose song may not yet be in fSongs, or one whose
        // song has this path. Otherwise a new entry is added, also when another path has the same
        // hash.
        if (it->second == id || (song != fSongsOf.end() && song->second.path == path)) {
            it->second = id;
            return;
        }
    }
    fByHash.emplace(hash, id);
}

void MusicLibrary::PathIndex::erase(const std::string& path)
{
    const auto [first, last] = fByHash.equal_range(std::hash<std::string>{}(path));
    for (auto it = first; it != last; ++it) {
        // The path is looked up through the song, so the entry has to be erased before its song
        // leaves fSongs or changes its path. In the other order the entry would not be found and
        // would stay.
        const auto song = fSongsOf.find(it->second);
        if (song != fSongsOf.end() && song->second.path == path) {
            fByHash.erase(it);
            return;
        }
    }
}

bool MusicLibrary::stopped() const
{
    return fAbort.load() || (fSettings.abandon && fSettings.abandon->load());
}

bool MusicLibrary::stillThere(long long id)
{
    // Works on a copy, so the stat, which can be slow on a sleeping disk, runs without the lock. A
    // changed file counts as not there until the recheck has read it again.
    std::optional<IndexedSong> known = song(id);
    if (!known) return false;
    struct stat st {};
    if (stat(known->path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && stampOf(st) == known->stamp) return true;
    recheck(id);
    return false;
}

bool MusicLibrary::underFolders(const std::string& path) const
{
    for (const std::string& root : fRoots)
        if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/')
            return true;
    return false;
}

std::shared_ptr<const Catalogue> MusicLibrary::catalogue() const
{
    std::lock_guard lock(fMutex);
    return fCatalogue;
}

void MusicLibrary::setCatalogueObserver(std::function<void()> observer)
{
    std::lock_guard lock(fMutex);
    fObserver = std::move(observer);
}

std::optional<IndexedSong> MusicLibrary::song(long long id) const
{
    std::lock_guard lock(fMutex);
    const auto found = fSongs.find(id);
    // The index may hold songs of folders that are not set this time. They stay stored with their
    // plays but are not given out.
    if (found == fSongs.end() || !underFolders(found->second.path)) return std::nullopt;
    return found->second;
}

void MusicLibrary::recheck(long long id)
{
    std::lock_guard lock(fMutex);
    const auto found = fSongs.find(id);
    if (found == fSongs.end()) return;
    fRecheck.push_back(found->second.path);
    fWake.notify_all();
}

void MusicLibrary::countPlayFinished(long long id)
{
    bool inIndex = false;
    {
        std::lock_guard lock(fMutex);
        const auto found = fSongs.find(id);
        if (found == fSongs.end()) return;
        ++found->second.plays;
        // With fFirstMemoryId = 120, song 119 is counted in the file and song 120 only here. Zero
        // means that no id has been given out for memory alone.
        inIndex = !fFirstMemoryId || id < fFirstMemoryId;
    }
    // A play that cannot be written now stays with the database, which writes it with the next.
    if (inIndex) fDb.countPlay(id);
    // Plays decide the order within a year's chart, so the charts are made anew.
    publish();
}

IndexProgress MusicLibrary::progress() const
{
    IndexProgress p;
    p.firstPass = fFirstPassRunning;
    p.walking = fWalking;
    p.found = fFound;
    p.read = fRead;
    std::lock_guard lock(fMutex);
    // Counts what the charts offer now, not what has been read: between two calls of publish()
    // this lags behind p.read.
    for (const auto& chart : fCatalogue->charts()) p.songs += static_cast<long long>(chart.songs.size());
    return p;
}

std::vector<std::string> MusicLibrary::foldersWithoutSongs() const
{
    std::lock_guard lock(fMutex);
    std::vector<std::string> without;
    for (const std::string& root : fRoots) {
        const bool any = std::any_of(fSongs.begin(), fSongs.end(), [&](const auto& entry) {
            const std::string& path = entry.second.path;
            return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
        });
        if (!any) without.push_back(root);
    }
    return without;
}

bool MusicLibrary::needsReading(const std::string& path, const FileStamp& stamp) const
{
    // The caller holds fMutex. A skipped file with an unchanged stamp is not tried again, so a
    // damaged file costs its reading once and not at each pass.
    if (const auto* known = fByPath.find(path)) return !(fSongs.at(known->second).stamp == stamp);
    const auto skipped = fSkipped.find(path);
    return skipped == fSkipped.end() || !(skipped->second.stamp == stamp);
}

MusicSummary MusicLibrary::summary() const
{
    std::lock_guard lock(fMutex);
    MusicSummary summary;
    std::unordered_set<std::string> albums;
    for (const auto& [id, song] : fSongs) {
        if (!underFolders(song.path)) continue;
        ++summary.songs;
        if (!song.tags.album.empty()) albums.insert(albumIdentity(song.tags));
    }
    summary.albums = static_cast<long long>(albums.size());
    // These come from the last walk, which does not open such files; fSkipped holds files with a
    // music name that could not be used. A file falls under one of the two, so adding them counts
    // it once.
    summary.notMusic = fNotMusic;
    summary.otherFormat = fOtherFormat;
    summary.unreadableFolders = fUnreadableFolders;
    for (const auto& [path, file] : fSkipped) {
        if (!underFolders(path)) continue;
        switch (skipped::kindOf(file.why)) {
        case skipped::Kind::NotMusic: ++summary.notMusic; break;
        case skipped::Kind::OtherFormat: ++summary.otherFormat; break;
        case skipped::Kind::Damaged: ++summary.damaged; break;
        case skipped::Kind::Other: ++summary.otherReasons; break;
        }
    }
    summary.skipped = summary.notMusic + summary.otherFormat + summary.damaged + summary.otherReasons;
    return summary;
}

bool MusicLibrary::waitForPasses(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(fMutex);
    // Shares fWake with the refresher, so whoever signals has to use notify_all; notify_one might
    // wake the wrong waiter. False means that the time ran out.
    return fWake.wait_for(lock, timeout, [&] { return fPasses.load() >= count; });
}

void MusicLibrary::refresher()
{
    std::unique_lock lock(fMutex);
    for (;;) {
        fWake.wait(lock, [&] { return fStopping || fWantPass || !fRecheck.empty(); });
        if (fStopping) return;
        if (fWantPass) {
            // Cleared before the pass, not after: a change reported while it runs sets the flag
            // again and brings another pass. The lock is released because pass() takes it itself.
            fWantPass = false;
            lock.unlock();
            pass();
            lock.lock();
            continue;
        }
        std::vector<std::string> paths(fRecheck.begin(), fRecheck.end());
        // The list is emptied under the same lock it was copied under, so a request that comes
        // during the reading is kept for the next round.
        fRecheck.clear();
        lock.unlock();
        recheckPaths(paths);
        lock.lock();
    }
}

void MusicLibrary::pass()
{
    // Kept in a local because the flag is cleared further down, while the choice has to hold for
    // the whole pass.
    const bool whileWalking = fFirstPassRunning;
    Walk walk([this] { return stopped(); });
    walk.listOthers = fSettings.verbose;
    // Only roots that could be entered. A drive that is not mounted is missing here, so
    // goneFromWalk() says false for its songs and they are not forgotten.
    std::vector<std::string> walked;
    auto walkRoots = [&] {
        for (const std::string& root : fRoots) {
            if (walk.root(root))
                walked.push_back(root);
            else
                fSettings.log("Cannot read the music folder " + root + "; its songs are kept as they were");
        }
    };
    if (whileWalking)
        readWhileWalking(walk, walkRoots);
    else
        walkRoots();
    // A walk cut short has not seen everything; going on would take the songs it did not reach for
    // deleted ones.
    if (stopped()) return;
    if (fWatcher) {
        // Folders that came since the last walk may have had files put in before they were
        // watched: one more look finds them.
        const size_t added = fWatcher->watch(walk.folders);
        // The very first call adds the folders all at once, which would bring a needless second
        // pass; fWatchedOnce leaves that one out.
        if (added && fWatchedOnce) {
            std::lock_guard lock(fMutex);
            fWantPass = true;
        }
        fWatchedOnce = true;
    }
    // What is no longer seen is forgotten, except under a folder that could not be read this time.
    auto goneFromWalk = [&](const std::string& path) {
        for (const std::string& root : walked)
            if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/')
                return !walk.underUnreadable(path);
        return false;
    };

    std::vector<Found> toRead;
    std::vector<IndexedSong> coverChanged;
    std::vector<std::string> forget;
    GoneSongs gone;
    {
        std::lock_guard lock(fMutex);
        std::unordered_set<std::string> seen;
        seen.reserve(walk.music.size());
        for (auto& [path, stamp] : walk.music) {
            seen.insert(path);
            const auto cover = walk.coverOf.find(directoryOf(path));
            const std::string folderCover = cover == walk.coverOf.end() ? std::string() : cover->second;
            const auto* known = fByPath.find(path);
            if (known) {
                IndexedSong& song = fSongs.at(known->second);
                // An unchanged file is not read, but its cover lies beside it and may have come or
                // gone, so that is compared on its own and written without reading the tags.
                if (song.stamp == stamp) {
                    if (song.folderCover != folderCover) {
                        coverChanged.push_back(song);
                        coverChanged.back().folderCover = folderCover;
                    }
                    continue;
                }
            } else if (const auto skipped = fSkipped.find(path); skipped != fSkipped.end() && skipped->second.stamp == stamp) {
                continue;
            }
            // While walking, the new files were already read and stored batch by batch, so nothing
            // is queued a second time.
            if (!whileWalking) toRead.push_back({path, stamp, *musicFormatForName(path), folderCover});
        }
        // Songs that went are filed by size, the quickest thing a renamed file still shares with
        // its old entry. They stay in fSongs for now, because readAndStore() compares with them
        // there.
        for (const auto& [id, song] : fSongs)
            if (goneFromWalk(song.path) && !seen.count(song.path)) gone.emplace(song.stamp.size, id);
        for (const auto& [path, file] : fSkipped)
            if (goneFromWalk(path) && !seen.count(path)) forget.push_back(path);
        fNotMusic = walk.notMusic;
        fOtherFormat = walk.otherFormat;
        fUnreadableFolders = static_cast<long long>(walk.unreadable.size());
    }

    // Has to run before the forget list is made: a song found again under a new name is taken out
    // of `gone` here. What remains has really gone.
    readAndStore(toRead, fSettings.progress, &gone);
    if (stopped()) return;
    {
        std::lock_guard lock(fMutex);
        for (const auto& [size, id] : gone) forget.push_back(fSongs.at(id).path);
    }
    // Waiting answers see the pass as over with the charts it ends with.
    fFirstPassRunning = false;
    if (!coverChanged.empty() || !forget.empty()) {
        std::vector<IndexedSong*> write;
        for (IndexedSong& song : coverChanged) write.push_back(&song);
        // Runs without the lock. The result is not needed, as the memory is brought up to date
        // below whether the file took the change or not.
        store({}, write, forget, {});
        std::lock_guard lock(fMutex);
        // Only the cover is copied back. The rest of the copy is older than the lock, and a play
        // counted meanwhile would be lost with it.
        for (IndexedSong& song : coverChanged) fSongs[song.id].folderCover = song.folderCover;
        for (const std::string& path : forget) {
            if (const auto* known = fByPath.find(path)) {
                const long long id = known->second;
                // Before fSongs.erase, since the path index finds its entry through the song.
                fByPath.erase(path);
                fSongs.erase(id);
            }
            fSkipped.erase(path);
        }
    }
    publish();

    // Once for the first look at the folders, and again whenever a later one changed the figures.
    const MusicSummary s = summary();
    bool tell = false;
    {
        std::lock_guard lock(fMutex);
        // Compared with the last figures told, so a pass that changed nothing stays silent.
        tell = !fLastSummary || *fLastSummary != s;
        fLastSummary = s;
    }
    if (tell && fSettings.verbose) {
        std::vector<std::string> lines;
        {
            std::lock_guard lock(fMutex);
            for (const auto& [path, file] : fSkipped)
                if (underFolders(path)) lines.push_back("Skipped " + path + ": " + file.why);
        }
        for (const auto& [path, why] : walk.otherPaths) lines.push_back("Skipped " + path + ": " + why);
        for (const auto& [path, why] : walk.unreadable)
            lines.push_back("Skipped " + path + "/: a folder that cannot be read (" + why + ")");
        std::sort(lines.begin(), lines.end());
        for (const std::string& line : lines) fSettings.log(line);
    }
    if (tell) fSettings.log(summaryLine(s));
    {
        std::lock_guard lock(fMutex);
        // Raised after publish() and the log lines, so whoever waits in waitForPasses() finds the
        // charts of that pass already in place.
        ++fPasses;
        fWake.notify_all();
    }
    // The walk's sets and lists of a large folder were tens of megabytes; glibc keeps what was
    // freed unless asked, and the service (often inside the player) lives on for hours.
    malloc_trim(0);
}

void MusicLibrary::readWhileWalking(Walk& walk, const std::function<void()>& walkRoots)
{
    // The walk hands over each directory's new files as it lists them; this thread reads them in
    // batches (on every core, as any pass does) and serves each batch, while the walk goes on.
    std::mutex handOver;
    // handOver guards the queue and walkDone alone. It is not held together with fMutex, so the
    // two can't block each other, and reading a batch does not hold up the walk.
    std::condition_variable handedOver;
    std::deque<Found> queue;
    bool walkDone = false;
    walk.onDirectory = [&](size_t first, const std::string& cover) {
        std::vector<Found> found;
        {
            std::lock_guard lock(fMutex);
            // Songs known and unchanged are sorted out here, so fFound counts files to be read and
            // the progress does not include the rest.
            for (size_t i = first; i < walk.music.size(); ++i) {
                const auto& [path, stamp] = walk.music[i];
                if (needsReading(path, stamp)) found.push_back({path, stamp, *musicFormatForName(path), cover});
            }
        }
        fFound += static_cast<long long>(found.size());
        std::lock_guard lock(handOver);
        for (Found& f : found) queue.push_back(std::move(f));
        handedOver.notify_all();
    };
    std::thread walker([&] {
        walkRoots();
        fWalking = false;
        std::lock_guard lock(handOver);
        // Set after the last directory was handed over, so an empty queue together with walkDone
        // means that nothing more will come. Under the lock, the change can't fall between the
        // reader's test and its wait.
        walkDone = true;
        handedOver.notify_all();
    });

    Progress progress(fSettings.progress, 0);
    // Grows 8, 16, 32 up to 512 and then 1000, where kBatch caps the doubling.
    size_t batch = kFirstBatch;
    // Lies one interval back, so the first batch is published without a wait.
    auto lastPublished = std::chrono::steady_clock::now() - kPublishWhileReadingEvery;
    for (;;) {
        std::vector<Found> take;
        {
            std::unique_lock lock(handOver);
            handedOver.wait(lock, [&] { return walkDone || !queue.empty() || stopped(); });
            while (!queue.empty() && take.size() < batch) {
                take.push_back(std::move(queue.front()));
                queue.pop_front();
            }
            // The queue is emptied first even when the walk is done. After a stop the remaining
            // files still pass through, but readAndStore() returns at once for them.
            if (take.empty() && (walkDone || stopped())) break;
        }
        // No list of gone songs can exist before the walk has ended, so files read here are not
        // matched as moved ones.
        readAndStore(take, false, nullptr);
        fRead += static_cast<long long>(take.size());
        progress.setTotal(size_t(fFound.load()));
        progress.show(size_t(fRead.load()));
        batch = std::min(kBatch, batch * 2);
        const auto now = std::chrono::steady_clock::now();
        bool empty = false;
        {
            std::lock_guard lock(fMutex);
            empty = fCatalogue->charts().empty();
        }
        // As long as the charts are empty each batch is published; after that the interval rules,
        // and the last batches are covered by the publish() at the end of the pass.
        if (empty || now - lastPublished >= kPublishWhileReadingEvery) {
            publish();
            lastPublished = now;
        }
        if (fSettings.afterFirstPassBatch) fSettings.afterFirstPassBatch();
    }
    // The walker uses locals of this method by reference, so it has to end before they go.
    walker.join();
    progress.show(size_t(fRead.load()), true);
}

void MusicLibrary::recheckPaths(const std::vector<std::string>& paths)
{
    std::vector<Found> toRead;
    bool gone = false;
    for (const std::string& path : paths) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            // Gone, or under another name: a whole look at the folders tells which, and a song
            // that moved keeps its play count.
            gone = true;
            continue;
        }
        std::string folderCover;
        {
            std::lock_guard lock(fMutex);
            if (const auto* known = fByPath.find(path)) {
                // The file is as the index knows it, for example when one song was reported
                // several times and has been read since.
                if (fSongs.at(known->second).stamp == stampOf(st)) continue;
                folderCover = fSongs.at(known->second).folderCover;
            }
        }
        // The format can be taken without a test, because the paths come from indexed songs and
        // their names had one.
        toRead.push_back({path, stampOf(st), *musicFormatForName(path), folderCover});
    }
    if (gone) {
        std::lock_guard lock(fMutex);
        // No signal is needed: this runs on the refresher, which tests fWantPass again before it
        // sleeps.
        fWantPass = true;
    }
    readAndStore(toRead, false, nullptr);
    publish();
}

void MusicLibrary::readAndStore(std::vector<Found>& found, bool showProgress, GoneSongs* gone)
{
    Progress progress(showProgress, found.size());
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = size_t(fSettings.threads > 0 ? fSettings.threads : int(cores));
    for (size_t start = 0; start < found.size() && !stopped(); start += kBatch) {
        const size_t end = std::min(found.size(), start + kBatch);
        std::vector<std::optional<IndexedSong>> songs(end - start);
        std::vector<SkippedFile> skipped(end - start);
        // Hands out indexes, so a file goes to one thread. The results go into the slot i - start,
        // which no other thread touches, and therefore need no lock and keep the order of `found`.
        std::atomic<size_t> next{start};
        // The calling thread reads too, and keeps the progress line going between batches: on a
        // slow disk a batch can take a minute.
        auto work = [&](bool showsProgress) {
            for (size_t i; (i = next++) < end && !stopped();) {
                if (showsProgress) progress.show(i);
                const Found& f = found[i];
                TagReading reading = readTrackTags(f.path, f.format);
                std::string why = reading.whyNot;
                // The length is counted in the audio, not taken from a header; for all but MP3 the
                // decoder has the last word, as it is what will play the file. Tags it cannot
                // read leave their fields out.
                const bool mp3 = f.format == MusicFormat::Mp3;
                if (!mp3 || reading.tags) {
                    const std::optional<int> seconds = measuredSeconds(f.path, f.format, why);
                    if (!seconds) {
                        reading.tags.reset();
                    } else {
                        // The decoder could read the file though the tags could not be: the song
                        // is kept with empty tags, and publish() shows its file name as the title.
                        if (!reading.tags) reading.tags.emplace();
                        reading.tags->seconds = *seconds;
                        if (reading.tags->seconds > MusicTagLimits::kMaxSeconds) reading.tags.reset();
                    }
                }
                if (!reading.tags) {
                    skipped[i - start] = {f.path, f.stamp, skipped::fromReader(why)};
                    continue;
                }
                IndexedSong song;
                song.path = f.path;
                song.stamp = f.stamp;
                song.format = f.format;
                song.tags = std::move(*reading.tags);
                song.folderCover = f.folderCover;
                songs[i - start] = std::move(song);
            }
        };
        std::vector<std::thread> pool;
        // Starts at 1 because the calling thread does its share: with 16 threads and 3 files, two
        // are started.
        for (size_t t = 1; t < std::min(threads, end - start); ++t) pool.emplace_back(work, false);
        work(true);
        for (std::thread& t : pool) t.join();
        progress.show(end, end == found.size());
        // A stopped batch has empty slots and is dropped whole. Its files are not in the index, so
        // the next start reads them.
        if (stopped()) break;

        std::vector<IndexedSong*> write;
        std::vector<SkippedFile> skip;
        std::vector<MovedFile> moves;
        {
            std::lock_guard lock(fMutex);
            for (size_t i = 0; i < songs.size(); ++i) {
                if (!songs[i]) {
                    if (!skipped[i].path.empty()) skip.push_back(skipped[i]);
                    continue;
                }
                IndexedSong& song = *songs[i];
                write.push_back(&song);
                // A path the index knows is a changed file, not a moved one, and keeps its id
                // through the path.
                if (!gone || fByPath.count(song.path)) continue;
                // A new name for a song that went: it was renamed or moved, and keeps its id and
                // its play count. Only a match without a second candidate counts.
                const auto [first, last] = gone->equal_range(song.stamp.size);
                auto match = last;
                int matches = 0;
                for (auto it = first; it != last; ++it)
                    if (sameSong(fSongs.at(it->second), song) && ++matches == 1) match = it;
                // Two equal songs gone and one such file come give two matches; which of the two
                // it was can't be told, so it becomes a new song.
                if (matches != 1) continue;
                const IndexedSong& was = fSongs.at(match->second);
                moves.push_back({was.path, song.path});
                song.id = was.id;
                song.plays = was.plays;
                // Taken out so that no second file can claim this id and pass() does not forget
                // the song it still belongs to.
                gone->erase(match);
            }
        }
        // Gives new songs their ids through the pointers in `write`. It runs between the two
        // locked blocks, so requests are answered while the disk works.
        const bool stored = store(moves, write, {}, skip);
        std::lock_guard lock(fMutex);
        // The old names go first, while fSongs still has them; after the assignment below the
        // songs carry their new path and the old entries could not be found.
        for (const MovedFile& moved : moves) fByPath.erase(moved.from);
        for (IndexedSong* song : write) {
            if (!stored) {
                // Kept in memory only: a known song keeps its id and plays, a new one gets an id
                // no index file holds.
                if (const auto* known = fByPath.find(song->path)) {
                    song->id = known->second;
                    song->plays = fSongs.at(known->second).plays;
                } else if (song->id == 0) {
                    song->id = memoryId();
                }
            }
            // Keeps ids for memory above those the index has given out, should writing stop later.
            fNextId = std::max(fNextId, song->id + 1);
            fByPath.set(song->path, song->id);
            fSkipped.erase(song->path);
            fSongs[song->id] = std::move(*song);
        }
        for (SkippedFile& file : skip) {
            // A song whose file changed and can no longer be read leaves the songs and becomes a
            // skipped file. The id is copied because the erase comes before its second use.
            if (const auto* known = fByPath.find(file.path)) {
                const long long id = known->second;
                fByPath.erase(file.path);
                fSongs.erase(id);
            }
            fSkipped[file.path] = std::move(file);
        }
    }
}

void MusicLibrary::publish()
{
    std::map<int, std::vector<const IndexedSong*>, std::greater<>> byYear; // newest first; 0 last
    std::function<void()> observer;
    std::shared_ptr<const Catalogue> catalogue;
    {
        // Held until the catalogue is built, because the lists below point into fSongs.
        std::lock_guard lock(fMutex);
        for (const auto& [id, song] : fSongs) {
            if (!underFolders(song.path)) continue;
            const int year = song.tags.year;
            // A range of years also leaves out songs without one: their year is 0, and 0 lies
            // before a range such as 1990 to 1999.
            if (fSettings.years && (year < fSettings.years->first || year > fSettings.years->second)) continue;
            byYear[year].push_back(&song);
        }
        std::vector<CatalogueChart> charts;
        for (auto& [year, songs] : byYear) {
            // Most played first, then albums kept together by title and owner, in disc and track
            // order. With equal plays an album so reads from its first track on. The id comes last
            // and makes the order the same at each call.
            std::sort(songs.begin(), songs.end(), [](const IndexedSong* a, const IndexedSong* b) {
                if (a->plays != b->plays) return a->plays > b->plays;
                if (a->tags.album != b->tags.album) return a->tags.album < b->tags.album;
                if (const int owner = albumOwner(a->tags).compare(albumOwner(b->tags))) return owner < 0;
                if (a->tags.disc != b->tags.disc) return a->tags.disc < b->tags.disc;
                if (a->tags.track != b->tags.track) return a->tags.track < b->tags.track;
                if (a->path != b->path) return folderOrder(a->path, b->path);
                return a->id < b->id;
            });
            CatalogueChart chart;
            chart.songs.reserve(songs.size());
            // The year is added to a fixed base, so a year keeps its chart id however many other
            // years come or go.
            chart.id = year ? kNoYearChartId + year : kNoYearChartId;
            chart.year = year;
            chart.name = year ? std::to_string(year) + " in your music" : kNoYearChartName;
            for (const IndexedSong* s : songs) {
                CatalogueSong song;
                song.id = int(s->id);
                song.chartId = chart.id;
                // The place in the chart, counted from 1: the size is taken before the song is
                // added.
                song.weight = int(chart.songs.size()) + 1;
                song.title = s->tags.title.empty() ? fileStem(s->path) : s->tags.title;
                song.artist = s->tags.artist;
                song.album = s->tags.album;
                song.defaultArt = !s->tags.embeddedCover && s->folderCover.empty();
                song.fullSeconds = song.shortSeconds = s->tags.seconds;
                song.fromMusicFolder = true;
                song.buyUrl = s->tags.buyUrl;
                song.pageUrl = s->tags.pageUrl;
                chart.songs.push_back(std::move(song));
            }
            charts.push_back(std::move(chart));
        }
        // A whole new catalogue takes the old one's place. Whoever got the old one from
        // catalogue() keeps it alive through the shared pointer and reads on undisturbed.
        fCatalogue = std::make_shared<const Catalogue>(Catalogue::fromCharts(std::move(charts)));
        observer = fObserver;
    }
    // Called from a copy and after the lock is released, as the observer may well ask for
    // catalogue(), which takes fMutex.
    if (observer) observer();
}

} // namespace orvane::demo
