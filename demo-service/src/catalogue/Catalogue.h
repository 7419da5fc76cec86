// The service's made-up catalogue: three year charts of invented songs, the same on every start so
// the song cache stays valid.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::demo {

struct CatalogueSong {
    int id = 0;
    int chartId = 0;
    int weight = 0; // place in its chart, from 1
    std::string title;
    std::string artist;
    std::string album;
    bool explicitContent = false;
    bool defaultArt = false; // answers the service's default-image URL instead of its own picture
    uint32_t seed = 0;       // everything audible and visible about the song derives from it
    int fullSeconds = 0;     // 20 to 60
    int shortSeconds = 0;    // 4 to 8
    // A song of a person's music folder: its buy and page addresses are what its tags hold (often
    // nothing), not pages of this service.
    bool fromMusicFolder = false;
    std::string buyUrl, pageUrl;
};

struct CatalogueChart {
    int id = 0;
    int year = 0;
    std::string name;
    std::vector<CatalogueSong> songs; // in chart order
};

class Catalogue {
public:
    // Charts in document order, which is deliberately not newest first.
    static Catalogue generate();
    // The charts of a music folder, as the music index made them.
    static Catalogue fromCharts(std::vector<CatalogueChart> charts);

    const std::vector<CatalogueChart>& charts() const { return fCharts; }
    const CatalogueChart* chart(int chartId) const;
    const CatalogueSong* song(int songId) const;
    std::vector<const CatalogueSong*> allSongs() const;

private:
    void indexSongs();

    std::vector<CatalogueChart> fCharts;
    // Song id to (chart, place), sorted by id: a music folder's catalogue holds tens of thousands,
    // and a sorted list costs a quarter of a hash map's memory.
    struct Place {
        int songId;
        uint32_t chart, place;
    };
    std::vector<Place> fSongIndex;
};

} // namespace orvane::demo
