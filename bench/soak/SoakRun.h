// A fault soak of the whole player in this process: the real playback screen in a window on the
// offscreen platform, the real request manager, download, player (null output) and reporter,
// against the substitute service behind a fault relay on loopback. Faults are switched at random
// between songs and a person's actions come at random through the widgets and keys; alerts are
// answered "Retry" (or "OK"), never "Exit". Needs a QApplication; runs on the main thread.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct SoakOptions {
    int songs = 200;             // songs asked for; the run ends once the last of them has ended
    std::uint32_t seed = 1;
    double timeLimitSeconds = 0; // 0: none; the run ends there, song count reached or not
    bool shortSongs = true;      // 4 to 8 second songs
    // Faults that cost half a minute or more each (stalls past the download's time-outs, a
    // trickle under its minimum rate); off for the quick version.
    bool longFaults = true;
    std::string cacheDir;        // the service's song cache; empty: its default
    double hangSeconds = 90;     // no new song, no alert and no time update for longer is a hang
    double documentTimeout = 5;  // the service client's idle time-out, shortened so stalls can pass it
    bool verbose = false;        // the player's log lines on standard error
};

struct SoakFigure {
    std::string name;
    std::string value;
    std::string goal;
    bool passed = true;
};

struct SoakResult {
    std::vector<SoakFigure> figures;
    std::map<std::string, long long> counts; // faults armed, actions taken, alerts by title ...
    bool passed() const;
    // The summary table, one figure or count a line.
    std::string table() const;
};

SoakResult runSoak(const SoakOptions& options);
