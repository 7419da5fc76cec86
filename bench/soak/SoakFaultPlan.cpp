// What can go wrong with the next song, and how often: the service's own faults (broken and
// stalled documents, a missing song URL, a song cut at a random byte, stalls of the song or its
// art) and the relay's (slow streaming, a stall in mid-song, a song that ends early but whole).
// Stalls come shorter and longer than the time-out they meet; those that cost half a minute or
// more are left out of the quick version.
#include "SoakParts.h"

#include "ASongDownload.h"
#include "DemoService.h"
#include "HttpConnection.h"

#include <cstdio>
#include <vector>

using orvane::demo::Endpoint;
using orvane::demo::Faults;

namespace {

// The request manager's tries of one request; as many broken answers make it give up.
constexpr int kTries = 4;
// Short songs are 4 to 8 seconds at 128 kbit/s: 64 to 128 kB.
constexpr long long kShortSongBytes = 64000;

struct Choice {
    const char* name;
    int weight;
    bool costly; // half a minute or more
};

const std::vector<Choice> kSongFaults = {
    {"none", 30, false},
    {"song cut at a random byte", 10, false},
    {"no song URL", 4, false},
    {"broken play answer", 8, false},
    {"play answer stalled, shorter than the time-out", 5, false},
    {"play answer stalled past the time-out", 5, false},
    {"art stalled, shorter than the time-out", 3, false},
    {"art stalled past the time-out", 3, false},
    {"song stalled before its first byte", 4, false},
    {"song stalled past the download's time-out", 1, true},
    {"slow song, above the minimum rate", 8, false},
    {"song trickling under the minimum rate", 2, true},
    {"song stalled in mid-stream, briefly", 5, false},
    {"song stalled in mid-stream past the rate window", 2, true},
    {"song whole but too small to play", 4, false},
    {"song whole but shortened", 4, false},
};

} // namespace

void SoakFaultPlan::armForStart(orvane::demo::DemoService& service)
{
    Faults faults;
    faults.brokenChartList = 1;
    service.setFaults(faults);
    ++counts_["fault: chart list broken once at the start"];
}

bool SoakFaultPlan::shortensTheSong(const std::string& fault)
{
    // A cut or shortened body that is still long enough to play ends where the body ends.
    return fault == "song cut at a random byte" || fault == "song whole but shortened"
        || fault == "song whole but too small to play";
}

std::string SoakFaultPlan::armForNextSong(orvane::demo::DemoService& service, SoakRelay& relay)
{
    int total = 0;
    for (const Choice& c : kSongFaults)
        if (longFaults_ || !c.costly) total += c.weight;
    int pick = between(0, total - 1);
    std::string name;
    for (const Choice& c : kSongFaults) {
        if (!longFaults_ && c.costly) continue;
        if (pick < c.weight) {
            name = c.name;
            break;
        }
        pick -= c.weight;
    }

    Faults f;
    SoakRelay::SongFault song;
    using Kind = SoakRelay::SongFault::Kind;
    const auto stall = [&](Endpoint endpoint, double seconds, int answers) {
        f.stallEndpoint = endpoint;
        f.stallSeconds = seconds;
        f.stalledAnswers = answers;
    };
    const double pastDocumentTimeout = documentTimeout_ + uniform(1, 3);
    if (name == "song cut at a random byte") {
        f.cutSongs = 1;
        f.cutSongAfterBytes = between(0, int(1.5 * kShortSongBytes));
    } else if (name == "no song URL") {
        f.missingSongUrl = 1;
    } else if (name == "broken play answer") {
        f.brokenPlay = between(1, kTries); // the last try fails too: the alert
    } else if (name == "play answer stalled, shorter than the time-out") {
        stall(Endpoint::Play, uniform(0.5, documentTimeout_ - 1.5), 1);
    } else if (name == "play answer stalled past the time-out") {
        stall(Endpoint::Play, pastDocumentTimeout, between(1, kTries));
    } else if (name == "art stalled, shorter than the time-out") {
        stall(Endpoint::AlbumArt, uniform(0.5, documentTimeout_ - 1.5), 1);
    } else if (name == "art stalled past the time-out") {
        stall(Endpoint::AlbumArt, pastDocumentTimeout, between(1, kTries));
    } else if (name == "song stalled before its first byte") {
        stall(Endpoint::Song, uniform(1, 8), 1);
    } else if (name == "song stalled past the download's time-out") {
        stall(Endpoint::Song, platform::kDefaultRequestTimeout + uniform(1, 3), 1);
    } else if (name == "slow song, above the minimum rate") {
        song = {Kind::Slow, between(int(ASongDownload::kMinimumBytesPerSecond) * 2, 14000), 0, 0};
    } else if (name == "song trickling under the minimum rate") {
        song = {Kind::Slow, between(300, int(ASongDownload::kMinimumBytesPerSecond) / 2), 0, 0};
    } else if (name == "song stalled in mid-stream, briefly") {
        song = {Kind::StallAfter, 0, between(1000, int(kShortSongBytes)), uniform(1, 10)};
    } else if (name == "song stalled in mid-stream past the rate window") {
        song = {Kind::StallAfter, 0, between(1000, int(kShortSongBytes)), ASongDownload::kRateWindow + uniform(3, 10)};
    } else if (name == "song whole but too small to play") {
        song = {Kind::Shorten, 0, between(1, int(ASongDownload::kReadyThreshold)), 0};
    } else if (name == "song whole but shortened") {
        song = {Kind::Shorten, 0, between(int(ASongDownload::kReadyThreshold) + 1, int(kShortSongBytes)), 0};
    }
    service.setFaults(f);
    relay.armSongFault(song);
    ++counts_["fault: " + name];
    // Beside the player's own lines, so that a hang can be traced to what was armed before it.
    std::fprintf(stderr, "soak: armed for the next song: %s\n", name.c_str());
    return name;
}

void SoakFaultPlan::armForAboutVisit(orvane::demo::DemoService& service)
{
    Faults f = service.faults();
    if (between(0, 2) == 0) {
        f.brokenSettings = between(1, kTries);
        ++counts_["fault: About's settings broken"];
    }
    if (between(0, 2) == 0) {
        f.brokenSongList = between(1, kTries);
        ++counts_["fault: song list broken on the way back"];
    }
    service.setFaults(f);
}
