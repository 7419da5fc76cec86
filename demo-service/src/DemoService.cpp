// The server: cpp-httplib with workers of its own behind the request limits of GuardedServer,
// routes matched on ids only (no part of a request reaches the file system), songs streamed from the
// cache, or from their maker while they are made, through a content provider.
#include "DemoService.h"

#include "catalogue/AlbumArtPainter.h"
#include "catalogue/Catalogue.h"
#include "catalogue/ShuffleDeck.h"
#include "catalogue/SongCache.h"
#include "http/DefaultImage.h"
#include "http/GuardedServer.h"
#include "http/ReportBook.h"
#include "http/ServiceDocuments.h"
#include "http/SilentPort.h"
#include "http/TextEscaping.h"
#include "music/CoverArt.h"
#include "music/Mp3Length.h"
#include "music/MusicLibrary.h"
#include "music/MusicTranscoder.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::demo {

namespace {

constexpr size_t kServerThreads = 24;      // a few players, each with a stream, reports and a stall
constexpr size_t kMaxPayload = 16 * 1024;  // the player sends GETs only
constexpr size_t kStreamChunk = 16 * 1024;
// Within the player's silence limit for an answer (60 s), so that a wait on a very slow disk ends
// in an answer the player retries rather than a broken transfer.
constexpr auto kFirstSongsWait = std::chrono::seconds(45);

// Counts a fault down; true when this answer is to be spoilt.
bool take(int& counter)
{
    if (counter == 0) return false;
    if (counter > 0) --counter;
    return true;
}

// Ids are at most nine digits, so every one fits an int; anything else is not an id of ours.
constexpr size_t kMaxIdDigits = 9;

std::optional<int> idFrom(const std::string& text)
{
    if (text.empty() || text.size() > kMaxIdDigits) return std::nullopt;
    int id = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + (c - '0');
    }
    return id;
}

void badRequest(httplib::Response& res, const std::string& what)
{
    res.status = 400;
    res.set_content("Not a valid " + what + ".\n", "text/plain");
}

std::string nowUtc()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms));
    return text;
}

std::string queryOf(const std::string& target)
{
    const size_t q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

bool isWildcard(const std::string& bind) { return bind == "0.0.0.0" || bind == "::" || bind.empty(); }

// Scaled covers kept for the next answer: the player asks for each song's cover once a play, and
// the songs of one album share theirs.
constexpr size_t kCoversKept = 64;

// The player begins a song once more than 57,344 bytes of it are in, and takes a whole answer no
// larger than that for an error: a song shorter than about 3.6 s at 128 kbit/s would never play.
// Such a song goes out behind an ID3v2 tag with its title and padding (which every MP3 decoder
// skips) up to 64 KiB in all, so it plays whole, with nothing added to what is heard.
constexpr long long kPlayerStartBytes = 57344;
constexpr long long kShortSongAnswerBytes = 64 * 1024;

std::string syncsafe(long long v)
{
    return {char((v >> 21) & 0x7f), char((v >> 14) & 0x7f), char((v >> 7) & 0x7f), char(v & 0x7f)};
}

// Empty for a song large enough as it is.
std::string tagBeforeShortSong(long long audioBytes, const std::string& title)
{
    if (audioBytes > kPlayerStartBytes) return {};
    const std::string frame = "TIT2" + syncsafe(static_cast<long long>(title.size()) + 1) + std::string(2, '\0') + "\x03" + title;
    const long long body = kShortSongAnswerBytes - audioBytes - 10;
    return std::string("ID3\x04\x00\x00", 6) + syncsafe(body) + frame + std::string(size_t(body) - frame.size(), '\0');
}

using PieceReader = std::function<bool(size_t offset, size_t length, std::string& piece)>;

PieceReader behind(std::string tag, PieceReader read)
{
    if (tag.empty()) return read;
    auto front = std::make_shared<const std::string>(std::move(tag));
    return [front, read = std::move(read)](size_t offset, size_t n, std::string& piece) {
        if (offset >= front->size()) return read(offset - front->size(), n, piece);
        piece.assign(*front, offset, std::min(n, front->size() - offset));
        return true;
    };
}

// One number for a file's version, for the caches of songs and covers made from it.
long long versionOf(const FileStamp& stamp) { return stamp.mtimeNs ^ (stamp.size << 20); }

const char* kXml = "text/xml; charset=utf-8";
const char* kHtml = "text/html; charset=utf-8";

} // namespace

