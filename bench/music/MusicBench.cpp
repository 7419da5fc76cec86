// The music index and the service on it, measured: indexing a generated library cold (files per
// second, tag readers on every core) and warm (nothing changed: until it serves and until the
// background pass is through), answering the chart list, a song list and a play document, and
// the resident memory of the stand-alone service with a large index.
//
//   bench_music SERVICE_BINARY [--files 10000] [--songs 100000] [--runs 5] [--dir DIR]
//   bench_music SERVICE_BINARY --beside-mpd [--files 50000] [--runs 1] [--dir DIR]
//
// The second form measures only the resident memory of the stand-alone service and of mpd (Debian's,
// with a private configuration, no audio output) on the same library of real tagged MP3 files, one
// after the other in each round: each indexes the folder from nothing, answers (the service: the
// chart list, the newest chart's songs, 20 play answers; mpd: its status and statistics) and is read
// from /proc; then each starts again on its stored index, is through its look at the folder, answers
// and is read again. Both are stopped by their PID.
//
// Everything lives in DIR (default: a new temporary directory, removed at the end); the
// service is started by this program and stopped by its PID.
#include "DemoService.h"
#include "catalogue/Mp3Encoder.h"
#include "music/MusicDatabase.h"
#include "music/MusicLibrary.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace orvane::demo;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Figure {
    std::vector<double> values;
    std::string text(int decimals = 0) const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        char buf[128];
        std::snprintf(buf, sizeof buf, "%.*f (%.*f–%.*f)", decimals, median, decimals, v.front(), decimals, v.back());
        return buf;
    }
};

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string syncsafe(uint32_t v)
{
    return {char((v >> 21) & 0x7f), char((v >> 14) & 0x7f), char((v >> 7) & 0x7f), char(v & 0x7f)};
}
std::string textFrame(const char* id, const std::string& text)
{
    return std::string(id) + be32(uint32_t(text.size() + 1)) + std::string(2, '\0') + std::string(1, '\0') + text;
}

// A library as a tag editor leaves one: 100 albums a thousand songs, ID3v2.3 tags, one short MP3
// body shared by all (the tags are what the index reads).
void makeLibrary(const std::string& dir, int files)
{
    if (fs::exists(dir + "/.complete")) return;
    std::vector<int16_t> pcm(size_t(Mp3Encoder::kSampleRate) * 2 * 4); // 4 s of quiet noise
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t((i * 7919) % 2001 - 1000);
    const std::string body = Mp3Encoder::encodeAll(pcm);
    for (int i = 0; i < files; ++i) {
        const int album = i / 10;
        const std::string folder = dir + "/artist" + std::to_string(album / 10) + "/album" + std::to_string(album);
        fs::create_directories(folder);
        const std::string frames = textFrame("TIT2", "Song number " + std::to_string(i)) +
                                   textFrame("TPE1", "Artist " + std::to_string(album / 10)) +
                                   textFrame("TALB", "Album " + std::to_string(album)) +
                                   textFrame("TYER", std::to_string(1970 + album % 50)) +
                                   textFrame("TRCK", std::to_string(i % 10 + 1));
        std::ofstream(folder + "/" + std::to_string(i % 10 + 1) + ".mp3", std::ios::binary)
            << std::string("ID3\x03\x00\x00", 6) << syncsafe(uint32_t(frames.size())) << frames << body;
    }
    std::ofstream(dir + "/.complete") << "done\n";
}

MusicLibrarySettings settingsFor(const std::string& library, const std::string& db)
{
    MusicLibrarySettings settings;
    settings.folders = {library};
    settings.database = db;
    settings.progress = false;
    settings.log = [](const std::string&) {};
    return settings;
}

// Milliseconds per answer of `path`, the median of `count` answers one after another.
double answerMs(httplib::Client& client, const std::string& path, int count)
{
    Figure f;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const auto res = client.Get(path);
        if (!res || res->status != 200) {
            std::cerr << "bench_music: " << path << " failed\n";
            std::exit(1);
        }
        f.values.push_back(secondsSince(start) * 1000);
    }
    std::sort(f.values.begin(), f.values.end());
    return f.values[f.values.size() / 2];
}

