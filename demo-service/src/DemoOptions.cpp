// Command line and cache location of the substitute service.
#include "DemoOptions.h"

#include <cstdlib>
#include <sstream>

namespace orvane::demo {

namespace {

bool toNumber(const std::string& text, long long& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return end && *end == '\0';
}

bool toSeconds(const std::string& text, double& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && value >= 0 && value < 3600;
}

std::vector<std::string> splitColons(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ':')) parts.push_back(part);
    if (!text.empty() && text.back() == ':') parts.push_back("");
    return parts;
}

// "N" or nothing (every answer) as the optional last piece of a fault argument.
bool countFrom(const std::vector<std::string>& parts, size_t index, int& count)
{
    if (parts.size() <= index) {
        count = kEveryAnswer;
        return true;
    }
    long long n = 0;
    if (parts.size() > index + 1 || !toNumber(parts[index], n) || n < kEveryAnswer || n > 1000000) return false;
    count = int(n);
    return true;
}

} // namespace

std::optional<std::pair<int, int>> parseYears(const std::string& text)
{
    const size_t dash = text.find('-');
    long long from = 0, to = 0;
    if (dash == std::string::npos || !toNumber(text.substr(0, dash), from) || !toNumber(text.substr(dash + 1), to) ||
        from < 1 || to > 9999 || from > to)
        return std::nullopt;
    return std::pair(int(from), int(to));
}

std::string defaultCacheDirectory()
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.cache";
    }
    return base + "/orvane-demo-service";
}

std::string endpointName(Endpoint endpoint)
{
    switch (endpoint) {
    case Endpoint::ChartList: return "chartlist";
    case Endpoint::SongList: return "songs";
    case Endpoint::Play: return "play";
    case Endpoint::Settings: return "settings";
    case Endpoint::Song: return "song";
    case Endpoint::AlbumArt: return "art";
    }
    return "";
}

std::optional<Endpoint> endpointFromName(const std::string& name)
{
    for (Endpoint e : {Endpoint::ChartList, Endpoint::SongList, Endpoint::Play, Endpoint::Settings,
                       Endpoint::Song, Endpoint::AlbumArt})
        if (endpointName(e) == name) return e;
    return std::nullopt;
}

std::string commandLineHelp()
{
    return "usage: orvane-demo-service [options]\n"
           "  --bind ADDR            address to listen on (default 127.0.0.1)\n"
           "  --port N               port; 0 picks a free one (default 0)\n"
           "  --rate BYTES_PER_SEC   pace of song bodies (default: as fast as the client reads)\n"
           "  --cache DIR            song cache (default $XDG_CACHE_HOME/orvane-demo-service)\n"
           "  --short                4 to 8 second songs, cached apart from the full ones\n"
           "  --report-log FILE      append every report received as a JSON line\n"
           "  --no-background        make songs only when they are asked for\n"
           "  --threads N            song generator threads (default 2)\n"
           "  --shuffle-seed N       fixed play order\n"
           "your own music (instead of the made-up charts):\n"
           "  --music DIR            a music folder served as year charts (may be given more than once)\n"
           "  --years FROM-TO        only the charts of these years\n"
           "  --database FILE        the music index (default $XDG_DATA_HOME/orvane-demo-service/music-index.sqlite)\n"
           "  --index-threads N      tag readers (default: one per core)\n"
           "  --verbose              name every file skipped and why\n"
           "faults (N: how many answers; left out: every answer):\n"
           "  --missing-song-url N   play answers with an empty song_url\n"
           "  --empty-chart-list N   chart lists without charts\n"
           "  --broken DOC[:N]       documents cut off mid-element; DOC: chartlist, songs, play, settings\n"
           "  --cut-song BYTES[:N]   song connections closed after BYTES bytes\n"
           "  --redirect-song-to-silence N  song answers sent on to a port that never answers\n"
           "  --stall WHAT:SECONDS[:N]  answers held back; WHAT: a DOC, song or art\n";
}

