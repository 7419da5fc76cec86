// SQLite through its C interface, every statement prepared with bound values (paths and tag texts
// never become SQL). A rollback journal, not a write-ahead log, so the index stays one file.
#include "music/MusicDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace orvane::demo {

namespace {

// "OVMI": tells our index from any other SQLite file that happens to lie at the path.
constexpr int kApplicationId = 0x4f564d49;

// The order is a contract with MusicDatabase::songs(), which reads by position from 0 (id) to 18
// (compilation). A column put in the middle shifts the reads after it. inspect() prepares the same
// list, so a table lacking one of these names is noticed at opening.
constexpr const char* kSongColumns =
    "id, path, size, mtime_ns, format, title, artist, album, year, track, seconds, embedded_cover, buy_url, "
    "page_url, folder_cover, plays, album_artist, disc, compilation";

// Owns one prepared statement. A failed prepare leaves s null and the object false, so it has to
// be tested before the first step; finalizing null does nothing. Copying is deleted because two
// owners would finalize the same handle twice.
struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Statement() { sqlite3_finalize(s); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return s != nullptr; }

    void bind(int i, long long v) { sqlite3_bind_int64(s, i, v); }
    void bindText(int i, const std::string& v) { sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT); }
    // Paths are bound as blobs because a file name is bytes in no certain encoding. SQLite does
    // not treat a blob and a text as equal, so a path bound with bindText would match no row in
    // songs or skipped.
    void bindBlob(int i, const std::string& v) { sqlite3_bind_blob(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT); }
    long long integer(int i) { return sqlite3_column_int64(s, i); }
    // The pointer is fetched before the size, since sqlite3_column_blob may convert the value and
    // the size then belongs to the converted form. An integer comes back as its decimal digits,
    // which inspect() relies on. Null, empty and longer than max all give an empty string; a value
    // is not cut short.
    std::string bytes(int i, size_t max)
    {
        const void* data = sqlite3_column_blob(s, i);
        const size_t n = size_t(sqlite3_column_bytes(s, i));
        return data && n <= max ? std::string(static_cast<const char*>(data), n) : std::string();
    }
    int step() { return sqlite3_step(s); }
    // Bindings survive sqlite3_reset, so they are cleared separately and no value of one row can
    // slip into the next one of the batch.
    void reset()
    {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

// The format is stored as the enum's number, and this check counts on Mp3 being the first value
// and Wav the last. Renumbering the enum would give rows already on disk another meaning.
bool validFormat(long long f) { return f >= int(MusicFormat::Mp3) && f <= int(MusicFormat::Wav); }

// What an SQLite result means for the person whose index it is, without the library's insides.
std::string plainReason(int code)
{
    // The low byte is the primary code, the bits above it tell the variant: a read error is 266 =
    // 10 + 256, and 266 & 0xff gives 10, SQLITE_IOERR. Without the mask extended codes would fall
    // to the default.
    switch (code & 0xff) {
    case SQLITE_FULL: return "the disk is full";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "another program holds it locked";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN: return "it may not be written here";
    case SQLITE_IOERR: return "the disk gave a read or write error";
    case SQLITE_NOMEM: return "out of memory";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return "it is damaged";
    default: return "it could not be written";
    }
}

bool isLock(int code) { return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED; }
bool isDamage(int code) { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }

// SQLite's own log names its insides ("btreeInitPage() returns error code 11"); what it means is
// said in one line of ours instead.
void quietLog(void*, int, const char*) {}

void silenceSqliteLog()
{
    // sqlite3_config takes effect only before the library is initialised, which the first
    // sqlite3_open_v2 does, so open() calls this ahead of openFile(). The flag keeps several
    // MusicDatabase objects from configuring it twice.
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_LOG, quietLog, nullptr); });
}

} // namespace

MusicDatabase::~MusicDatabase()
{
    close();
}

