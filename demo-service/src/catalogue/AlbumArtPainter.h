// The album art of a song: a 250 x 250 picture drawn from the song's seed, with its title on it.
#pragma once

#include "catalogue/Catalogue.h"

#include <string>

namespace orvane::demo {

class AlbumArtPainter {
public:
    static constexpr int kSize = 250;

    // PNG data. Text needs a Gui application object for its fonts; without one the picture has shapes only.
    static std::string paintPng(const CatalogueSong& song);
};

} // namespace orvane::demo
