// Invented names from small word lists and syllables, drawn with a fixed seed.
#include "catalogue/Catalogue.h"

#include <algorithm>

#include <array>
#include <cctype>
#include <random>
#include <set>

namespace orvane::demo {

namespace {

// Builds the catalogue from one seeded random stream or from charts handed in, then answers
// lookups by id. Names, seeds and lengths come from the same stream in turn, so a changed order or
// number of draws, or a longer word list, alters the songs that follow. Both builders fill the
// charts first and index them last, because song() finds its song through that index, while
// chart() and allSongs() walk the charts themselves.
constexpr std::array kSyllables{"ka", "lo", "mi", "ve", "ta", "ri", "zo", "nel", "sar", "qui", "bre", "fen",
                                "dal", "ro", "yu", "pim", "cor", "tha", "mel", "vus", "ash", "id", "ul", "en"};
constexpr std::array kEndings{"rell", "mira", "dox", "lin", "tessa", "ko", "bury", "vik", "ando", "ine", "ette", "osh"};
constexpr std::array kAdjectives{"Paper", "Neon", "Quiet", "Borrowed", "Velvet", "Glass", "Crooked", "Midnight",
                                 "Solar", "Hollow", "Electric", "Lucky", "Silver", "Winter", "Gentle", "Restless",
                                 "Tangled", "Amber", "Upside", "Clockwork"};
constexpr std::array kNouns{"Lanterns", "Satellites", "Harbor", "Static", "Orchards", "Telegram", "Compass",
                            "Parade", "Avalanche", "Postcards", "Engines", "Lullaby", "Meridian", "Circuit",
                            "Kites", "Ferris Wheel", "Tides", "Marbles", "Rooftops", "Weather"};
constexpr std::array kAlbumWords{"Sessions", "Season", "Almanac", "Blueprints", "Diaries", "Frequencies",
                                 "Souvenirs", "Atlas", "Machinery", "Greenhouse"};

struct Namer {
    std::mt19937 rng;
    // One set serves titles, artists and albums, so a title can't repeat an artist's name either.
    std::set<std::string> used;

    // Takes one draw; the list must not be empty, as its size is the divisor.
    template <typename List>
    std::string pick(const List& list) { return list[rng() % list.size()]; }

    std::string capitalised(std::string word)
    {
        // toupper is undefined for negative char values, hence the cast.
        if (!word.empty()) word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
        return word;
    }

    std::string invented()
    {
        std::string word = pick(kSyllables);
        // An odd draw adds a second syllable: "ka", "lo" and "rell" make "Kalorell", while an even
        // one leaves "Karell".
        if (rng() % 2) word += pick(kSyllables);
        return capitalised(word + pick(kEndings));
    }

    std::string artist()
    {
        switch (rng() % 5) {
        case 0: return "The " + invented() + "s";
        case 1: return invented() + " & the " + pick(kNouns);
        case 2: return "DJ " + invented();
        // Draws 3 and 4 both land here, so two in five artists get this form.
        default: return invented() + " " + invented();
        }
    }

    std::string title()
    {
        switch (rng() % 4) {
        case 0: return pick(kAdjectives) + " " + pick(kNouns);
        case 1: return pick(kNouns) + " of " + invented();
        case 2: return invented() + " <" + pick(kAdjectives) + ">";
        default: return pick(kAdjectives) + " " + invented();
        }
    }

    std::string album() { return invented() + " " + pick(kAlbumWords); }

    // Draws until the name is new. A rejected name has used up draws too and so shifts what comes
    // later. The maker must be able to form more names than are asked of it, or the loop would not
    // end.
    std::string unique(std::string (Namer::*make)())
    {
        for (;;) {
            std::string name = (this->*make)();
            if (used.insert(name).second) return name;
        }
    }
};

} // namespace

Catalogue Catalogue::generate()
{
    // Document order on purpose: neither newest first nor sorted, so the player's own sort shows.
    struct Plan { int id; int year; int songs; };
    const Plan plans[] = {{3107, 2007, 20}, {3108, 2008, 25}, {3099, 1999, 12}};

    Namer namer{std::mt19937(20080101u), {}};
    Catalogue catalogue;
    // Ids run on across the charts: 4101 to 4120, 4121 to 4145, then 4146 to 4157.
    int nextSongId = 4101;
    for (const Plan& plan : plans) {
        CatalogueChart chart;
        chart.id = plan.id;
        chart.year = plan.year;
        chart.name = std::to_string(plan.year) + " Year-End Top " + std::to_string(plan.songs);
        for (int i = 0; i < plan.songs; ++i) {
            CatalogueSong song;
            song.id = nextSongId++;
            song.chartId = plan.id;
            song.weight = i + 1;
            song.title = namer.unique(&Namer::title);
            song.artist = namer.unique(&Namer::artist);
            song.album = namer.unique(&Namer::album);
            song.explicitContent = namer.rng() % 5 == 0;
            // Taken from the id, without a draw: 4106 is the first, then every sixth song.
            song.defaultArt = song.id % 6 == 2;
            song.seed = namer.rng();
            song.fullSeconds = 20 + int(namer.rng() % 41);
            song.shortSeconds = 4 + int(namer.rng() % 5);
            chart.songs.push_back(std::move(song));
        }
        catalogue.fCharts.push_back(std::move(chart));
    }
    catalogue.indexSongs();
    return catalogue;
}

Catalogue Catalogue::fromCharts(std::vector<CatalogueChart> charts)
{
    Catalogue catalogue;
    catalogue.fCharts = std::move(charts);
    catalogue.indexSongs();
    return catalogue;
}

// Stores positions rather than pointers, so the index still fits after the catalogue is copied. It
// has to run again after any change to fCharts.
void Catalogue::indexSongs()
{
    fSongIndex.clear();
    size_t count = 0;
    for (const auto& chart : fCharts) count += chart.songs.size();
    fSongIndex.reserve(count);
    for (size_t c = 0; c < fCharts.size(); ++c)
        for (size_t s = 0; s < fCharts[c].songs.size(); ++s)
            fSongIndex.push_back({fCharts[c].songs[s].id, uint32_t(c), uint32_t(s)});
    // Stable: of two entries with one id, the first is the one found, as before.
    std::stable_sort(fSongIndex.begin(), fSongIndex.end(), [](const Place& a, const Place& b) { return a.songId < b.songId; });
}

const CatalogueChart* Catalogue::chart(int chartId) const
{
    for (const auto& chart : fCharts)
        if (chart.id == chartId) return &chart;
    return nullptr;
}

const CatalogueSong* Catalogue::song(int songId) const
{
    // Lands on the first entry whose id is not below songId; the end or a higher id both mean the
    // song is unknown.
    const auto found = std::lower_bound(fSongIndex.begin(), fSongIndex.end(), songId,
                                        [](const Place& place, int id) { return place.songId < id; });
    return found == fSongIndex.end() || found->songId != songId ? nullptr : &fCharts[found->chart].songs[found->place];
}

// The pointers lead into fCharts and hold only while it stays alive and unchanged.
std::vector<const CatalogueSong*> Catalogue::allSongs() const
{
    std::vector<const CatalogueSong*> songs;
    for (const auto& chart : fCharts)
        for (const auto& song : chart.songs) songs.push_back(&song);
    return songs;
}

} // namespace orvane::demo
