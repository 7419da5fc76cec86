// Keeps the newest reports the service received, writes every one as a JSON line to the report log
// and shows them as HTML pages, newest first.
#pragma once

#include "DemoReport.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::demo {

class ReportBook {
public:
    // An empty path keeps the reports in memory only.
    bool open(const std::string& logPath, std::string& error);

    // Reports on one page of html(): a page stays quick to make and to show.
    static constexpr size_t kReportsPerPage = 100;

    void add(Report report);
    // The reports kept, oldest first.
    std::vector<Report> all() const;
    size_t received() const;
    // Waits until `count` reports have been received in all, kept or not.
    bool waitFor(size_t count, std::chrono::milliseconds timeout) const;
    // Page 1 holds the newest reports; a page past the last one is empty.
    std::string html(size_t page = 1) const;

    static std::string toJson(const Report& report);

private:
    mutable std::mutex fMutex;
    mutable std::condition_variable fAdded;
    std::deque<Report> fReports;
    size_t fReceived = 0;
    std::ofstream fLog;
};

} // namespace orvane::demo
