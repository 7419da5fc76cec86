// Starts the substitute service for a test: a free loopback port, short songs made only when asked
// for, a private cache directory that goes away with the fixture, and whatever faults the test sets.
#pragma once

#include "DemoService.h"

#include <functional>
#include <memory>
#include <string>

class DemoServiceFixture {
public:
    using Adjust = std::function<void(orvane::demo::Options&)>;

    // `adjust` changes the test options before the start (faults, rate, threads ...).
    explicit DemoServiceFixture(const Adjust& adjust = {});
    ~DemoServiceFixture();
    DemoServiceFixture(const DemoServiceFixture&) = delete;
    DemoServiceFixture& operator=(const DemoServiceFixture&) = delete;

    // Short songs, no ahead-of-time making (not even the next song), two song makers, a fixed play order, the given cache.
    static orvane::demo::Options testOptions(const std::string& cacheDir);

    orvane::demo::DemoService& service() { return *fService; }
    std::string baseUrl() const { return fService->baseUrl(); }
    std::string url(const std::string& pathAndQuery) const { return baseUrl() + pathAndQuery; }
    const std::string& cacheDir() const { return fCacheDir; }
    const orvane::demo::Options& options() const { return fOptions; }

    // Stops the service and starts a new one on the same cache (a later start of the program).
    void restart(const Adjust& adjust = {});

private:
    std::string fCacheDir;
    orvane::demo::Options fOptions;
    std::unique_ptr<orvane::demo::DemoService> fService;
};