struct DemoService::Impl {
    Options options;
    Catalogue synthesized = Catalogue::generate();
    std::unique_ptr<SongCache> cache;           // the made-up catalogue's songs
    std::unique_ptr<MusicLibrary> library;      // or a music folder's
    MusicTranscoder transcoder;
    ReportBook reportBook;
    GuardedServer server{kServerThreads};
    std::thread listener;
    int port = 0;
    std::string base;

    mutable std::mutex mutex; // guards faults, catalogue, decks, playAnswers, stopping, silentPort
    Faults faults;
    std::shared_ptr<const Catalogue> catalogueNow; // replaced as a music folder's index changes
    SilentPort silentPort; // opened when a song is first sent on to it
    std::map<int, ShuffleDeck> decks;
    std::mt19937 deckSeeds;
    long long playAnswers = 0;
    std::atomic<long long> requestsReceived{0};
    bool stopping = false;
    std::condition_variable stopped;
    std::condition_variable catalogueChanged; // with `mutex`

    std::mutex artMutex;
    std::map<int, std::shared_ptr<const std::string>> art;
    std::thread artAhead; // paints the first song's art (makeFirstSongAhead); joined by stop()
    // By song, with the version of the file it came from: an edited file brings its new cover.
    std::map<int, std::pair<long long, std::shared_ptr<const CoverPicture>>> covers;
    std::deque<int> coverUse;

    std::shared_ptr<const Catalogue> current() const
    {
        std::lock_guard lock(mutex);
        return catalogueNow;
    }
    // A new catalogue of the music folder; decks of charts whose songs stay the same are kept, so
    // a round goes on where it was when only the ranking changed. With the lock held.
    void takeCatalogue(std::shared_ptr<const Catalogue> catalogue);

    bool setUp(std::string& error);
    void routes();
    void stop();

    // Sleeps until `until` unless the service stops first; false when it stops.
    bool sleepUntil(std::chrono::steady_clock::time_point until)
    {
        std::unique_lock lock(mutex);
        return !stopped.wait_until(lock, until, [&] { return stopping; });
    }

    // Holds back this answer when a stall is aimed at its endpoint.
    void stallIfAsked(Endpoint endpoint)
    {
        double seconds = 0;
        {
            std::lock_guard lock(mutex);
            if (faults.stallEndpoint != endpoint || !take(faults.stalledAnswers)) return;
            seconds = faults.stallSeconds;
        }
        sleepUntil(std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6)));
    }

    // Sends this song answer on to the silent port when the fault asks for it.
    bool redirectToSilenceIfAsked(const httplib::Request& req, httplib::Response& res)
    {
        int port = 0;
        {
            std::lock_guard lock(mutex);
            if (!take(faults.songsRedirectedToSilence)) return false;
            std::string error;
            if (!silentPort.open(options.bind, error)) {
                res.status = 503;
                res.set_content(error + "\n", "text/plain");
                return true;
            }
            port = silentPort.port();
        }
        res.set_redirect(withPort(baseFor(req), port) + req.path, 302);
        return true;
    }

    // Answers a document, broken off when a fault asks for it.
    void document(httplib::Response& res, std::string xml, int Faults::*broken)
    {
        {
            std::lock_guard lock(mutex);
            if (take(faults.*broken)) xml = ServiceDocuments::brokenOff(xml);
        }
        res.set_content(xml, kXml);
    }

    // Documents name this server the way the client reached it when it listens on every address.
    std::string baseFor(const httplib::Request& req) const
    {
        if (!isWildcard(options.bind)) return base;
        static const std::regex kHost(R"([A-Za-z0-9.\-]+(:[0-9]{1,5})?|\[[0-9A-Fa-f:.]+\](:[0-9]{1,5})?)");
        const std::string host = req.get_header_value("Host");
        return std::regex_match(host, kHost) ? "http://" + host : base;
    }

    // While a music folder's first pass has not indexed a song yet, the chart list waits for the
    // first one (or the end of the pass) rather than answer that there is no chart: the player
    // takes an empty list for a failed service.
    void waitForFirstSongs()
    {
        if (!library || !library->firstPassRunning()) return;
        std::unique_lock lock(mutex);
        catalogueChanged.wait_until(lock, std::chrono::steady_clock::now() + kFirstSongsWait, [&] {
            return stopping || !catalogueNow->charts().empty() || !library->firstPassRunning();
        });
    }

    void answerPlay(const httplib::Request& req, httplib::Response& res);
    void startFirstSongAhead();
    void answerSong(const httplib::Request& req, httplib::Response& res);
    void answerMusicSong(const CatalogueSong& song, httplib::Response& res);
    void answerArt(const httplib::Request& req, httplib::Response& res);
    void answerCover(const httplib::Request& req, httplib::Response& res);
    // A body of `size` bytes read piece by piece, paced and cut as the faults say.
    void stream(httplib::Response& res, long long size,
                std::function<bool(size_t offset, size_t length, std::string& piece)> read);
    void record(const httplib::Request& req, Report report);
};

