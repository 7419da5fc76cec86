// The tags that order and name albums, and the index that never loses a play count: a lock held
// by another connection, a full disk, a damaged file, renamed and moved songs; and the words of
// the summary line and --verbose.
#include "MusicServiceSupport.h"
#include "music/FolderWatcher.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using musictest::Kind;
using musictest::MusicService;
using musictest::Song;
using musictest::eventually;
using musictest::runSql;

namespace {

// Starts the music service on a folder of generated songs, asks it for charts and play answers
// over HTTP as an app would, and compares the answers, the log lines and the index file with what
// is expected. Index tests usually play a song, stop the service, change the index or the folder,
// and start again on the same paths, so ids and play counts can be compared across runs. The index
// file is changed directly only while the service is stopped. Two tests run the stand-alone
// program in a process of its own to read its error output, and the last drives the folder watcher
// alone. The names here are the charts of the default songs, newest year first and the undated
// songs last.
const std::vector<std::string> kCharts{"2010 in your music", "2008 in your music", "Songs without a year"};

// Reads in binary so that two index files can be compared byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Title to play count, as the index file holds them.
std::map<std::string, long long> playsIn(const std::string& db)
{
    std::map<std::string, long long> plays;
    sqlite3* handle = nullptr;
    // Opened read-only so that looking neither creates the file nor changes it. If it cannot be
    // opened, the map comes back empty and the caller's comparison fails.
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(handle, "SELECT title, plays FROM songs", -1, &st, nullptr);
        // A statement that could not be prepared stays null and the loop is skipped. Titles are
        // the keys, so two songs of one title would share an entry and the later row would win;
        // the song without a title is found under "".
        while (st && sqlite3_step(st) == SQLITE_ROW)
            plays[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = sqlite3_column_int64(st, 1);
        sqlite3_finalize(st);
    }
    // Closed outside the condition because SQLite usually hands back a handle even when opening
    // fails, and closing a null one does nothing.
    sqlite3_close(handle);
    return plays;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Reports `title` of `chart` heard to its end, through the play answers' own callbacks.
bool finishPlay(MusicService& m, const std::string& chartName, const std::string& title)
{
    const APlaylistPtr chart = m.chart(chartName);
    if (!chart) return false;
    // The service picks the song for each play answer, so the helper keeps asking until the wanted
    // title comes up. Twenty tries bound the wait: a title that never comes, a missing chart or an
    // answer without a song gives false.
    for (int i = 0; i < 20; ++i) {
        const ASongPtr song = demotest::readPlay(demotest::get(m.base(), demotest::pathOf(chart->playUrl().toStdString())).body);
        if (!song) return false;
        if (song->songName().toStdString() != title) continue;
        // Only the wanted song's callback is called; the other songs handed out on the way are
        // never reported as finished. A song without this callback address gives false too.
        const std::string url = song->getCallbackForEvent(QStringLiteral("play_finished")).toStdString();
        return !url.empty() && demotest::get(m.base(), demotest::pathOf(url) + "?app=Zephrola").status == 200;
    }
    return false;
}

// Fixes the year at 2001, so that whatever is made with it lands in the chart "2001 in your
// music". Where `properties` brings a list of artists, the callers leave `artist` empty.
Song tagged(std::string file, std::string title, std::string artist, std::string album, int track,
            std::vector<std::pair<std::string, std::vector<std::string>>> properties = {}, Kind kind = Kind::Mp3)
{
    Song s = musictest::song(std::move(file), kind, std::move(title), std::move(artist), std::move(album), 2001, track);
    s.properties = std::move(properties);
    return s;
}

// With no tags there is no year and no title: the song belongs in "Songs without a year" and is
// listed under its file name without the extension.
Song untagged(std::string file)
{
    Song s = musictest::song(std::move(file), Kind::Mp3);
    s.tagged = false;
    return s;
}

// Each case gets a service and folder of its own, so the song and album counts of one cannot leak
// into the next. Order, artist names and album count are checked together, because a wrong
// grouping can still give the right order.
TEST(MusicTags, DiscsAlbumArtistsCompilationsAndSeveralArtistsOrderAndNameTheSongs)
{
    struct Case {
        const char* name;
        // The order of writing mostly differs from the expected one, so that a chart which merely
        // kept the order of the files would fail.
        std::vector<Song> songs; // written in this order
        std::string chart;
        std::vector<std::string> titles;  // the chart's order
        std::vector<std::string> artists; // as listed, in that order
        long long albums;
    };
    // "2/2" counts as disc 2 and a bare "1" as disc 1, so "1-2" follows "1-1". In the comma case
    // Duet has no album artist and stands apart from Trio and Quartet, which share "Various": two
    // albums of one title. In the untagged case folders are compared as folders: as plain text "a
    // b/m.mp3" would come before "a/b.mp3", a space sorting before a slash, yet "a" comes first.
    const Case cases[] = {
        {"discs order a double album",
         {tagged("d/a.mp3", "2-1", "X", "Double", 1, {{"DISCNUMBER", {"2/2"}}}),
          tagged("d/b.mp3", "1-1", "X", "Double", 1, {{"DISCNUMBER", {"1/2"}}}),
          tagged("d/c.mp3", "2-2", "X", "Double", 2, {{"DISCNUMBER", {"2/2"}}}),
          tagged("d/d.mp3", "1-2", "X", "Double", 2, {{"DISCNUMBER", {"1"}}})},
         "2001 in your music",
         {"1-1", "1-2", "2-1", "2-2"},
         {"X", "X", "X", "X"},
         1},
        {"one title by two artists is two albums",
         {tagged("g/b1.mp3", "B one", "Band B", "Greatest Hits", 1), tagged("g/a2.mp3", "A two", "Band A", "Greatest Hits", 2),
          tagged("g/b2.mp3", "B two", "Band B", "Greatest Hits", 2), tagged("g/a1.mp3", "A one", "Band A", "Greatest Hits", 1)},
         "2001 in your music",
         {"A one", "A two", "B one", "B two"},
         {"Band A", "Band A", "Band B", "Band B"},
         2},
        {"the album artist makes one album of several artists",
         {tagged("v/1.mp3", "Second", "Guest", "Duets", 2, {{"ALBUMARTIST", {"Host"}}}),
          tagged("v/2.mp3", "First", "Host", "Duets", 1, {{"ALBUMARTIST", {"Host"}}})},
         "2001 in your music",
         {"First", "Second"},
         {"Host", "Guest"},
         1},
        {"a compilation keeps each track's artist",
         {tagged("c/x.ogg", "Track three", "Singer C", "Hits of the Year", 3, {{"COMPILATION", {"1"}}}, Kind::Ogg),
          tagged("c/y.mp3", "Track one", "Singer A", "Hits of the Year", 1, {{"COMPILATION", {"1"}}}),
          tagged("c/z.flac", "Track two", "Singer B", "Hits of the Year", 2, {{"COMPILATION", {"1"}}}, Kind::Flac)},
         "2001 in your music",
         {"Track one", "Track two", "Track three"},
         {"Singer A", "Singer B", "Singer C"},
         1},
        {"several artists are named with commas",
         {tagged("s/1.mp3", "Duet", "", "Pairs", 1, {{"ARTIST", {"Alice", "Bob"}}}),
          tagged("s/2.ogg", "Trio", "", "Pairs", 2, {{"ARTIST", {"Carol", "Dave", "Erin"}}, {"ALBUMARTIST", {"Various"}}}, Kind::Ogg),
          tagged("s/3.flac", "Quartet", "", "Pairs", 3, {{"ARTIST", {"Frank", "Grace"}}, {"ALBUMARTIST", {"Various"}}}, Kind::Flac)},
         "2001 in your music",
         {"Duet", "Trio", "Quartet"},
         {"Alice, Bob", "Carol, Dave, Erin", "Frank, Grace"},
         2},
        {"untagged files come in folder and file-name order",
         {untagged("b/2.mp3"), untagged("a/b.mp3"), untagged("c/a.mp3"), untagged("a/z.mp3"), untagged("a b/m.mp3")},
         "Songs without a year",
         {"b", "z", "m", "2", "a"},
         {"", "", "", "", ""},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MusicService m(false);
        for (const Song& song : c.songs) m.folder.add(song);
        // Started only once the songs are in place, so that one look at the folder finds them all
        // and the summary line carries the full count.
        m.start();
        std::vector<std::string> titles, artists;
        for (const auto& song : m.songs(c.chart)) {
            titles.push_back(song->songName().toStdString());
            artists.push_back(song->artistName().toStdString());
        }
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(artists, c.artists);
        // Only a count of one takes the singular, so the untagged case reads "Indexed 5 songs in 0
        // albums; skipped 0 files" and the first "Indexed 4 songs in 1 album; skipped 0 files".
        const std::string summary = "Indexed " + std::to_string(c.songs.size()) + " songs in " + std::to_string(c.albums) +
                                    (c.albums == 1 ? " album" : " albums") + "; skipped 0 files";
        EXPECT_TRUE(hasLine(m.log.all(), summary)) << summary;
    }
}

// A second connection holds the index's write lock while the service starts, longer than the
// service waits for it: the service serves without the file, says so once, and the holder's work
// and every play count are still there afterwards.
TEST(MusicIndex, ALockHeldByAnotherProgramIsNoDamage)
{
    MusicService m;
    m.start();
    // The id is kept from before the lock so that the last start can show the same row is still in
    // use, not a new one made for the same song.
    const int alpha = m.idOf("2008 in your music", "Alpha");
    ASSERT_TRUE(finishPlay(m, "2008 in your music", "Alpha"));
    m.stop();
    const std::string db = m.folder.databasePath();

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    // BEGIN EXCLUSIVE takes the lock at once. Bravo's extra play stays uncommitted inside it until
    // COMMIT, so it would be lost if the service replaced or moved the file in the meantime.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; UPDATE songs SET plays = plays + 1 WHERE title = 'Bravo'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    const auto started = std::chrono::steady_clock::now();
    m.start();
    // The start has to block for at least 4.9 seconds before it gives up on the file. A steady
    // clock is used because a change of the system time must not alter the measured wait.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4900)) << "the lock was waited for";
    EXPECT_EQ(m.chartNames(), kCharts) << "served from memory meanwhile";
    // The play is accepted although it cannot be written; the counts read from the file below show
    // Charlie still at 0.
    EXPECT_TRUE(finishPlay(m, "2010 in your music", "Charlie"));
    // The lock is released while the service still runs, which gives it a chance to write before
    // it stops. Charlie's 0 below therefore also shows that it leaves the file alone for the whole
    // run.
    EXPECT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(holder);
    sqlite3_close(holder);
    m.stop();

    const auto lines = m.log.all();
    EXPECT_EQ(m.log.countStartingWith("The music index "), 1);
    EXPECT_TRUE(hasLine(lines, "The music index " + db +
                                   " is locked by another program; serving your music without writing to it this time"));
    EXPECT_TRUE(fs::exists(db));
    EXPECT_FALSE(fs::exists(db + ".damaged"));

    // Alpha's play and the holder's one for Bravo are both in the file; the play made while the
    // file was not written is not.
    const std::map<std::string, long long> plays = playsIn(db);
    // The whole map is compared, so a lost or added row fails as well. Alpha has its one reported
    // play, Bravo went from 0 to 1 by the holder's UPDATE, and "" is the song without a title.
    EXPECT_EQ(plays, (std::map<std::string, long long>{{"Alpha", 1}, {"Bravo", 1}, {"Charlie", 0}, {"Delta", 0}, {"Echo", 0}, {"", 0}}));
    m.start();
    // The log goes on across restarts, so a count still at 1 means that this start, with the lock
    // gone, had nothing to complain of.
    EXPECT_EQ(m.log.countStartingWith("The music index "), 1);
    EXPECT_EQ(m.idOf("2008 in your music", "Alpha"), alpha);
}

TEST(MusicIndex, AnIndexThatCannotBeUsedGetsOneLineAndLosesNothing)
{
    // The two permitted outcomes: the file is renamed with ".damaged" added and a new index takes
    // its place, or it stays where it is and is not written to.
    enum class Then { SetAsideAndMadeAnew, LeftAsItIs };
    struct Case {
        const char* name;
        // Called with the path of the index after the service has stopped, so nothing else has the
        // file open while it is being spoilt.
        std::function<void(const std::string& db)> spoil;
        std::string why;
        Then then;
    };
    // The four cases differ in how far SQLite gets: no database at all, a database with broken
    // content, a sound one marked as another program's, and a sound one with a version number the
    // service does not accept. The number 99 set there comes back in the expected line.
    const Case cases[] = {
        {"not a database",
         [](const std::string& db) { std::ofstream(db, std::ios::binary | std::ios::trunc) << std::string(8192, 'x'); },
         "it is damaged", Then::SetAsideAndMadeAnew},
        {"damaged pages",
         [](const std::string& db) {
             // Opening for reading as well as writing keeps the existing content; writing alone
             // would empty the file and turn this into a different case.
             std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
             // The junk covers bytes 4112 to 6111. The start of the file with SQLite's 100-byte
             // header stays whole, so the file still looks like a database and the damage shows
             // only when its pages are read.
             f.seekp(4096 + 16);
             const std::string junk(2000, '\x07');
             f.write(junk.data(), std::streamsize(junk.size()));
         },
         "it is damaged", Then::SetAsideAndMadeAnew},
        {"another program's", [](const std::string& db) { runSql(db, "PRAGMA application_id = 7; CREATE TABLE t(x)"); },
         "it is another program's file", Then::SetAsideAndMadeAnew},
        {"a newer version", [](const std::string& db) { runSql(db, "PRAGMA user_version = 99"); },
         "it was made by another version (99)", Then::LeftAsItIs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MusicService m;
        m.start();
        ASSERT_EQ(m.chartNames(), kCharts);
        m.stop();
        const std::string db = m.folder.databasePath();
        c.spoil(db);
        // Taken after the spoiling and before the next start: these are the bytes that must
        // survive, either under the ".damaged" name or in place.
        const std::string spoilt = fileBytes(db);
        m.start();
        // The charts are the same in either outcome, since the songs can be read again from the
        // music files without the old index.
        EXPECT_EQ(m.chartNames(), kCharts);
        m.stop();

        const auto lines = m.log.all();
        EXPECT_EQ(m.log.countStartingWith("The music index "), 1);
        for (const std::string& line : lines) {
            // The line must give the reason in the service's own words; SQLite's wording about its
            // inner structure or error codes would mean nothing to a listener.
            EXPECT_EQ(line.find("btree"), std::string::npos) << line;
            EXPECT_EQ(line.find("error code"), std::string::npos) << line;
        }
        if (c.then == Then::SetAsideAndMadeAnew) {
            EXPECT_TRUE(hasLine(lines, "The music index " + db + " could not be used (" + c.why + "); it is kept as " + db +
                                           ".damaged and made anew"));
            EXPECT_EQ(fileBytes(db + ".damaged"), spoilt);
            EXPECT_NE(fileBytes(db), spoilt);
        } else {
            EXPECT_TRUE(hasLine(lines, "The music index " + db + " could not be used (" + c.why +
                                           "); serving your music without writing to it"));
            // Compared after a full run and a stop, so a write at the start, while serving or at
            // the end would show.
            EXPECT_EQ(fileBytes(db), spoilt);
            EXPECT_FALSE(fs::exists(db + ".damaged"));
        }
    }
}

// The first layout of the index (no album artist, disc or compilation) is brought up to date in
// place: ids and play counts stay, and the new fields are read from the files again.
TEST(MusicIndex, AnIndexOfTheFirstLayoutKeepsItsPlayCounts)
{
    MusicService m;
    m.start();
    const int bravo = m.idOf("2008 in your music", "Bravo");
    ASSERT_TRUE(finishPlay(m, "2008 in your music", "Bravo"));
    ASSERT_TRUE(finishPlay(m, "2008 in your music", "Bravo"));
    m.stop();
    // Takes away the three newer columns and sets the version back to 1, with the service stopped.
    // Alpha gets 5 plays against Bravo's 2, so the order checked below depends on the stored
    // counts: with Alpha's lost and Bravo's kept, Bravo would lead.
    runSql(m.folder.databasePath(), "ALTER TABLE songs DROP COLUMN album_artist; ALTER TABLE songs DROP COLUMN disc;"
                                    "ALTER TABLE songs DROP COLUMN compilation; UPDATE songs SET plays = 5 WHERE title = 'Alpha';"
                                    "PRAGMA user_version = 1");
    m.start();
    // Bringing an old layout up to date is ordinary work and gets no line about the index.
    EXPECT_EQ(m.log.countStartingWith("The music index "), 0);
    EXPECT_EQ(m.idOf("2008 in your music", "Bravo"), bravo);
    EXPECT_EQ(m.titles("2008 in your music"), (std::vector<std::string>{"Alpha", "Bravo"}));
    ASSERT_TRUE(m.demo);
    // Read again: Echo and Delta are one compilation again, ordered by track.
    EXPECT_TRUE(eventually([&] { return m.titles("2010 in your music") == std::vector<std::string>{"Echo", "Delta", "Charlie"}; }));
}

TEST(MusicIndex, ARenamedOrMovedSongKeepsItsIdAndPlayCount)
{
    struct Case {
        const char* name;
        const char* to;
    };
    // The first case changes only the name, the second also moves the file down into two folders
    // that did not exist before.
    const Case cases[] = {{"renamed", "2008/alpha, renamed.mp3"}, {"moved to another folder", "elsewhere/deeper/a.mp3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MusicService m;
        m.start();
        const int alpha = m.idOf("2008 in your music", "Alpha");
        ASSERT_TRUE(finishPlay(m, "2008 in your music", "Alpha"));
        ASSERT_EQ(m.titles("2008 in your music"), (std::vector<std::string>{"Alpha", "Bravo"}));
        m.stop();
        fs::create_directories(fs::path(m.folder.pathOf(c.to)).parent_path());
        // Renamed while the service is stopped, so no watcher can report it: the next start has to
        // recognise the song at its new path by itself.
        fs::rename(m.folder.pathOf("2008/a.mp3"), m.folder.pathOf(c.to));
        m.start();
        // The log holds the summaries of both starts, hence 2. Without this wait the checks below
        // could be answered from the old index before the folder was looked at.
        ASSERT_TRUE(eventually([&] { return m.log.countStartingWith("Indexed ") == 2; })) << "the folder looked at again";
        EXPECT_EQ(m.idOf("2008 in your music", "Alpha"), alpha);
        EXPECT_EQ(m.titles("2008 in your music"), (std::vector<std::string>{"Alpha", "Bravo"})) << "its play still counts";
        m.stop();
        m.start();
        EXPECT_EQ(m.idOf("2008 in your music", "Alpha"), alpha) << "and it is in the index under its new name";
        EXPECT_EQ(m.titles("2008 in your music"), (std::vector<std::string>{"Alpha", "Bravo"}));
    }
}

// The stand-alone service with its index on a full disk: a tmpfs of its own, filled up, in a
// mount namespace that ends with the service.
TEST(MusicIndex, AFullDiskLeavesTheMusicServedFromMemoryWithOneLine)
{
    // Tries out whether a user and mount namespace can be made at all; where the system forbids
    // it, the test is skipped instead of failing.
    if (QProcess::execute("unshare", {"-Urm", "true"}) != 0) GTEST_SKIP() << "no mount namespace for a small disk here";
    MusicService m;
    const std::string disk = m.folder.scratch() + "/small-disk";
    fs::create_directories(disk);
    const std::string db = disk + "/index.sqlite";
    // Filling the 64 KiB disk ends when cat can write no more; its complaint is thrown away and
    // the semicolon lets the script go on. The program and its arguments arrive as $0 and $@, and
    // exec puts the service in the shell's place, so that terminate() below reaches the service
    // itself.
    const QString script = QString::fromStdString("mount -t tmpfs -o size=64k tmpfs '" + disk + "' || exit 1; cat /dev/zero > '" +
                                                  disk + "/filler' 2>/dev/null; exec \"$0\" \"$@\"");
    QProcess program;
    const std::string base =
        demotest::startStandAlone(program, DEMO_SERVICE_EXECUTABLE,
                                  {"--music", QString::fromStdString(m.folder.path()), "--database", QString::fromStdString(db)},
                                  {"unshare", "-Urm", "sh", "-c", script});
    ASSERT_FALSE(base.empty()) << program.readAllStandardError().toStdString();
    const auto charts = demotest::readChartList(demotest::get(base, "/iphone/playlists/zephrola").body);
    ASSERT_TRUE(charts);
    EXPECT_EQ(charts->size(), 3);
    const APlaylistPtr newest = charts->front();
    const ASongPtr song = demotest::readPlay(demotest::get(base, demotest::pathOf(newest->playUrl().toStdString())).body);
    ASSERT_TRUE(song);
    // The audio comes from the music folder, which is not on the full disk, so it has to be served
    // as usual.
    EXPECT_EQ(demotest::get(base, demotest::pathOf(song->songURL().toStdString())).status, 200);
    const std::string finished = song->getCallbackForEvent(QStringLiteral("play_finished")).toStdString();
    // The report of a finished play is answered as a success even though the count can only be
    // held in memory.
    EXPECT_EQ(demotest::get(base, demotest::pathOf(finished) + "?app=Zephrola").status, 200);
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0);
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    // Read after the program has ended, so this covers the start, the reported play and the
    // shutdown: several occasions to fail at writing, but one line.
    EXPECT_EQ(errors.count("The music index "), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QString::fromStdString(
        "The music index " + db +
        " could not be written (the disk is full); serving your music from memory, and its play counts are not kept this "
        "time\n")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains("Indexed 6 songs in 3 albums; ")) << errors.toStdString();
}

// What the summary line and --verbose call each file that is not served, and the counts in words.
TEST(MusicIndex, TheSummaryTellsWhatKindOfFileWasSkipped)
{
    MusicService m(false);
    m.folder.add(tagged("one.mp3", "Only", "Solo", "Single", 1));
    m.folder.addFile("notes.txt", "a text\n");
    // The length of 14 is given because the bytes contain zeros; without it the string would end
    // after "MThd".
    m.folder.addFile("tune.mid", std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14));
    // Begins with the FLAC marker and goes on with junk, so it is recognised as music and then
    // found damaged, not passed over as something else.
    m.folder.addFile("broken.flac", "fLaC" + std::string(3000, '\x33'));
    // Good music on purpose: only the closed folder around it can keep it out of the index.
    m.folder.addFile("locked/hidden.mp3", musictest::toneMp3(1));
    // Opening a pipe that has no writer would block, so the service must look at the kind of file
    // before it tries to read it, whatever the name ends in.
    ASSERT_EQ(mkfifo(m.folder.pathOf("stream.mp3").c_str(), 0644), 0);
    fs::create_symlink("/dev/null", m.folder.pathOf("null.mp3"));
    // Root reads any folder: the service then runs as nobody, to whom the folder is closed.
    QStringList launcher;
    if (geteuid() == 0) {
        launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        // User 65534 must be able to create the index in the scratch folder, hence full rights
        // there; reading and entering is enough for the music folder.
        fs::permissions(m.folder.scratch(), fs::perms::all, fs::perm_options::replace);
        fs::permissions(m.folder.path(), fs::perms(0755), fs::perm_options::replace);
    }
    // Closed only after the song is inside, since an ordinary user could not add it afterwards.
    fs::permissions(m.folder.pathOf("locked"), fs::perms::none, fs::perm_options::replace);
    QProcess program;
    const std::string base = demotest::startStandAlone(
        program, DEMO_SERVICE_EXECUTABLE,
        {"--music", QString::fromStdString(m.folder.path()), "--database", QString::fromStdString(m.folder.databasePath()),
         "--verbose"},
        launcher);
    // Opened again before the check that may end the test, because an ordinary user cannot empty a
    // closed folder when the temporary files are removed.
    fs::permissions(m.folder.pathOf("locked"), fs::perms(0755), fs::perm_options::replace);
    ASSERT_FALSE(base.empty()) << program.readAllStandardError().toStdString();
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(60000));
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    const auto skipped = [&](const std::string& file, const std::string& why) {
        return "Skipped " + m.folder.pathOf(file) + ": " + why + "\n";
    };
    // The damaged file's line is matched only up to the bracket, leaving the decoder's reason
    // open. The tally is three not music (text, pipe, device), one unread format and one damaged,
    // five in all; the closed folder is counted apart from the files.
    const std::string expected[] = {
        skipped("notes.txt", "not music"),
        skipped("tune.mid", "not a format we read"),
        skipped("stream.mp3", "not music (a named pipe)"),
        skipped("null.mp3", "not music (a device)"),
        skipped("locked/", "a folder that cannot be read (Permission denied)"),
        "Skipped " + m.folder.pathOf("broken.flac") + ": damaged (",
        "Indexed 1 song in 1 album; skipped 5 files: 3 not music, 1 not a format we read, 1 damaged; could not read 1 "
        "folder (see --verbose)\n",
    };
    for (const std::string& line : expected) EXPECT_TRUE(errors.contains(QString::fromStdString(line))) << line;
    EXPECT_FALSE(errors.contains("No Error")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("hidden.mp3")) << "what the closed folder holds is not looked at";
}

} // namespace

namespace {

// Files added, removed, renamed and put in a new folder while the service runs: seen without a
// restart, and a removed file is never handed out, even before it is seen to be gone.
TEST(MusicIndex, ChangesWhileRunningAreSeenAndAGoneFileIsNeverPlayed)
{
    MusicService m;
    m.start();
    const int charlie = m.idOf("2010 in your music", "Charlie");
    ASSERT_TRUE(finishPlay(m, "2010 in your music", "Charlie"));
    // The chart is fetched before the file goes and its play address is used afterwards, as by an
    // app that still holds the old list.
    const APlaylistPtr chart2008 = m.chart("2008 in your music");
    ASSERT_TRUE(chart2008);

    fs::remove(m.folder.pathOf("2008/b.flac"));
    // Asked at once, without waiting for the watcher. Two songs were in the chart, so six answers
    // in a row give the missing Bravo several chances to turn up.
    for (int i = 0; i < 6; ++i) {
        const ASongPtr song = demotest::readPlay(demotest::get(m.base(), demotest::pathOf(chart2008->playUrl().toStdString())).body);
        ASSERT_TRUE(song);
        EXPECT_EQ(song->songName(), QStringLiteral("Alpha")) << "play answer " << i;
    }
    EXPECT_TRUE(eventually([&] { return m.titles("2008 in your music") == std::vector<std::string>{"Alpha"}; }, std::chrono::seconds(20)));

    m.folder.add(musictest::song("2012/new.mp3", Kind::Mp3, "Newcomer", "Artist N", "Fresh", 2012, 1));
    EXPECT_TRUE(eventually([&] { return m.titles("2012 in your music") == std::vector<std::string>{"Newcomer"}; },
                           std::chrono::seconds(20)));

    fs::rename(m.folder.pathOf("2010/c.ogg"), m.folder.pathOf("2010/charlie renamed.ogg"));
    // The song is fetched by its old id, so success means the id now leads to the new path. The
    // chart alone would prove nothing, as it can still list the song before the rename has been
    // noticed.
    EXPECT_TRUE(eventually([&] {
        const auto songs = m.songs("2010 in your music");
        return !songs.empty() && demotest::get(m.base(), "/media/" + std::to_string(charlie) + ".mp3").status == 200;
    }, std::chrono::seconds(20)));
    EXPECT_EQ(m.idOf("2010 in your music", "Charlie"), charlie);
    EXPECT_EQ(m.titles("2010 in your music").front(), "Charlie") << "with its play count";

    // A folder made after the service started, with a folder in it.
    fs::create_directories(m.folder.pathOf("2013/disc 1"));
    m.folder.add(musictest::song("2013/disc 1/deep.mp3", Kind::Mp3, "Deep", "Artist N", "Deeper", 2013, 1));
    EXPECT_TRUE(eventually([&] { return m.titles("2013 in your music") == std::vector<std::string>{"Deep"}; },
                           std::chrono::seconds(20)));
    // Added only after the first song has appeared. That one may have been found by the look at
    // the new folder itself; this one needs a watch on it.
    m.folder.add(musictest::song("2013/disc 1/deeper.mp3", Kind::Mp3, "Deeper still", "Artist N", "Deeper", 2013, 2));
    EXPECT_TRUE(eventually([&] { return m.titles("2013 in your music").size() == 2; }, std::chrono::seconds(20)))
        << "the new folder is watched too";
}

} // namespace

namespace {

// The watcher on its own: a change is told once for a burst, and past its bound it says once
// where watching stops.
TEST(FolderWatcher, ABurstIsOneChangeAndTheBoundIsSaidOnce)
{
    musictest::MusicFolder folder;
    for (const char* dir : {"a", "b", "c"}) fs::create_directories(folder.pathOf(dir));
    std::mutex mutex;
    std::condition_variable changed;
    // The counter and the lines are written by the watcher's callbacks and read by the test, so
    // both are touched only under the mutex.
    int changes = 0;
    std::vector<std::string> lines;
    orvane::demo::FolderWatcher watcher(
        [&] {
            std::lock_guard lock(mutex);
            ++changes;
            changed.notify_all();
        },
        [&](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        },
        2);
    ASSERT_TRUE(watcher.start());
    // The result is the number of folders newly watched: two of three with a bound of 2, then none
    // when the same list is given again. The message must not be repeated by that second call,
    // which is why the lines are compared only after it.
    EXPECT_EQ(watcher.watch({folder.pathOf("a"), folder.pathOf("b"), folder.pathOf("c")}), 2u);
    EXPECT_EQ(watcher.watch({folder.pathOf("a"), folder.pathOf("b"), folder.pathOf("c")}), 0u);
    EXPECT_EQ(watcher.watching(), 2u);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(lines, std::vector<std::string>{"Watching the music folders for changes stops at 2 folders (the most this "
                                                  "service watches); changes in the others are seen at the next start"});
    }
    for (int i = 0; i < 20; ++i) folder.addFile("a/" + std::to_string(i) + ".mp3", "x");
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return changes > 0; }));
    lock.unlock();
    // Slept without the mutex, so that a second callback could get through and be counted. Six
    // quiet periods leave ample time for one to arrive if the burst had been split.
    std::this_thread::sleep_for(orvane::demo::FolderWatcher::kQuiet * 6);
    lock.lock();
    EXPECT_EQ(changes, 1) << "twenty files written at once are one change";
    lock.unlock();
    // Dropped from the watched folders: no longer told.
    watcher.watch({folder.pathOf("b")});
    // A new list replaces the old one: "b" stays, "a" is dropped, and the count goes from 2 to 1.
    EXPECT_EQ(watcher.watching(), 1u);
    folder.addFile("a/late.mp3", "x");
    std::this_thread::sleep_for(orvane::demo::FolderWatcher::kQuiet * 6);
    lock.lock();
    // The total is still the 1 from the burst, so the late file in "a" was not reported.
    EXPECT_EQ(changes, 1);
    lock.unlock();
    // Stopped while the mutex, the condition variable and the lines that its callbacks refer to
    // still exist.
    watcher.stop();
}

} // namespace