bool parseCommandLine(const std::vector<std::string>& args, Options& options, std::string& error)
{
    error.clear();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto number = [&](long long& out, long long low, long long high) {
            std::string text;
            if (!value(text)) return false;
            if (!toNumber(text, out) || out < low || out > high) {
                error = arg + ": not a number in range: " + text;
                return false;
            }
            return true;
        };
        long long n = 0;
        std::string text;
        if (arg == "--help" || arg == "-h") {
            return false;
        } else if (arg == "--bind") {
            if (!value(options.bind)) return false;
        } else if (arg == "--port") {
            if (!number(n, 0, 65535)) return false;
            options.port = int(n);
        } else if (arg == "--rate") {
            if (!number(n, 0, 1LL << 40)) return false;
            options.rate = n;
        } else if (arg == "--cache") {
            if (!value(options.cacheDir)) return false;
        } else if (arg == "--short") {
            options.shortSongs = true;
        } else if (arg == "--report-log") {
            if (!value(options.reportLog)) return false;
        } else if (arg == "--no-background") {
            options.backgroundGeneration = false;
        } else if (arg == "--threads") {
            if (!number(n, 1, 16)) return false;
            options.generatorThreads = int(n);
        } else if (arg == "--shuffle-seed") {
            if (!number(n, 0, 0xffffffffLL)) return false;
            options.shuffleSeed = unsigned(n);
        } else if (arg == "--music") {
            if (!value(text)) return false;
            if (text.empty()) {
                error = "--music needs a folder";
                return false;
            }
            options.musicFolders.push_back(text);
        } else if (arg == "--years") {
            if (!value(text)) return false;
            const auto years = parseYears(text);
            if (!years) {
                error = "--years: expected FROM-TO (years 1 to 9999), got " + text;
                return false;
            }
            options.years = years;
        } else if (arg == "--database") {
            if (!value(options.musicDatabase)) return false;
        } else if (arg == "--index-threads") {
            if (!number(n, 1, 256)) return false;
            options.indexThreads = int(n);
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--missing-song-url") {
            if (!number(n, kEveryAnswer, 1000000)) return false;
            options.faults.missingSongUrl = int(n);
        } else if (arg == "--empty-chart-list") {
            if (!number(n, kEveryAnswer, 1000000)) return false;
            options.faults.emptyChartList = int(n);
        } else if (arg == "--broken") {
            if (!value(text)) return false;
            auto parts = splitColons(text);
            auto which = parts.empty() ? std::nullopt : endpointFromName(parts[0]);
            int count = 0;
            if (!which || *which == Endpoint::Song || *which == Endpoint::AlbumArt || !countFrom(parts, 1, count)) {
                error = "--broken: expected DOC[:N], got " + text;
                return false;
            }
            Faults& f = options.faults;
            int* slot[] = {&f.brokenChartList, &f.brokenSongList, &f.brokenPlay, &f.brokenSettings};
            *slot[int(*which)] = count;
        } else if (arg == "--cut-song") {
            if (!value(text)) return false;
            auto parts = splitColons(text);
            if (parts.empty() || !toNumber(parts[0], n) || n < 0 || !countFrom(parts, 1, options.faults.cutSongs)) {
                error = "--cut-song: expected BYTES[:N], got " + text;
                return false;
            }
            options.faults.cutSongAfterBytes = n;
        } else if (arg == "--redirect-song-to-silence") {
            if (!number(n, kEveryAnswer, 1000000)) return false;
            options.faults.songsRedirectedToSilence = int(n);
        } else if (arg == "--stall") {
            if (!value(text)) return false;
            auto parts = splitColons(text);
            auto which = parts.empty() ? std::nullopt : endpointFromName(parts[0]);
            double seconds = 0;
            if (!which || parts.size() < 2 || !toSeconds(parts[1], seconds) ||
                !countFrom(parts, 2, options.faults.stalledAnswers)) {
                error = "--stall: expected WHAT:SECONDS[:N], got " + text;
                return false;
            }
            options.faults.stallEndpoint = *which;
            options.faults.stallSeconds = seconds;
        } else {
            error = "unknown option: " + arg;
            return false;
        }
    }
    return true;
}

} // namespace orvane::demo