void DemoService::Impl::takeCatalogue(std::shared_ptr<const Catalogue> catalogue)
{
    std::map<int, ShuffleDeck> kept;
    for (const auto& chart : catalogue->charts()) {
        std::vector<int> ids;
        for (const auto& song : chart.songs) ids.push_back(song.id);
        auto sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        const auto old = decks.find(chart.id);
        if (old != decks.end()) {
            auto had = old->second.songs();
            std::sort(had.begin(), had.end());
            if (had == sorted) {
                kept.emplace(chart.id, std::move(old->second));
                continue;
            }
            // A chart that only grew (a first pass still reading) keeps its round going.
            if (std::includes(sorted.begin(), sorted.end(), had.begin(), had.end())) {
                std::vector<int> added;
                std::set_difference(sorted.begin(), sorted.end(), had.begin(), had.end(), std::back_inserter(added));
                old->second.addSongs(added);
                kept.emplace(chart.id, std::move(old->second));
                continue;
            }
        }
        kept.emplace(chart.id, ShuffleDeck(ids, deckSeeds()));
    }
    decks = std::move(kept);
    catalogueNow = std::move(catalogue);
    catalogueChanged.notify_all();
}

bool DemoService::Impl::setUp(std::string& error)
{
    faults = options.faults;
    if (!reportBook.open(options.reportLog, error)) return false;
    deckSeeds.seed(options.shuffleSeed ? *options.shuffleSeed : std::random_device{}());
    if (!options.musicFolders.empty()) {
        MusicLibrarySettings settings;
        settings.folders = options.musicFolders;
        settings.database = options.musicDatabase;
        settings.years = options.years;
        settings.verbose = options.verbose;
        settings.progress = options.indexProgress;
        settings.threads = options.indexThreads;
        settings.firstPassInBackground = options.indexInBackground;
        settings.afterFirstPassBatch = options.afterFirstIndexBatch;
        settings.log = options.log;
        settings.abandon = options.abandon;
        library = std::make_unique<MusicLibrary>(std::move(settings));
        library->setCatalogueObserver([this] {
            // The library's newest, taken under our lock, so two changes at once cannot leave
            // the older one in place.
            std::lock_guard lock(mutex);
            takeCatalogue(library->catalogue());
        });
        if (!library->open(error)) return false;
        std::lock_guard lock(mutex);
        takeCatalogue(library->catalogue());
    } else {
        const std::string dir = options.cacheDir.empty() ? defaultCacheDirectory() : options.cacheDir;
        cache = std::make_unique<SongCache>(synthesized, dir, options.shortSongs);
        if (!cache->open(error)) return false;
        // Not owned: the made-up catalogue lives as long as the service.
        catalogueNow = std::shared_ptr<const Catalogue>(std::shared_ptr<void>(), &synthesized);
        for (const auto& chart : synthesized.charts()) {
            std::vector<int> ids;
            for (const auto& song : chart.songs) ids.push_back(song.id);
            decks.emplace(chart.id, ShuffleDeck(ids, deckSeeds()));
        }
        cache->startWorkers(std::clamp(options.generatorThreads, 0, 16), options.lowPriorityMaking);
        if (options.backgroundGeneration) {
            // The player starts with the newest chart: its songs first, in the order they will play.
            std::vector<const CatalogueChart*> charts;
            for (const auto& chart : synthesized.charts()) charts.push_back(&chart);
            std::sort(charts.begin(), charts.end(), [](auto* a, auto* b) { return a->year > b->year; });
            for (const CatalogueChart* chart : charts) cache->queueInBackground(decks.at(chart->id).upcoming());
        }
        if (options.makeFirstSongAhead) startFirstSongAhead();
    }

    server.set_payload_max_length(kMaxPayload);
    server.set_read_timeout(GuardedServer::kRequestDeadline);
    server.set_write_timeout(30, 0);
    server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        ++requestsReceived;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    routes();
    // A fault in a route must not tell the client about our insides.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("The service could not answer this request.\n", "text/plain");
    });

    if (options.port == 0) {
        port = server.bind_to_any_port(options.bind);
        if (port <= 0) port = 0;
    } else if (server.bind_to_port(options.bind, options.port)) {
        port = options.port;
    }
    if (port == 0) {
        error = "cannot listen on " + options.bind + ":" + std::to_string(options.port);
        return false;
    }
    std::string host = isWildcard(options.bind) ? (options.bind == "::" ? "::1" : "127.0.0.1") : options.bind;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    base = "http://" + host + ":" + std::to_string(port);
    listener = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void DemoService::Impl::routes()
{
    server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
        res.set_content(ServiceDocuments::rootPage(baseFor(req), *current()), kHtml);
    });
    server.Get("/iphone/playlists/zephrola", [this](const httplib::Request& req, httplib::Response& res) {
        stallIfAsked(Endpoint::ChartList);
        waitForFirstSongs();
        bool withCharts = true;
        {
            std::lock_guard lock(mutex);
            withCharts = !take(faults.emptyChartList);
        }
        document(res, ServiceDocuments::chartList(baseFor(req), *current(), withCharts), &Faults::brokenChartList);
    });
    server.Get(R"(/iphone/songs/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        const auto id = idFrom(req.matches[1]);
        if (!id) return badRequest(res, "chart id");
        const auto catalogue = current();
        const CatalogueChart* chart = catalogue->chart(*id);
        if (!chart) {
            res.status = 404;
            return;
        }
        stallIfAsked(Endpoint::SongList);
        document(res, ServiceDocuments::songList(baseFor(req), *chart), &Faults::brokenSongList);
    });
    server.Get(R"(/iphone/play/([^/]+))",
               [this](const httplib::Request& req, httplib::Response& res) { answerPlay(req, res); });
    server.Get("/iphone/appinfo", [this](const httplib::Request& req, httplib::Response& res) {
        stallIfAsked(Endpoint::Settings);
        const bool known = req.get_param_value("appname") == "Zephrola";
        document(res, ServiceDocuments::settings(baseFor(req), known), &Faults::brokenSettings);
    });
    server.Get("/iphone/notify", [this](const httplib::Request& req, httplib::Response& res) {
        Report report;
        report.kind = "notify";
        record(req, std::move(report));
        res.set_content("OK\n", "text/plain");
    });
    server.Get("/iphone/feedback", [this](const httplib::Request& req, httplib::Response& res) {
        Report report;
        report.kind = "feedback";
        report.name = "song_feedback";
        const auto songId = idFrom(req.get_param_value("song_id"));
        if (!songId) return badRequest(res, "song id");
        report.songId = *songId;
        record(req, std::move(report));
        res.set_content("OK\n", "text/plain");
    });
    server.Get(R"(/iphone/event/(play_started|play_thirty|play_finished)/([^/]+)/([^/]+)/(\d{1,15}))",
               [this](const httplib::Request& req, httplib::Response& res) {
                   const auto chartId = idFrom(req.matches[2]), songId = idFrom(req.matches[3]);
                   if (!chartId || !songId) return badRequest(res, "chart or song id");
                   Report report;
                   report.kind = "event";
                   report.name = req.matches[1];
                   report.chartId = *chartId;
                   report.songId = *songId;
                   report.play = std::stoll(req.matches[4]);
                   // A music folder's charts are ranked by how often their songs were heard to the end.
                   if (library && report.name == "play_finished") library->countPlayFinished(report.songId);
                   record(req, std::move(report));
                   res.set_content("OK\n", "text/plain");
               });
    server.Get(R"(/media/([^/]+)\.mp3)",
               [this](const httplib::Request& req, httplib::Response& res) { answerSong(req, res); });
    server.Get(R"(/art/([^/]+)\.png)",
               [this](const httplib::Request& req, httplib::Response& res) { answerArt(req, res); });
    server.Get(R"(/cover/([^/]+))",
               [this](const httplib::Request& req, httplib::Response& res) { answerCover(req, res); });
    server.Get("/images/default_image.gif", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(DefaultImage::gif(), "image/gif");
    });
    server.Get(R"(/charts/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        const auto id = idFrom(req.matches[1]);
        if (!id) return badRequest(res, "chart id");
        const auto catalogue = current();
        const CatalogueChart* chart = catalogue->chart(*id);
        if (!chart) {
            res.status = 404;
            return;
        }
        res.set_content(ServiceDocuments::chartPage(baseFor(req), *chart), kHtml);
    });
    server.Get(R"(/(store/)?song/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        const auto id = idFrom(req.matches[2]);
        if (!id) return badRequest(res, "song id");
        const auto catalogue = current();
        const CatalogueSong* song = catalogue->song(*id);
        if (!song) {
            res.status = 404;
            return;
        }
        res.set_content(ServiceDocuments::songPage(baseFor(req), *song, req.matches[1].length() > 0), kHtml);
    });
    server.Get("/reports", [this](const httplib::Request& req, httplib::Response& res) {
        size_t page = 1;
        if (req.has_param("page")) {
            const auto number = idFrom(req.get_param_value("page"));
            if (!number) return badRequest(res, "page number");
            page = size_t(*number);
        }
        res.set_content(reportBook.html(page), kHtml);
    });
}

