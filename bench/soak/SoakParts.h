// The soak's moving parts inside runSoak: the fault plan that spoils the coming song, and the
// person who uses the screen. Both run on the main thread and draw from the run's one generator,
// so a seed replays the same choices (timing still varies with the machine).
#pragma once

#include "SoakRelay.h"

#include <QPointer>

#include <deque>

#include <functional>
#include <map>
#include <random>
#include <string>

class PlaybackViewController3;
class QWidget;
namespace orvane::demo {
class DemoService;
}
namespace platform {
class NavigationController;
}

using SoakCounts = std::map<std::string, long long>;

class SoakFaultPlan {
public:
    SoakFaultPlan(std::mt19937& random, SoakCounts& counts, bool longFaults, double documentTimeout)
        : random_(random), counts_(counts), longFaults_(longFaults), documentTimeout_(documentTimeout)
    {
    }

    // The faults for the session's start: a chart list that breaks once (the request manager
    // tries again).
    void armForStart(orvane::demo::DemoService& service);
    // Picks what spoils the next song (often nothing) and switches it on, replacing what was left;
    // returns its name.
    std::string armForNextSong(orvane::demo::DemoService& service, SoakRelay& relay);
    // Whether the fault of that name leaves a song that plays, but shorter than its length.
    static bool shortensTheSong(const std::string& fault);
    // A visit to About: its settings may break, and so may the song list the session fetches
    // again on the way back. Added to the song's faults.
    void armForAboutVisit(orvane::demo::DemoService& service);

private:
    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    std::mt19937& random_;
    SoakCounts& counts_;
    bool longFaults_;
    double documentTimeout_;
};

// A person at the screen: every few seconds one of skip, pause and play again, flip to the list
// and back, taps in the list and on its action panel, the status panel, the title, About and
// back, through the widgets or the keys. Each action runs as a queued call of its own, so one
// that waits inside the screen (coming back from About fetches the song list) never holds up
// the soak's clock.
class SoakPerson {
public:
    SoakPerson(PlaybackViewController3* screen, platform::NavigationController* navigation, QWidget* window,
               std::mt19937& random, SoakCounts& counts);

    // Called on every tick with the soak's clock; `alertUp` holds the person back.
    void tick(double now, bool alertUp);
    // Told before About is pressed (for its faults) and when a song is cut short by an action.
    std::function<void()> onAboutVisit;
    std::function<void()> onSongInterrupted;
    // What a person does with a session that stands still: About and back, which starts a new one.
    void recover(double now);
    // The latest actions with the soak's clock, for a hang's evidence.
    std::string recentActions() const;

private:
    void act(double now);
    void note(double now, const std::string& what);
    void pressKey(Qt::Key key);
    void runQueued(std::function<void()> action);
    void later(double now, double delay, std::function<void(double)> step);
    void skip();
    void pause(double now);
    void flip();
    void tapInList(double now);
    void visitAbout(double now);
    void leaveAbout(double now);
    bool onPlaybackScreen() const;
    bool listShown() const;
    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); }

    QPointer<PlaybackViewController3> screen_;
    platform::NavigationController* navigation_;
    QPointer<QWidget> window_;
    std::mt19937& random_;
    SoakCounts& counts_;
    double nextActionAt_ = 3;
    // A step of an action under way (resume after a pause, leave About, close the panel).
    std::function<void(double)> step_;
    double stepAt_ = 0;
    bool running_ = false; // a queued action has not returned yet
    std::deque<std::string> recent_;
};
