// The server: cpp-httplib on a thread pool of its own behind the request limits of GuardedServer,
// routes matched on ids only (no part of a request reaches the file system), songs streamed from the
// cache, or from their maker while they are made, through a content provider.
#include "DemoService.h"

#include "AlbumArtPainter.h"
#include "Catalogue.h"
#include "DefaultImage.h"
#include "GuardedServer.h"
#include "ReportBook.h"
#include "ServiceDocuments.h"
#include "ShuffleDeck.h"
#include "SongCache.h"
#include "TextEscaping.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <thread>

namespace orvane::demo {

namespace {

constexpr size_t kServerThreads = 24;      // a few players, each with a stream, reports and a stall
constexpr size_t kMaxPayload = 16 * 1024;  // the player sends GETs only
constexpr size_t kStreamChunk = 16 * 1024;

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

const char* kXml = "text/xml; charset=utf-8";
const char* kHtml = "text/html; charset=utf-8";

} // namespace

struct DemoService::Impl {
    Options options;
    Catalogue catalogue = Catalogue::generate();
    std::unique_ptr<SongCache> cache;
    ReportBook reportBook;
    GuardedServer server;
    std::thread listener;
    int port = 0;
    std::string base;

    mutable std::mutex mutex; // guards faults, decks, playAnswers, stopping
    Faults faults;
    std::map<int, ShuffleDeck> decks;
    long long playAnswers = 0;
    bool stopping = false;
    std::condition_variable stopped;

    std::mutex artMutex;
    std::map<int, std::shared_ptr<const std::string>> art;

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

    void answerPlay(const httplib::Request& req, httplib::Response& res);
    void answerSong(const httplib::Request& req, httplib::Response& res);
    void answerArt(const httplib::Request& req, httplib::Response& res);
    void record(const httplib::Request& req, Report report);
};

bool DemoService::Impl::setUp(std::string& error)
{
    faults = options.faults;
    if (!reportBook.open(options.reportLog, error)) return false;
    const std::string dir = options.cacheDir.empty() ? defaultCacheDirectory() : options.cacheDir;
    cache = std::make_unique<SongCache>(catalogue, dir, options.shortSongs);
    if (!cache->open(error)) return false;

    std::mt19937 seeds(options.shuffleSeed ? *options.shuffleSeed : std::random_device{}());
    for (const auto& chart : catalogue.charts()) {
        std::vector<int> ids;
        for (const auto& song : chart.songs) ids.push_back(song.id);
        decks.emplace(chart.id, ShuffleDeck(ids, seeds()));
    }
    cache->startWorkers(std::clamp(options.generatorThreads, 0, 16), options.lowPriorityMaking);
    if (options.backgroundGeneration) {
        // The player starts with the newest chart: its songs first, in the order they will play.
        std::vector<const CatalogueChart*> charts;
        for (const auto& chart : catalogue.charts()) charts.push_back(&chart);
        std::sort(charts.begin(), charts.end(), [](auto* a, auto* b) { return a->year > b->year; });
        for (const CatalogueChart* chart : charts) cache->queueInBackground(decks.at(chart->id).upcoming());
    }

    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server.set_payload_max_length(kMaxPayload);
    server.set_read_timeout(GuardedServer::kRequestDeadline);
    server.set_write_timeout(30, 0);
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
        res.set_content(ServiceDocuments::rootPage(baseFor(req), catalogue), kHtml);
    });
    server.Get("/iphone/playlists/zephrola", [this](const httplib::Request& req, httplib::Response& res) {
        stallIfAsked(Endpoint::ChartList);
        bool withCharts = true;
        {
            std::lock_guard lock(mutex);
            withCharts = !take(faults.emptyChartList);
        }
        document(res, ServiceDocuments::chartList(baseFor(req), catalogue, withCharts), &Faults::brokenChartList);
    });
    server.Get(R"(/iphone/songs/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        const auto id = idFrom(req.matches[1]);
        if (!id) return badRequest(res, "chart id");
        const CatalogueChart* chart = catalogue.chart(*id);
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
                   record(req, std::move(report));
                   res.set_content("OK\n", "text/plain");
               });
    server.Get(R"(/media/([^/]+)\.mp3)",
               [this](const httplib::Request& req, httplib::Response& res) { answerSong(req, res); });
    server.Get(R"(/art/([^/]+)\.png)",
               [this](const httplib::Request& req, httplib::Response& res) { answerArt(req, res); });
    server.Get("/images/default_image.gif", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(DefaultImage::gif(), "image/gif");
    });
    server.Get(R"(/charts/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        const auto id = idFrom(req.matches[1]);
        if (!id) return badRequest(res, "chart id");
        const CatalogueChart* chart = catalogue.chart(*id);
        if (!chart) {
            res.status = 404;
            return;
        }
        res.set_content(ServiceDocuments::chartPage(baseFor(req), *chart), kHtml);
    });
    server.Get(R"(/(store/)?song/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        const auto id = idFrom(req.matches[2]);
        if (!id) return badRequest(res, "song id");
        const CatalogueSong* song = catalogue.song(*id);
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
    const CatalogueChart* chart = catalogue.chart(*id);
    if (!chart) {
        res.status = 404;
        return;
    }
    stallIfAsked(Endpoint::Play);
    PlayAnswer answer;
    int comingNext = 0;
    {
        std::lock_guard lock(mutex);
        ShuffleDeck& deck = decks.at(chart->id);
        answer.withSongUrl = !take(faults.missingSongUrl);
        // An answer without a song URL cannot be played, so it does not use up its song.
        const int id = answer.withSongUrl ? deck.next() : deck.peek();
        comingNext = deck.peek();
        answer.song = catalogue.song(id);
        answer.play = ++playAnswers;
    }
    answer.seconds = options.shortSongs ? answer.song->shortSeconds : answer.song->fullSeconds;
    // The player asks for this song next, so its making starts now; the one after it is made
    // while this one plays.
    if (answer.withSongUrl) cache->startMaking(answer.song->id);
    if (options.makeNextAhead || options.backgroundGeneration) cache->prefetch(comingNext);
    document(res, ServiceDocuments::play(baseFor(req), answer), &Faults::brokenPlay);
}