void DemoService::Impl::answerPlay(const httplib::Request& req, httplib::Response& res)
{
    const auto id = idFrom(req.matches[1]);
    if (!id) return badRequest(res, "chart id");
    if (!current()->chart(*id)) {
        res.status = 404;
        return;
    }
    stallIfAsked(Endpoint::Play);
    PlayAnswer answer;
    int comingNext = 0;
    std::shared_ptr<const Catalogue> catalogue;
    // A music folder's file that went since it was indexed is never handed out: the next song
    // is taken, and the gone one forgotten. The look is bounded, for a folder gone all at once.
    constexpr int kFilesLookedAt = 64;
    for (int looked = 0;; ++looked) {
        {
            std::lock_guard lock(mutex);
            // The catalogue and its decks change together, under this lock.
            catalogue = catalogueNow;
            const auto deck = decks.find(*id);
            if (deck == decks.end() || deck->second.songs().empty()) {
                res.status = 404;
                return;
            }
            if (looked == 0) answer.withSongUrl = !take(faults.missingSongUrl);
            // An answer without a song URL cannot be played, so it does not use up its song.
            const int songId = answer.withSongUrl ? deck->second.next() : deck->second.peek();
            comingNext = deck->second.peek();
            answer.song = catalogue->song(songId);
        }
        if (!library || !answer.song || library->stillThere(answer.song->id)) break;
        if (looked + 1 == kFilesLookedAt) {
            res.status = 404;
            return;
        }
    }
    {
        std::lock_guard lock(mutex);
        answer.play = ++playAnswers;
    }
    if (!answer.song) {
        res.status = 404;
        return;
    }
    answer.seconds = options.shortSongs ? answer.song->shortSeconds : answer.song->fullSeconds;
    if (library) {
        // A song that must be encoded starts now: the player asks for it next.
        if (answer.withSongUrl) {
            const auto song = library->song(answer.song->id);
            if (song && song->format != MusicFormat::Mp3)
                transcoder.body(song->id, song->path, versionOf(song->stamp));
        }
    } else {
        // The player asks for this song next, so its making starts now; the one after it is made
        // while this one plays.
        if (answer.withSongUrl) cache->startMaking(answer.song->id);
        if (options.makeNextAhead || options.backgroundGeneration) cache->prefetch(comingNext);
    }
    document(res, ServiceDocuments::play(baseFor(req), answer), &Faults::brokenPlay);
}