std::string between(const std::string& text, const std::string& open, const std::string& close)
{
    const size_t a = text.find(open);
    if (a == std::string::npos) return {};
    const size_t b = text.find(close, a + open.size());
    return text.substr(a + open.size(), b - a - open.size());
}

long long statusKb(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field) + 1));
    return -1;
}

// An index of `songs` songs whose files exist and have not changed: empty files, one per song,
// written into the database as the index would have them.
void makeLargeIndex(const std::string& dir, const std::string& db, int songs)
{
    if (fs::exists(dir + "/.complete")) return;
    MusicDatabase database;
    if (!database.open(db, [](const std::string& line) { std::cerr << "bench_music: " << line << "\n"; })) std::exit(1);
    std::vector<IndexedSong> batch;
    for (int i = 0; i < songs; ++i) {
        const std::string folder = dir + "/a" + std::to_string(i / 1000) + "/b" + std::to_string(i / 10);
        fs::create_directories(folder);
        const std::string path = folder + "/" + std::to_string(i % 10) + ".mp3";
        std::ofstream(path, std::ios::binary).flush();
        struct stat st {};
        stat(path.c_str(), &st);
        IndexedSong song;
        song.path = path;
        song.stamp = {st.st_size, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
        song.tags.title = "A song title of ordinary length " + std::to_string(i);
        song.tags.artist = "An Artist Name " + std::to_string(i / 100);
        song.tags.album = "An Album Title " + std::to_string(i / 10);
        song.tags.year = 1960 + (i / 10) % 60;
        song.tags.track = i % 10 + 1;
        song.tags.seconds = 200;
        batch.push_back(std::move(song));
        if (batch.size() == 5000 || i + 1 == songs) {
            std::vector<IndexedSong*> write;
            for (auto& s : batch) write.push_back(&s);
            std::string why;
            if (!database.apply({}, write, {}, {}, why)) {
                std::cerr << "bench_music: " << why << "\n";
                std::exit(1);
            }
            batch.clear();
        }
    }
    std::ofstream(dir + "/.complete") << "done\n";
}

struct Rss {
    double afterAnswersMb = 0, peakMb = 0, readySeconds = 0;
};

Rss serviceMemory(const std::string& binary, const std::string& dir, const std::string& db)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) std::exit(1);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        execl(binary.c_str(), binary.c_str(), "--music", dir.c_str(), "--database", db.c_str(), "--port", "0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    // The port comes on standard output, the summary of the background pass on standard error.
    std::string stdoutText, stderrText;
    char buf[4096];
    while (stdoutText.find('\n') == std::string::npos) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        stdoutText.append(buf, size_t(n));
    }
    while (stderrText.find("Indexed ") == std::string::npos) {
        const ssize_t n = read(err[0], buf, sizeof buf);
        if (n <= 0) break;
        stderrText.append(buf, size_t(n));
    }
    Rss rss;
    rss.readySeconds = secondsSince(start);
    const std::string port = between(stdoutText, "127.0.0.1:", "\n");
    httplib::Client client("127.0.0.1", std::stoi(port));
    const auto list = client.Get("/iphone/playlists/zephrola");
    const std::string playUrl = list ? between(list->body, "<play_url>", "</play_url>") : std::string();
    for (int i = 0; i < 20 && !playUrl.empty(); ++i) client.Get(playUrl.substr(playUrl.find("/iphone")));
    rss.afterAnswersMb = double(statusKb(pid, "VmRSS:")) / 1024;
    rss.peakMb = double(statusKb(pid, "VmHWM:")) / 1024;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    close(err[0]);
    return rss;
}

// A port nobody listens on now, for mpd.
int freePort()
{
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &length);
    const int port = ntohs(addr.sin_port);
    ::close(sock);
    return port;
}

