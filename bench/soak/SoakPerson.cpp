// The person at the screen. Controls are used only when a person could use them (enabled, on
// screen), and a paused song is always played again a few seconds later, so the person never
// leaves the session stuck on purpose.
#include "SoakParts.h"

#include "AMiniAlbumArtView.h"
#include "Button.h"
#include "NavigationController.h"
#include "PlaybackScreenOutlets.h"
#include "PlaybackViewController3.h"
#include "PlaylistTableView.h"
#include "TableViewCell.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include <vector>

namespace {

// Only what is on screen can be tapped: a view on the hidden side of the flip cannot.
void click(QWidget* widget)
{
    if (widget && widget->isVisible()) QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

} // namespace

SoakPerson::SoakPerson(PlaybackViewController3* screen, platform::NavigationController* navigation, QWidget* window,
                       std::mt19937& random, SoakCounts& counts)
    : screen_(screen), navigation_(navigation), window_(window), random_(random), counts_(counts)
{
}

void SoakPerson::tick(double now, bool alertUp)
{
    if (running_ || !screen_) return;
    if (step_) {
        if (now >= stepAt_) {
            auto step = std::exchange(step_, {});
            runQueued([step, now] { step(now); });
        }
        return;
    }
    if (alertUp || now < nextActionAt_) return;
    nextActionAt_ = now + uniform(1.0, 5.0);
    act(now);
}

void SoakPerson::runQueued(std::function<void()> action)
{
    running_ = true;
    QTimer::singleShot(0, screen_, [this, action] {
        action();
        running_ = false;
    });
}

void SoakPerson::later(double now, double delay, std::function<void(double)> step)
{
    step_ = std::move(step);
    stepAt_ = now + delay;
}

bool SoakPerson::onPlaybackScreen() const
{
    return navigation_->topViewController() == screen_.data();
}

bool SoakPerson::listShown() const
{
    return screen_->outlets().fPlaylistView->isVisible();
}

void SoakPerson::act(double now)
{
    if (!onPlaybackScreen()) return;
    struct Action {
        const char* name;
        int weight;
        std::function<void()> run;
    };
    const auto& v = screen_->outlets();
    const std::vector<Action> actions = {
        {"skip", 12, [this] { skip(); }},
        {"pause", 10, [this, now] { pause(now); }},
        {"flip", 8, [this] { flip(); }},
        {"tap in the list", 14, [this, now] { tapInList(now); }},
        {"status panel", 5, [&v] { click(v.fStatusControlOverlay); }},
        {"title (find in the list)", 4, [&v] { click(v.fSongTitleControl); }},
        {"About and back", 4, [this, now] { visitAbout(now); }},
        {"nothing", 12, [] {}},
    };
    int total = 0;
    for (const Action& a : actions) total += a.weight;
    int pick = std::uniform_int_distribution<int>(0, total - 1)(random_);
    for (const Action& a : actions) {
        if (pick < a.weight) {
            ++counts_[std::string("action: ") + a.name];
            note(now, a.name);
            runQueued(a.run);
            return;
        }
        pick -= a.weight;
    }
}

void SoakPerson::note(double now, const std::string& what)
{
    char at[32];
    std::snprintf(at, sizeof at, "%.1f s ", now);
    recent_.push_back(at + what);
    std::fprintf(stderr, "soak: %s\n", recent_.back().c_str());
    if (recent_.size() > 12) recent_.pop_front();
}

std::string SoakPerson::recentActions() const
{
    std::string out;
    for (const std::string& line : recent_) out += "  " + line + "\n";
    return out;
}

// Keys go to the active window only: a person clicks the window first.
void SoakPerson::pressKey(Qt::Key key)
{
    if (!window_->isActiveWindow()) {
        ++counts_["action: window activated for a key"];
        window_->activateWindow();
    }
    QTest::keyClick(window_, key);
}

void SoakPerson::skip()
{
    if (!screen_->canSkip()) return;
    if (onSongInterrupted) onSongInterrupted();
    if (std::uniform_int_distribution<int>(0, 1)(random_) == 0) click(screen_->outlets().fSkipButton);
    else pressKey(Qt::Key_Right);
}

void SoakPerson::pause(double now)
{
    if (screen_->playbackStatus() != PlaybackViewController3::PlaybackStatus::Playing || !screen_->canPausePlay()) return;
    const bool byKey = std::uniform_int_distribution<int>(0, 1)(random_) == 0;
    const auto press = [this, byKey] {
        if (byKey) pressKey(Qt::Key_Space);
        else click(screen_->outlets().fPausePlayButton);
    };
    press();
    // A new song plays by itself; only a pause still standing is lifted.
    note(now, byKey ? "pause by key" : "pause by button");
    later(now, uniform(0.3, 4.0), [this, press, byKey](double at) {
        if (!screen_->paused() || !onPlaybackScreen()) return;
        note(at, byKey ? "play again by key" : "play again by button");
        press();
        if (screen_->paused()) ++counts_["action: play again had no effect"];
    });
}

void SoakPerson::flip()
{
    if (std::uniform_int_distribution<int>(0, 1)(random_) == 0) pressKey(Qt::Key_L);
    else click(screen_->miniAlbumArtView());
}

void SoakPerson::tapInList(double now)
{
    const auto& songs = screen_->songs();
    if (!listShown() || !songs || songs->isEmpty()) {
        flip();
        return;
    }
    const int row = std::uniform_int_distribution<int>(0, int(songs->size()) - 1)(random_);
    PlaylistTableView* table = screen_->outlets().fTableView;
    table->scrollToRowAtIndexPath(platform::IndexPath{0, row}, platform::TableView::ScrollPosition::Middle, false);
    platform::TableViewCell* cell = table->cellForRowAtIndexPath(platform::IndexPath{0, row});
    if (!cell) return;
    const bool twice = std::uniform_int_distribution<int>(0, 3)(random_) == 0;
    click(cell->contentView());
    if (twice) {
        if ((cell = table->cellForRowAtIndexPath(platform::IndexPath{0, row}))) click(cell->contentView());
        ++counts_["action: double tap"];
        return;
    }
    // The panel opens a moment after a single tap; then one of its buttons.
    later(now, uniform(0.5, 2.0), [this](double) {
        const auto& v = screen_->outlets();
        if (!v.fSongActionView || !v.fSongActionView->isVisible()) return;
        const int which = std::uniform_int_distribution<int>(0, 4)(random_);
        click(which == 0 ? v.fSongActionBuyButton : which == 1 ? v.fSongActionVideoButton : v.fSongActionCancelButton);
    });
}

void SoakPerson::recover(double now)
{
    if (running_ || !onPlaybackScreen()) return;
    step_ = {};
    note(now, "About and back, to get going again");
    runQueued([this, now] { visitAbout(now); });
}

void SoakPerson::visitAbout(double now)
{
    if (onAboutVisit) onAboutVisit();
    if (onSongInterrupted) onSongInterrupted();
    click(screen_->outlets().fAboutButton);
    later(now, uniform(0.5, 2.5), [this](double at) { leaveAbout(at); });
}

void SoakPerson::leaveAbout(double now)
{
    if (onPlaybackScreen()) return;
    click(navigation_->navigationBar()->backButton());
    // Pressed while the screens were still sliding: press again.
    if (!onPlaybackScreen()) later(now, 1.0, [this](double at) { leaveAbout(at); });
}