void DemoService::Impl::stream(httplib::Response& res, long long size,
                               std::function<bool(size_t offset, size_t length, std::string& piece)> read)
{
    long long cutAt = -1;
    {
        std::lock_guard lock(mutex);
        if (take(faults.cutSongs)) cutAt = std::max(0LL, faults.cutSongAfterBytes);
    }
    const long long rate = options.rate;
    const auto started = std::chrono::steady_clock::now();
    auto piece = std::make_shared<std::string>();
    res.set_content_provider(
        size_t(size), "audio/mpeg",
        [this, read = std::move(read), piece, cutAt, rate, started](size_t offset, size_t length, httplib::DataSink& sink) {
            if (cutAt >= 0 && offset >= size_t(cutAt)) return false; // closes the connection mid-body
            size_t n = std::min(length, kStreamChunk);
            if (cutAt >= 0) n = std::min(n, size_t(cutAt) - offset);
            if (rate > 0) {
                // Small pieces on a schedule: byte `offset` is due offset/rate seconds after the start.
                n = std::min(n, size_t(std::max(1LL, rate / 20)));
                const auto due = started + std::chrono::microseconds(static_cast<long long>(double(offset) * 1e6 / double(rate)));
                if (!sleepUntil(due)) return false;
            }
            return read(offset, n, *piece) && !piece->empty() && sink.write(piece->data(), piece->size());
        });
}

