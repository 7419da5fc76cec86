// The documents and pages the service answers with, written from the catalogue. Every URL in them
// points back at this server, whose address is `base` ("http://127.0.0.1:PORT").
#pragma once

#include "catalogue/Catalogue.h"

#include <string>

namespace orvane::demo {

struct PlayAnswer {
    const CatalogueSong* song = nullptr;
    long long play = 0;      // the answer's serial number, carried in its callback URLs
    int seconds = 0;         // length of the MP3 that song_url names
    bool withSongUrl = true;
};

class ServiceDocuments {
public:
    static std::string chartList(const std::string& base, const Catalogue& catalogue, bool withCharts);
    static std::string songList(const std::string& base, const CatalogueChart& chart);
    static std::string play(const std::string& base, const PlayAnswer& answer);
    static std::string settings(const std::string& base, bool known);
    // The document cut off inside a tag in its middle, so no XML reader can take it as whole.
    static std::string brokenOff(const std::string& document);

    static std::string rootPage(const std::string& base, const Catalogue& catalogue);
    static std::string chartPage(const std::string& base, const CatalogueChart& chart);
    static std::string songPage(const std::string& base, const CatalogueSong& song, bool store);

    static std::string songUrl(const std::string& base, int songId);
    static std::string albumArtUrl(const std::string& base, const CatalogueSong& song);
    static std::string defaultImageUrl(const std::string& base);

    static constexpr const char* kAppId = "731904226";
};

} // namespace orvane::demo
