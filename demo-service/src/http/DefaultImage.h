// The service's default album-art picture, served at "/images/default_image.gif".
#pragma once

#include <string>

namespace orvane::demo {

class DefaultImage {
public:
    static constexpr int kSize = 32;
    // A small four-colour GIF89a: a grey square with a dark disc, like an unlabelled record.
    static const std::string& gif();
};

} // namespace orvane::demo
