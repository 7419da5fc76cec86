// The report log is opened for appending, so several runs can share one file.
#include "http/ReportBook.h"

#include "http/TextEscaping.h"

#include <algorithm>

namespace orvane::demo {

// Keeps received reports in a bounded queue behind one mutex and, when a log is open, appends each
// as a line of JSON. add() writes the line, queues the report, drops the oldest beyond the limit,
// raises a running total and wakes the threads in waitFor(). The readers copy what they need under
// the same lock. open() touches the log stream without that lock, so it has to run before other
// threads use the book.
bool ReportBook::open(const std::string& logPath, std::string& error)
{
    if (logPath.empty()) return true;
    fLog.open(logPath, std::ios::app);
    if (!fLog) {
        error = "cannot open the report log " + logPath;
        return false;
    }
    return true;
}

void ReportBook::add(Report report)
{
    std::lock_guard lock(fMutex);
    // The JSON is made here, before the report is moved into the queue and its strings are lost.
    // The flush puts the line in the file before a waiter learns of the report.
    if (fLog.is_open()) {
        fLog << toJson(report) << '\n';
        fLog.flush();
    }
    fReports.push_back(std::move(report));
    if (fReports.size() > kReportsKept) fReports.pop_front();
    // Counts past the limit too, so the total keeps growing while the queue stays the same size.
    ++fReceived;
    fAdded.notify_all();
}

std::vector<Report> ReportBook::all() const
{
    std::lock_guard lock(fMutex);
    return {fReports.begin(), fReports.end()};
}

size_t ReportBook::received() const
{
    std::lock_guard lock(fMutex);
    return fReceived;
}

bool ReportBook::waitFor(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(fMutex);
    // The lock is released while waiting, so add() can get in. A count already reached returns
    // true at once; false means the timeout passed first.
    return fAdded.wait_for(lock, timeout, [&] { return fReceived >= count; });
}

std::string ReportBook::toJson(const Report& r)
{
    std::string json = "{\"received_at\":\"" + escapeJson(r.receivedAt) + "\",\"kind\":\"" + escapeJson(r.kind) +
                       "\",\"name\":\"" + escapeJson(r.name) + "\"";
    if (r.kind == "event") {
        json += ",\"chart_id\":" + std::to_string(r.chartId) + ",\"song_id\":" + std::to_string(r.songId) +
                ",\"play\":" + std::to_string(r.play);
    }
    json += ",\"target\":\"" + escapeJson(r.target) + "\",\"fields\":{";
    bool first = true;
    for (const auto& [key, value] : r.fields) {
        // The opening quote carries the comma from the second field on, so no fields give {} and
        // two give {"a":"1","b":"2"}.
        json += (first ? "\"" : ",\"") + escapeJson(key) + "\":\"" + escapeJson(value) + "\"";
        first = false;
    }
    return json + "}}";
}

std::string ReportBook::html(size_t pageNumber) const
{
    // Page 0 counts as page 1, which also keeps page - 1 below from wrapping round.
    const size_t page = std::max<size_t>(pageNumber, 1);
    std::vector<Report> reports;
    size_t received = 0, kept = 0;
    {
        std::lock_guard lock(fMutex);
        received = fReceived;
        kept = fReports.size();
        // With 250 kept and 100 a page, page 3 skips 200 and takes 50; page 4 skips all 250 and
        // takes none, so the iterators stay in range.
        const size_t skip = std::min(kept, (page - 1) * kReportsPerPage);
        const size_t take = std::min(kept - skip, kReportsPerPage);
        // Reverse iterators give the newest first. Copying lets the HTML be built after the lock
        // is released, without holding up add().
        reports.assign(fReports.rbegin() + std::ptrdiff_t(skip), fReports.rbegin() + std::ptrdiff_t(skip + take));
    }
    // Rounds up: 250 kept make 3 pages, and an empty book still has 1.
    const size_t pages = std::max<size_t>(1, (kept + kReportsPerPage - 1) / kReportsPerPage);
    std::string nav;
    if (page > 1) nav += "<a href=\"/reports?page=" + std::to_string(page - 1) + "\">newer</a> ";
    if (page < pages) nav += "<a href=\"/reports?page=" + std::to_string(page + 1) + "\">older</a>";
    std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Reports received</title>"
                        "<style>body{font-family:sans-serif}td,th{padding:2px 8px;text-align:left;"
                        "vertical-align:top}tr:nth-child(even){background:#eee}</style></head><body>\n"
                        "<h1>Reports received</h1>\n<p>" +
                        std::to_string(received) + " so far; the newest " + std::to_string(kept) +
                        " kept, newest first. Page " + std::to_string(page) + " of " + std::to_string(pages) +
                        ". " + nav +
                        "</p>\n<table>\n<tr><th>received</th><th>kind</th><th>name</th>"
                        "<th>song</th><th>app</th><th>device</th><th>request</th></tr>\n";
    for (const auto& r : reports) {
        auto field = [&](const char* key) {
            auto it = r.fields.find(key);
            return it == r.fields.end() ? std::string() : it->second;
        };
        // A song id of 0 leaves the cell blank.
        html += "<tr><td>" + escapeHtml(r.receivedAt) + "</td><td>" + escapeHtml(r.kind) + "</td><td>" +
                escapeHtml(r.name) + "</td><td>" + (r.songId ? std::to_string(r.songId) : "") + "</td><td>" +
                escapeHtml(field("app")) + "</td><td>" +
                escapeHtml(field("name") + " (" + field("model") + ", " + field("os") + ", " + field("duid") + ")") +
                "</td><td><code>" + escapeHtml(r.target) + "</code></td></tr>\n";
    }
    return html + "</table>\n</body></html>\n";
}

} // namespace orvane::demo