void DemoService::Impl::answerSong(const httplib::Request& req, httplib::Response& res)
{
    const auto id = idFrom(req.matches[1]);
    if (!id) return badRequest(res, "song id");
    const CatalogueSong* song = catalogue.song(*id);
    if (!song) {
        res.status = 404;
        return;
    }
    stallIfAsked(Endpoint::Song);
    SongBody body = cache->body(song->id);
    if (!body) {
        res.status = 503;
        res.set_content("The song could not be made.\n", "text/plain");
        return;
    }
    long long cutAt = -1;
    {
        std::lock_guard lock(mutex);
        if (take(faults.cutSongs)) cutAt = std::max(0LL, faults.cutSongAfterBytes);
    }
    const long long rate = options.rate;
    const auto started = std::chrono::steady_clock::now();
    // A song still being made goes out as its maker writes it; its length is known before the
    // first byte, so the answer keeps its Content-Length either way.
    auto piece = std::make_shared<std::string>();
    res.set_content_provider(
        size_t(body.size), "audio/mpeg",
        [this, body, piece, cutAt, rate, started](size_t offset, size_t length, httplib::DataSink& sink) {
            if (cutAt >= 0 && offset >= size_t(cutAt)) return false; // closes the connection mid-body
            size_t n = std::min(length, kStreamChunk);
            if (cutAt >= 0) n = std::min(n, size_t(cutAt) - offset);
            if (rate > 0) {
                // Small pieces on a schedule: byte `offset` is due offset/rate seconds after the start.
                n = std::min(n, size_t(std::max(1LL, rate / 20)));
                const auto due = started + std::chrono::microseconds(static_cast<long long>(double(offset) * 1e6 / double(rate)));
                if (!sleepUntil(due)) return false;
            }
            if (body.whole) return sink.write(body.whole->data() + offset, n);
            return body.making->read(offset, n, *piece) && sink.write(piece->data(), piece->size());
        });
}

void DemoService::Impl::answerArt(const httplib::Request& req, httplib::Response& res)
{
    const auto id = idFrom(req.matches[1]);
    if (!id) return badRequest(res, "song id");
    const CatalogueSong* song = catalogue.song(*id);
    if (!song) {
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

void DemoService::Impl::stop()
{
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        stopping = true;
        stopped.notify_all();
    }
    server.stop();
    if (listener.joinable()) listener.join();
    if (cache) cache->stop();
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
std::string DemoService::cacheDirectory() const { return d->cache->directory(); }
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

Stats DemoService::stats() const
{
    Stats stats;
    stats.songsGenerated = d->cache->songsGenerated();
    stats.songsFromCache = d->cache->songsFromCache();
    stats.reportsReceived = static_cast<long long>(d->reportBook.received());
    std::lock_guard lock(d->mutex);
    stats.playAnswers = d->playAnswers;
    return stats;
}

void DemoService::stop()
{
    d->stop();
}

} // namespace orvane::demo