void DemoService::Impl::answerSong(const httplib::Request& req, httplib::Response& res)
{
    const auto id = idFrom(req.matches[1]);
    if (!id) return badRequest(res, "song id");
    const auto catalogue = current();
    const CatalogueSong* song = catalogue->song(*id);
    if (!song) {
        res.status = 404;
        return;
    }
    if (redirectToSilenceIfAsked(req, res)) return;
    stallIfAsked(Endpoint::Song);
    std::optional<std::string> replaced;
    {
        std::lock_guard lock(mutex);
        if (!faults.songBodies.empty()) {
            replaced = std::move(faults.songBodies.front());
            faults.songBodies.erase(faults.songBodies.begin());
        }
    }
    if (replaced) {
        auto bytes = std::make_shared<const std::string>(std::move(*replaced));
        stream(res, static_cast<long long>(bytes->size()), [bytes](size_t offset, size_t n, std::string& piece) {
            piece.assign(bytes->data() + offset, n);
            return true;
        });
        return;
    }
    if (library) return answerMusicSong(*song, res);
    SongBody body = cache->body(song->id);
    if (!body) {
        res.status = 503;
        res.set_content("The song could not be made.\n", "text/plain");
        return;
    }
    // A song still being made goes out as its maker writes it; its length is known before the
    // first byte, so the answer keeps its Content-Length either way.
    stream(res, body.size, [body](size_t offset, size_t n, std::string& piece) {
        if (body.whole) {
            piece.assign(body.whole->data() + offset, n);
            return true;
        }
        return body.making->read(offset, n, piece);
    });
}