std::string MusicDatabase::defaultPath()
{
    // Only an absolute XDG_DATA_HOME counts; a relative or empty one falls through to HOME. With
    // HOME=/home/user the base is then /home/user/.local/share, and without HOME it is
    // /tmp/.local/share.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.local/share";
    }
    return base + "/orvane-demo-service/music-index.sqlite";
}

// Takes no lock, because open() calls it while holding fMutex, which is not recursive. The null it
// leaves is what writable(), songs(), skipped(), apply() and countPlay() go by, and it makes a
// second close do nothing.
void MusicDatabase::close()
{
    if (fDb) sqlite3_close_v2(fDb);
    fDb = nullptr;
}

bool MusicDatabase::writable() const
{
    std::lock_guard lock(fMutex);
    return fDb != nullptr;
}

bool MusicDatabase::exec(const char* sql)
{
    return sqlite3_exec(fDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool MusicDatabase::openFile(std::string& why)
{
    std::error_code ec;
    fs::create_directories(fs::path(fPath).parent_path(), ec);
    // NOMUTEX turns off SQLite's own locking of the connection, so fDb may be used only under
    // fMutex.
    if (sqlite3_open_v2(fPath.c_str(), &fDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open usually still hands back a handle that carries the error and has to be
        // closed; it is null only when there was no memory for it. So the reason is read before
        // close().
        why = fDb ? plainReason(sqlite3_extended_errcode(fDb)) : "out of memory";
        close();
        return false;
    }
    // Another service on the same index (a second player) waits its turn instead of failing.
    sqlite3_busy_timeout(fDb, kBusyMilliseconds);
    // The index is read once at the start and written a batch at a time: SQLite's default page
    // cache (2 MB) would hold pages nobody reads again for as long as the service runs.
    exec("PRAGMA cache_size = -256");
    return true;
}

int MusicDatabase::createSchema()
{
    // BEGIN IMMEDIATE takes the write lock before anything is created. Tables, application id and
    // schema version are committed together, so after a crash inspect() meets either an empty
    // file, which it fills, or a complete index.
    const std::string sql = std::string("BEGIN IMMEDIATE;"
                                        "CREATE TABLE songs(id INTEGER PRIMARY KEY, path BLOB NOT NULL UNIQUE,"
                                        " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, format INTEGER NOT NULL,"
                                        " title TEXT NOT NULL, artist TEXT NOT NULL, album TEXT NOT NULL,"
                                        " year INTEGER NOT NULL, track INTEGER NOT NULL, seconds INTEGER NOT NULL,"
                                        " embedded_cover INTEGER NOT NULL, buy_url TEXT NOT NULL,"
                                        " page_url TEXT NOT NULL, folder_cover BLOB NOT NULL,"
                                        " plays INTEGER NOT NULL DEFAULT 0, album_artist TEXT NOT NULL DEFAULT '',"
                                        " disc INTEGER NOT NULL DEFAULT 0, compilation INTEGER NOT NULL DEFAULT 0);"
                                        "CREATE TABLE skipped(path BLOB PRIMARY KEY, size INTEGER NOT NULL,"
                                        " mtime_ns INTEGER NOT NULL, why TEXT NOT NULL);"
                                        "PRAGMA application_id = ") +
                            std::to_string(kApplicationId) + "; PRAGMA user_version = " +
                            std::to_string(kSchemaVersion) + "; COMMIT;";
    const int rc = sqlite3_exec(fDb, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return rc;
    // The code is fetched before the ROLLBACK, whose own result would take its place on the
    // connection.
    const int code = sqlite3_extended_errcode(fDb);
    exec("ROLLBACK");
    return code;
}

// The first layout lacked the album artist, disc and compilation flag: they are added, and every
// file's tags are read again at the next look at the folders (its id and play count stay).
int MusicDatabase::migrate(int fromVersion)
{
    // Only layout 1 has a way up. The added columns carry the same defaults as in createSchema(),
    // and an mtime of -1 matches no ordinary file's stamp, so the next pass takes the songs as
    // changed.
    if (fromVersion != 1) return SQLITE_ERROR;
    const std::string sql = "BEGIN IMMEDIATE;"
                            "ALTER TABLE songs ADD COLUMN album_artist TEXT NOT NULL DEFAULT '';"
                            "ALTER TABLE songs ADD COLUMN disc INTEGER NOT NULL DEFAULT 0;"
                            "ALTER TABLE songs ADD COLUMN compilation INTEGER NOT NULL DEFAULT 0;"
                            "UPDATE songs SET mtime_ns = -1;"
                            "PRAGMA user_version = " +
                            std::to_string(kSchemaVersion) + "; COMMIT;";
    const int rc = sqlite3_exec(fDb, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return rc;
    const int code = sqlite3_extended_errcode(fDb);
    exec("ROLLBACK");
    return code;
}

MusicDatabase::Inspection MusicDatabase::inspect()
{
    auto failed = [&](int code) -> Inspection {
        if (isLock(code)) return {Verdict::Locked, plainReason(code)};
        if (isDamage(code)) return {Verdict::Damaged, plainReason(code)};
        return {Verdict::Unwritable, plainReason(code)};
    };
    auto single = [&](const char* sql, std::string& text) {
        Statement st(fDb, sql);
        if (!st || st.step() != SQLITE_ROW) return false;
        text = st.bytes(0, 4096);
        return true;
    };
    std::string check, appId, version, tables;
    if (!single("PRAGMA quick_check", check)) return failed(sqlite3_extended_errcode(fDb));
    if (check != "ok") return {Verdict::Damaged, "it is damaged"};
    if (!single("PRAGMA application_id", appId) || !single("PRAGMA user_version", version) ||
        !single("SELECT count(*) FROM sqlite_master", tables))
        return failed(sqlite3_extended_errcode(fDb));
    // All three are zero in a file SQLite has just created, and only then are the tables made. A
    // file with tables but no id of ours fails the next test instead.
    if (appId == "0" && version == "0" && tables == "0") {
        const int code = createSchema();
        return code == SQLITE_OK ? Inspection{} : failed(code);
    }
    // Both sides are decimal text, as bytes() turned the number into digits: 0x4f564d49 is
    // 1331055945. This test has to precede the version tests, because user_version means something
    // only in our own file; another program's file at version 1 would otherwise be migrated.
    if (appId != std::to_string(kApplicationId)) return {Verdict::Damaged, "it is another program's file"};
    if (version == "1") {
        const int code = migrate(1);
        if (code != SQLITE_OK) return failed(code);
        version = std::to_string(kSchemaVersion);
    }
    if (version != std::to_string(kSchemaVersion))
        return {Verdict::OtherVersion, "it was made by another version (" + version + ")"};
    // LIMIT 0 asks for no rows: preparing alone fails when a table or column is absent, which
    // songs() would otherwise show later as an empty index.
    Statement songs(fDb, (std::string("SELECT ") + kSongColumns + " FROM songs LIMIT 0").c_str());
    Statement skipped(fDb, "SELECT path, size, mtime_ns, why FROM skipped LIMIT 0");
    if (!songs || !skipped) return {Verdict::Damaged, "its tables are not the expected ones"};
    return {};
}

bool MusicDatabase::open(const std::string& path, const std::function<void(const std::string&)>& log)
{
    silenceSqliteLog();
    std::lock_guard lock(fMutex);
    close();
    fPath = path;
    auto say = [&](const std::string& line) {
        if (log) log(line);
    };
    std::string why;
    if (!openFile(why)) {
        say("The music index " + fPath + " could not be written (" + why +
            "); serving your music from memory, and its play counts are not kept this time");
        return false;
    }
    // At most two rounds. The first may find damage, set the file aside and open an empty one; the
    // second inspects that one and so creates its tables. Damage in the second round ends the
    // loop, since renaming once more would bring nothing new.
    for (int attempt = 0;; ++attempt) {
        const Inspection seen = inspect();
        switch (seen.verdict) {
        case Verdict::Usable: return true;
        case Verdict::Locked:
            close();
            say("The music index " + fPath +
                " is locked by another program; serving your music without writing to it this time");
            return false;
        case Verdict::OtherVersion:
            close();
            say("The music index " + fPath + " could not be used (" + seen.why +
                "); serving your music without writing to it");
            return false;
        case Verdict::Unwritable:
            close();
            say("The music index " + fPath + " could not be written (" + seen.why +
                "); serving your music from memory, and its play counts are not kept this time");
            return false;
        case Verdict::Damaged:
            break;
        }
        // The connection is closed before the rename, or it would go on using the file under its
        // new name.
        close();
        if (attempt > 0) {
            say("The music index " + fPath + " could not be made anew (" + seen.why +
                "); serving your music from memory, and its play counts are not kept this time");
            return false;
        }
        // Set aside, not deleted: whatever it still holds can be looked at, and nothing of ours
        // is lost on a wrong judgement.
        std::error_code ec;
        const std::string aside = fPath + ".damaged";
        fs::rename(fPath, aside, ec);
        // The side files go along under matching names. A journal left behind could be taken for
        // the new file's own and rolled back into it, while the old file would lack what it needs
        // for its recovery.
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            std::error_code ignored;
            if (fs::exists(fPath + suffix, ignored)) fs::rename(fPath + suffix, aside + suffix, ignored);
        }
        if (ec) {
            say("The music index " + fPath + " could not be used (" + seen.why +
                ") nor set aside; serving your music from memory, and its play counts are not kept this time");
            return false;
        }
        say("The music index " + fPath + " could not be used (" + seen.why + "); it is kept as " + aside +
            " and made anew");
        if (!openFile(why)) {
            say("The music index " + fPath + " could not be written (" + why +
                "); serving your music from memory, and its play counts are not kept this time");
            return false;
        }
    }
}

std::vector<IndexedSong> MusicDatabase::songs()
{
    std::lock_guard lock(fMutex);
    std::vector<IndexedSong> songs;
    if (!fDb) return songs;
    Statement st(fDb, (std::string("SELECT ") + kSongColumns + " FROM songs").c_str());
    if (!st) return songs;
    // Upper bounds for one value each. A longer one is read as empty, so an overlong title is lost
    // but its row stays, while an overlong path makes the row fail the check below.
    constexpr size_t kText = MusicTagLimits::kMaxTextBytes, kUrl = MusicTagLimits::kMaxUrlBytes, kPath = 1 << 16;
    while (st.step() == SQLITE_ROW) {
        IndexedSong song;
        song.id = st.integer(0);
        song.path = st.bytes(1, kPath);
        song.stamp = {st.integer(2), st.integer(3)};
        const long long format = st.integer(4);
        song.tags.title = st.bytes(5, kText);
        song.tags.artist = st.bytes(6, kText);
        song.tags.album = st.bytes(7, kText);
        song.tags.year = int(st.integer(8));
        song.tags.track = int(st.integer(9));
        song.tags.seconds = int(st.integer(10));
        song.tags.embeddedCover = st.integer(11) != 0;
        song.tags.buyUrl = st.bytes(12, kUrl);
        song.tags.pageUrl = st.bytes(13, kUrl);
        song.folderCover = st.bytes(14, kPath);
        song.plays = st.integer(15);
        song.tags.albumArtist = st.bytes(16, kText);
        song.tags.disc = int(std::clamp(st.integer(17), 0LL, 9999LL));
        song.tags.compilation = st.integer(18) != 0;
        // Rows only this service writes; one that breaks its own rules is left to the next refresh.
        if (song.path.empty() || !validFormat(format) || song.id <= 0 || song.id > 999999999 || song.tags.year < 0 ||
            song.tags.year > 9999 || song.tags.seconds < 1 || song.tags.seconds > MusicTagLimits::kMaxSeconds)
            continue;
        // The number becomes an enum value only after the range check. Ids above 999999999 were
        // refused there too, which keeps them within the int that publish() narrows them to.
        song.format = MusicFormat(format);
        songs.push_back(std::move(song));
    }
    return songs;
}

std::vector<SkippedFile> MusicDatabase::skipped()
{
    std::lock_guard lock(fMutex);
    std::vector<SkippedFile> files;
    if (!fDb) return files;
    Statement st(fDb, "SELECT path, size, mtime_ns, why FROM skipped");
    while (st && st.step() == SQLITE_ROW)
        files.push_back({st.bytes(0, 1 << 16), {st.integer(1), st.integer(2)}, st.bytes(3, 1024)});
    return files;
}

bool MusicDatabase::apply(const std::vector<MovedFile>& moves, std::vector<IndexedSong*>& write,
                          const std::vector<std::string>& forget, const std::vector<SkippedFile>& skip,
                          std::string& why)
{
    std::lock_guard lock(fMutex);
    if (!fDb) {
        why = "it is not open";
        return false;
    }
    // The write lock is taken at the start, so the wait for another program happens here and not
    // half way through the batch. Nothing has changed yet when this fails, so no ROLLBACK is
    // needed.
    if (!exec("BEGIN IMMEDIATE")) {
        why = plainReason(sqlite3_extended_errcode(fDb));
        return false;
    }
    bool ok = true;
    {
        // The statements live in this inner block so that they are finalized before COMMIT or
        // ROLLBACK. Moves come before writes: a moved song must already have its new path when the
        // upsert runs, or the upsert would insert a second row with a new id and no plays.
        Statement move(fDb, "UPDATE songs SET path = ?2 WHERE path = ?1");
        // A known path is updated in place, and neither id nor plays is in the SET list, so both
        // survive. INSERT OR REPLACE would delete the row and lose them. RETURNING hands the two
        // back for new and known songs alike.
        Statement upsert(fDb, "INSERT INTO songs(path, size, mtime_ns, format, title, artist, album, year, track,"
                              " seconds, embedded_cover, buy_url, page_url, folder_cover, album_artist, disc,"
                              " compilation) VALUES"
                              " (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)"
                              " ON CONFLICT(path) DO UPDATE SET size = ?2, mtime_ns = ?3, format = ?4, title = ?5,"
                              " artist = ?6, album = ?7, year = ?8, track = ?9, seconds = ?10, embedded_cover = ?11,"
                              " buy_url = ?12, page_url = ?13, folder_cover = ?14, album_artist = ?15, disc = ?16,"
                              " compilation = ?17 RETURNING id, plays");
        Statement unskip(fDb, "DELETE FROM skipped WHERE path = ?1");
        Statement drop(fDb, "DELETE FROM songs WHERE path = ?1");
        Statement skipIt(fDb, "INSERT OR REPLACE INTO skipped(path, size, mtime_ns, why) VALUES (?1, ?2, ?3, ?4)");
        ok = move && upsert && unskip && drop && skipIt;
        for (const MovedFile& moved : moves) {
            if (!ok) break;
            // Whatever the new path held before is gone from the folder now.
            drop.bindBlob(1, moved.to);
            ok = drop.step() == SQLITE_DONE;
            drop.reset();
            // path is UNIQUE, so the row at the target had to go first or this update would fail.
            // An old path without a row updates nothing and still gives SQLITE_DONE.
            move.bindBlob(1, moved.from);
            move.bindBlob(2, moved.to);
            ok = ok && move.step() == SQLITE_DONE;
            move.reset();
        }
        for (IndexedSong* song : write) {
            if (!ok) break;
            upsert.bindBlob(1, song->path);
            upsert.bind(2, song->stamp.size);
            upsert.bind(3, song->stamp.mtimeNs);
            upsert.bind(4, int(song->format));
            upsert.bindText(5, song->tags.title);
            upsert.bindText(6, song->tags.artist);
            upsert.bindText(7, song->tags.album);
            upsert.bind(8, song->tags.year);
            upsert.bind(9, song->tags.track);
            upsert.bind(10, song->tags.seconds);
            upsert.bind(11, song->tags.embeddedCover ? 1 : 0);
            upsert.bindText(12, song->tags.buyUrl);
            upsert.bindText(13, song->tags.pageUrl);
            upsert.bindBlob(14, song->folderCover);
            upsert.bindText(15, song->tags.albumArtist);
            upsert.bind(16, song->tags.disc);
            upsert.bind(17, song->tags.compilation ? 1 : 0);
            // The first step brings the RETURNING row, the second must report the end of the
            // statement.
            ok = upsert.step() == SQLITE_ROW;
            if (ok) {
                song->id = upsert.integer(0);
                song->plays = upsert.integer(1);
                ok = upsert.step() == SQLITE_DONE;
            }
            upsert.reset();
            // A path stands in songs or in skipped, not in both: a song written here leaves
            // skipped, and a file skipped below leaves songs.
            unskip.bindBlob(1, song->path);
            ok = ok && unskip.step() == SQLITE_DONE;
            unskip.reset();
        }
        for (const std::string& path : forget) {
            if (!ok) break;
            drop.bindBlob(1, path);
            unskip.bindBlob(1, path);
            ok = drop.step() == SQLITE_DONE && unskip.step() == SQLITE_DONE;
            drop.reset();
            unskip.reset();
        }
        for (const SkippedFile& file : skip) {
            if (!ok) break;
            drop.bindBlob(1, file.path);
            ok = drop.step() == SQLITE_DONE;
            drop.reset();
            skipIt.bindBlob(1, file.path);
            skipIt.bind(2, file.stamp.size);
            skipIt.bind(3, file.stamp.mtimeNs);
            skipIt.bindText(4, file.why);
            ok = ok && skipIt.step() == SQLITE_DONE;
            skipIt.reset();
        }
    }
    if (ok && exec("COMMIT")) return true;
    why = plainReason(sqlite3_extended_errcode(fDb));
    exec("ROLLBACK");
    return false;
}

bool MusicDatabase::writePendingPlays()
{
    if (!exec("BEGIN IMMEDIATE")) return false;
    // Adds to the stored number instead of setting it, so plays counted by a second service on the
    // same index are kept. An id whose row is gone matches nothing and is no error.
    Statement st(fDb, "UPDATE songs SET plays = plays + ?2 WHERE id = ?1");
    bool ok = bool(st);
    for (const auto& [id, plays] : fPendingPlays) {
        if (!ok) break;
        st.bind(1, id);
        st.bind(2, plays);
        ok = st.step() == SQLITE_DONE;
        st.reset();
    }
    // The list is emptied only after the commit. On a failure it stays whole for the next call,
    // and the rollback sees to it that no play is counted twice.
    if (ok && exec("COMMIT")) {
        fPendingPlays.clear();
        return true;
    }
    exec("ROLLBACK");
    return false;
}

bool MusicDatabase::countPlay(long long songId)
{
    std::lock_guard lock(fMutex);
    if (!fDb) return false;
    // One entry for each song: if two plays of song 7 could not be written and a third comes, the
    // list holds (7, 3) and one update adds 3. With the index open, false means that the play is
    // kept but not yet written.
    const auto pending = std::find_if(fPendingPlays.begin(), fPendingPlays.end(),
                                      [&](const auto& p) { return p.first == songId; });
    if (pending != fPendingPlays.end())
        ++pending->second;
    else
        fPendingPlays.emplace_back(songId, 1);
    return writePendingPlays();
}

} // namespace orvane::demo
