// The fixture's cache lives under the system's temporary directory, one per fixture.
#include "DemoServiceFixture.h"

#include <filesystem>
#include <stdexcept>
#include <stdlib.h>

namespace fs = std::filesystem;

DemoServiceFixture::DemoServiceFixture(const Adjust& adjust)
{
    std::string pattern = (fs::temp_directory_path() / "orvane-demo-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a cache directory for the demo service");
    fCacheDir = pattern;
    restart(adjust);
}

DemoServiceFixture::~DemoServiceFixture()
{
    fService.reset();
    std::error_code ec;
    fs::remove_all(fCacheDir, ec);
}

orvane::demo::Options DemoServiceFixture::testOptions(const std::string& cacheDir)
{
    orvane::demo::Options options;
    options.cacheDir = cacheDir;
    options.shortSongs = true;
    options.backgroundGeneration = false;
    options.makeNextAhead = false;
    options.generatorThreads = 2;
    options.shuffleSeed = 1;
    return options;
}

void DemoServiceFixture::restart(const Adjust& adjust)
{
    fService.reset();
    fOptions = testOptions(fCacheDir);
    if (adjust) adjust(fOptions);
    std::string error;
    fService = orvane::demo::DemoService::start(fOptions, &error);
    if (!fService) throw std::runtime_error("the demo service did not start: " + error);
}