void DemoService::Impl::answerMusicSong(const CatalogueSong& entry, httplib::Response& res)
{
    const std::optional<IndexedSong> song = library->song(entry.id);
    // The file as it is now must be the file that was indexed: otherwise the answer would not be
    // the song the play answer named. It is read again, or forgotten when it is gone.
    auto gone = [&] {
        library->recheck(entry.id);
        res.status = 404;
        res.set_content("The song's file has changed or gone; it is being indexed again.\n", "text/plain");
    };
    if (!song) return gone();
    const int fd = ::open(song->path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    const bool same = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == song->stamp.size &&
                      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec == song->stamp.mtimeNs;
    if (!same) {
        if (fd >= 0) ::close(fd);
        return gone();
    }
    if (song->format != MusicFormat::Mp3) {
        ::close(fd);
        auto making = transcoder.body(song->id, song->path, versionOf(song->stamp));
        if (!making) {
            res.status = 503;
            res.set_content("The song could not be decoded now.\n", "text/plain");
            return;
        }
        std::string tag = tagBeforeShortSong(making->expectedSize(), entry.title);
        const long long size = static_cast<long long>(tag.size()) + making->expectedSize();
        stream(res, size, behind(std::move(tag), [making](size_t offset, size_t n, std::string& piece) {
                   return making->read(offset, n, piece);
               }));
        return;
    }
    const std::shared_ptr<int> file(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    // The frames go out as the file has them; the tags stay behind, so a large embedded picture
    // does not count against the player's size bound for the song and is not sent with every play.
    const long long start = mp3AudioStart(fd, song->stamp.size);
    std::string tag = tagBeforeShortSong(song->stamp.size - start, entry.title);
    const long long size = static_cast<long long>(tag.size()) + song->stamp.size - start;
    stream(res, size, behind(std::move(tag), [file, start](size_t offset, size_t n, std::string& piece) {
               piece.resize(n);
               const ssize_t got = pread(*file, piece.data(), n, start + static_cast<off_t>(offset));
               piece.resize(got > 0 ? size_t(got) : 0);
               return got > 0; // a file cut short while it streams ends the answer early
           }));
}

void DemoService::Impl::answerArt(const httplib::Request& req, httplib::Response& res)
{
    const auto id = idFrom(req.matches[1]);
    if (!id) return badRequest(res, "song id");
    const auto catalogue = current();
    const CatalogueSong* song = catalogue->song(*id);
    if (!song || song->fromMusicFolder) {
        res.status = 404;
        return;
    }
    stallIfAsked(Endpoint::AlbumArt);
    std::shared_ptr<const std::string> png;
    {
        std::lock_guard lock(artMutex);
        auto& slot = art[song->id];
        if (!slot) slot = std::make_shared<const std::string>(AlbumArtPainter::paintPng(*song));
        png = slot;
    }
    res.set_content(*png, "image/png");
}

void DemoService::Impl::answerCover(const httplib::Request& req, httplib::Response& res)
{
    const auto id = idFrom(req.matches[1]);
    if (!id) return badRequest(res, "song id");
    const std::optional<IndexedSong> song = library ? library->song(*id) : std::nullopt;
    if (!song) {
        res.status = 404;
        return;
    }
    stallIfAsked(Endpoint::AlbumArt);
    const long long version = versionOf(song->stamp);
    std::shared_ptr<const CoverPicture> cover;
    {
        std::lock_guard lock(artMutex);
        if (const auto found = covers.find(int(song->id)); found != covers.end() && found->second.first == version)
            cover = found->second.second;
    }
    if (!cover) {
        // The embedded picture first, then the one beside the file; a picture that cannot be
        // read gives the default image, as a song without one has.
        std::optional<CoverPicture> made;
        if (song->tags.embeddedCover) made = scaledCover(readEmbeddedCover(song->path, song->format));
        if (!made && !song->folderCover.empty()) made = scaledCover(readCoverFile(song->folderCover));
        if (!made) made = CoverPicture{DefaultImage::gif(), "image/gif"};
        cover = std::make_shared<const CoverPicture>(std::move(*made));
        std::lock_guard lock(artMutex);
        covers[int(song->id)] = {version, cover};
        coverUse.push_back(song->id);
        while (coverUse.size() > kCoversKept) {
            covers.erase(coverUse.front());
            coverUse.pop_front();
        }
    }
    res.set_content(cover->bytes, cover->contentType);
}

void DemoService::Impl::record(const httplib::Request& req, Report report)
{
    report.target = req.target;
    report.receivedAt = nowUtc();
    std::string query = queryOf(req.target);
    if (report.kind == "notify") {
        // The notification's name stands alone as the first query item.
        const size_t end = query.find('&');
        report.name = percentDecode(query.substr(0, end));
        query = end == std::string::npos ? std::string() : query.substr(end + 1);
    }
    report.fields = parseQuery(query);
    reportBook.add(std::move(report));
}

// The player's first song is the coming one of the newest chart: the first play answer gives it,
// and its body and art are asked for right after. Both are begun here, so that a song someone
// waits for at start-up is already partly made when it is asked for.
void DemoService::Impl::startFirstSongAhead()
{
    const CatalogueChart* newest = nullptr;
    for (const auto& chart : synthesized.charts())
        if (!newest || chart.year > newest->year) newest = &chart;
    if (!newest) return;
    int songId = 0;
    {
        std::lock_guard lock(mutex);
        songId = decks.at(newest->id).peek();
    }
    const CatalogueSong* song = synthesized.song(songId);
    if (!song) return;
    cache->startMaking(songId);
    if (song->defaultArt) return;
    artAhead = std::thread([this, song] {
        std::lock_guard lock(artMutex);
        auto& slot = art[song->id];
        if (!slot) slot = std::make_shared<const std::string>(AlbumArtPainter::paintPng(*song));
    });
}

void DemoService::Impl::stop()
{
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        stopping = true;
        stopped.notify_all();
        catalogueChanged.notify_all();
    }
    server.stop();
    if (listener.joinable()) listener.join();
    if (artAhead.joinable()) artAhead.join();
    if (cache) cache->stop();
    if (library) library->stop();
    transcoder.stop();
}

DemoService::DemoService() : d(std::make_unique<Impl>()) {}

DemoService::~DemoService()
{
    stop();
}

std::unique_ptr<DemoService> DemoService::start(const Options& options, std::string* error)
{
    std::unique_ptr<DemoService> service(new DemoService());
    service->d->options = options;
    std::string why;
    if (!service->d->setUp(why)) {
        if (error) *error = why;
        return nullptr;
    }
    return service;
}

int DemoService::port() const { return d->port; }
std::string DemoService::baseUrl() const { return d->base; }
std::string DemoService::cacheDirectory() const { return d->cache ? d->cache->directory() : std::string(); }
std::vector<Report> DemoService::reports() const { return d->reportBook.all(); }

bool DemoService::waitForReports(size_t count, std::chrono::milliseconds timeout) const
{
    return d->reportBook.waitFor(count, timeout);
}

void DemoService::setFaults(const Faults& faults)
{
    std::lock_guard lock(d->mutex);
    d->faults = faults;
}

Faults DemoService::faults() const
{
    std::lock_guard lock(d->mutex);
    return d->faults;
}

std::string musicFolderProblem(const std::string& folder)
{
    return lookForMusic(folder);
}

std::optional<MusicIndexState> DemoService::musicIndex() const
{
    if (!d->library) return std::nullopt;
    const IndexProgress p = d->library->progress();
    MusicIndexState state;
    state.firstPass = p.firstPass;
    state.walking = p.walking;
    state.found = p.found;
    state.read = p.read;
    state.songs = p.songs;
    if (!p.firstPass) state.foldersWithoutSongs = d->library->foldersWithoutSongs();
    return state;
}

Stats DemoService::stats() const
{
    Stats stats;
    if (d->cache) {
        stats.songsGenerated = d->cache->songsGenerated();
        stats.songsFromCache = d->cache->songsFromCache();
    }
    stats.reportsReceived = static_cast<long long>(d->reportBook.received());
    stats.requestsReceived = d->requestsReceived.load();
    std::lock_guard lock(d->mutex);
    stats.playAnswers = d->playAnswers;
    return stats;
}

void DemoService::stop()
{
    d->stop();
}

} // namespace orvane::demo
