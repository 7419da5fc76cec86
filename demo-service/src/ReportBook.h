// Keeps every report the service received, writes each as a JSON line to the report log and shows
// them as an HTML page.
#pragma once

#include "DemoReport.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::demo {

class ReportBook {
public:
    // An empty path keeps the reports in memory only.
    bool open(const std::string& logPath, std::string& error);

    void add(Report report);
    std::vector<Report> all() const;
    bool waitFor(size_t count, std::chrono::milliseconds timeout) const;
    std::string html() const;

    static std::string toJson(const Report& report);

private:
    mutable std::mutex fMutex;
    mutable std::condition_variable fAdded;
    std::vector<Report> fReports;
    std::ofstream fLog;
};

} // namespace orvane::demo