// One command to mpd on a new connection; its answer up to the final "OK" (or an "ACK").
std::string mpdCommand(int port, const std::string& command)
{
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(sock);
        return {};
    }
    std::string all;
    char buf[4096];
    auto readUntil = [&](auto done) {
        while (!done()) {
            const ssize_t n = ::read(sock, buf, sizeof buf);
            if (n <= 0) break;
            all.append(buf, size_t(n));
        }
    };
    readUntil([&] { return all.find('\n') != std::string::npos; }); // "OK MPD 0.23.x"
    all.clear();
    const std::string line = command + "\n";
    [[maybe_unused]] const ssize_t sent = ::write(sock, line.data(), line.size());
    readUntil([&] { return all.ends_with("OK\n") || all.find("ACK ") != std::string::npos; });
    ::close(sock);
    return all;
}

struct MpdMemory {
    double mb = 0, seconds = 0;
    long long songs = 0;
};

MpdMemory mpdMemory(const std::string& dir, const std::string& library, bool update)
{
    const std::string home = dir + "/mpd";
    fs::create_directories(home);
    const int port = freePort();
    std::ofstream(home + "/mpd.conf", std::ios::trunc)
        << "music_directory \"" << library << "\"\n"
        << "db_file \"" << home << "/database\"\n"
        << "log_file \"" << home << "/log\"\n"
        << "bind_to_address \"127.0.0.1\"\nport \"" << port << "\"\n"
        << "auto_update \"no\"\nzeroconf_enabled \"no\"\n"
        << "audio_output {\n  type \"null\"\n  name \"none\"\n}\n";
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("mpd", "mpd", "--no-daemon", (home + "/mpd.conf").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    MpdMemory memory;
    while (mpdCommand(port, "ping").empty()) {
        if (secondsSince(start) > 60) {
            std::cerr << "bench_music: mpd did not start (see " << home << "/log)\n";
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (update) mpdCommand(port, "update");
    while (mpdCommand(port, "status").find("updating_db:") != std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    memory.seconds = secondsSince(start);
    const std::string stats = mpdCommand(port, "stats");
    memory.songs = std::atoll(between(stats, "songs: ", "\n").c_str());
    memory.mb = double(statusKb(pid, "VmRSS:")) / 1024;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return memory;
}

int besideMpd(const std::string& service, const std::string& dir, int files, int runs)
{
    const std::string library = dir + "/library", db = dir + "/index.sqlite";
    makeLibrary(library, files);
    std::cout << "library: " << files << " MP3 files with ID3v2.3 tags in " << files / 10 << " albums\n";
    Figure oursFirst, mpdFirst, oursLater, mpdLater, ratioFirst, ratioLater;
    for (int r = 0; r < runs; ++r) {
        fs::remove(db);
        fs::remove_all(dir + "/mpd");
        const Rss first = serviceMemory(service, library, db);
        const MpdMemory theirsFirst = mpdMemory(dir, library, true);
        const Rss later = serviceMemory(service, library, db);
        const MpdMemory theirsLater = mpdMemory(dir, library, false);
        if (theirsFirst.songs != files) std::cerr << "bench_music: mpd found " << theirsFirst.songs << " songs\n";
        oursFirst.values.push_back(first.afterAnswersMb);
        mpdFirst.values.push_back(theirsFirst.mb);
        oursLater.values.push_back(later.afterAnswersMb);
        mpdLater.values.push_back(theirsLater.mb);
        ratioFirst.values.push_back(first.afterAnswersMb / theirsFirst.mb);
        ratioLater.values.push_back(later.afterAnswersMb / theirsLater.mb);
        std::cout << "round " << r + 1 << ": first start " << first.afterAnswersMb << " MB (peak " << first.peakMb
                  << ") against mpd " << theirsFirst.mb << " MB; later start " << later.afterAnswersMb << " MB (peak "
                  << later.peakMb << ") against mpd " << theirsLater.mb << " MB\n";
    }
    std::cout << "resident MB with " << files << " songs, first start: ours " << oursFirst.text(1) << ", mpd "
              << mpdFirst.text(1) << ", ratio " << ratioFirst.text(2) << "\n";
    std::cout << "resident MB with " << files << " songs, later start: ours " << oursLater.text(1) << ", mpd "
              << mpdLater.text(1) << ", ratio " << ratioLater.text(2) << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: bench_music SERVICE_BINARY [--files N] [--songs N] [--runs N] [--dir DIR]\n";
        return 2;
    }
    const std::string service = argv[1];
    int files = -1, songs = 100000, runs = -1;
    std::string dir;
    bool mpd = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--beside-mpd") {
            mpd = true;
            continue;
        }
        if (i + 1 >= argc) break;
        const std::string value = argv[++i];
        if (arg == "--files") files = std::stoi(value);
        else if (arg == "--songs") songs = std::stoi(value);
        else if (arg == "--runs") runs = std::stoi(value);
        else if (arg == "--dir") dir = value;
    }
    if (files < 0) files = mpd ? 50000 : 10000;
    if (runs < 0) runs = mpd ? 1 : 5;
    const bool ownDir = dir.empty();
    if (ownDir) {
        std::string pattern = (fs::temp_directory_path() / "bench-music-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return 1;
        dir = pattern;
    }
    if (mpd) {
        const int status = besideMpd(service, dir, files, runs);
        if (ownDir) fs::remove_all(dir);
        return status;
    }
    const std::string library = dir + "/library", db = dir + "/index.sqlite";
    makeLibrary(library, files);
    std::cout << "library: " << files << " MP3 files with ID3v2.3 tags in " << files / 10 << " albums, "
              << std::thread::hardware_concurrency() << " cores\n";

    Figure cold, warmServing, warmReady;
    for (int r = 0; r < runs; ++r) {
        fs::remove(db);
        const auto start = Clock::now();
        MusicLibrary index(settingsFor(library, db));
        std::string error;
        if (!index.open(error)) {
            std::cerr << error << "\n";
            return 1;
        }
        cold.values.push_back(files / secondsSince(start));
        index.stop();
    }
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        MusicLibrary index(settingsFor(library, db));
        std::string error;
        index.open(error);
        warmServing.values.push_back(secondsSince(start) * 1000);
        index.waitForPasses(1, std::chrono::minutes(5));
        warmReady.values.push_back(secondsSince(start) * 1000);
        index.stop();
    }
    std::cout << "cold index, files/s: " << cold.text() << "\n";
    std::cout << "warm start, ms until it serves: " << warmServing.text(1) << "\n";
    std::cout << "warm start, ms until the background pass is through: " << warmReady.text(1) << "\n";

    Figure chartList, songList, play;
    for (int r = 0; r < runs; ++r) {
        Options options;
        options.musicFolders = {library};
        options.musicDatabase = db;
        options.indexProgress = false;
        options.log = [](const std::string&) {};
        auto demo = DemoService::start(options);
        httplib::Client client("127.0.0.1", demo->port());
        const auto list = client.Get("/iphone/playlists/zephrola");
        const std::string songsUrl = between(list->body, "<songs_url>", "</songs_url>");
        const std::string playUrl = between(list->body, "<play_url>", "</play_url>");
        chartList.values.push_back(answerMs(client, "/iphone/playlists/zephrola", 200));
        songList.values.push_back(answerMs(client, songsUrl.substr(songsUrl.find("/iphone")), 200));
        play.values.push_back(answerMs(client, playUrl.substr(playUrl.find("/iphone")), 200));
    }
    std::cout << "answers, ms (median of 200 each run): chart list " << chartList.text(2) << ", song list "
              << songList.text(2) << ", play document " << play.text(2) << "\n";

    const std::string large = dir + "/large", largeDb = dir + "/large.sqlite";
    makeLargeIndex(large, largeDb, songs);
    Figure afterAnswers, peak, ready;
    for (int r = 0; r < runs; ++r) {
        const Rss rss = serviceMemory(service, large, largeDb);
        afterAnswers.values.push_back(rss.afterAnswersMb);
        peak.values.push_back(rss.peakMb);
        ready.values.push_back(rss.readySeconds);
    }
    // Read after the answers: the summary line that says the pass is through comes just before the
    // pass hands its freed memory back.
    std::cout << "service with " << songs << " indexed songs: RSS MB after the pass and 20 play answers "
              << afterAnswers.text(1) << ", peak " << peak.text(1)
              << "; seconds until the pass is through " << ready.text(2) << "\n";
    if (ownDir) fs::remove_all(dir);
    return 0;
}
