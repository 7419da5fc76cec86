// One usage report as the substitute service received it: a playback event at a callback URL or a
// notification at the notify endpoint.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace orvane::demo {

// Reports kept in memory, the newest; older ones live on only in the report log. A player sends
// three events a song and one notice a start, so this is hours of listening, and at most a few MB
// even when every report is as long as a request may be.
inline constexpr size_t kReportsKept = 500;

struct Report {
    std::string kind;    // "event" or "notify"
    std::string name;    // the event ("play_started", "play_thirty", "play_finished") or the notification
    int chartId = 0;     // events only
    int songId = 0;      // events only
    long long play = 0;  // events only: which play answer handed out the callback
    std::string target;  // the request target exactly as it arrived (path and query)
    // The identity tail's values, percent-decoded: "app", "duid", "model", "os", "name".
    std::map<std::string, std::string> fields;
    std::string receivedAt; // UTC, ISO 8601 with milliseconds
};

} // namespace orvane::demo
