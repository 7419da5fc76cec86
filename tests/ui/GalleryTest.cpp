// The gallery draws the real window through a session's states into one PNG (GALLERY_OUT names
// where to keep it); the states are checked through the screen's own widgets as they are drawn.
#include "Gallery.h"

#include "AboutViewController.h"
#include "AlertView.h"
#include "BarButtonItem.h"
#include "Button.h"
#include "ImageNamed.h"
#include "ImageView.h"
#include "Label.h"
#include "NavigationController.h"
#include "OrvaneEndpoints.h"
#include "PlaybackScreenOutlets.h"
#include "PlaybackViewController3.h"
#include "PlaylistTableView.h"
#include "ProgressView.h"
#include "TestHttpServer.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

using Outlets = PlaybackViewController3::Outlets;

// What one state shows, read off the widgets while the gallery draws it.
struct Seen {
    std::map<QString, QString> texts; // label's name -> its text
    QWidget* waitingPanelOn = nullptr;
    QWidget* statusPanelOn = nullptr;
    QWidget* actionPanelOn = nullptr;
    bool explicitShown = false;
    bool pauseShowsPlay = false;
    bool skipEnabled = false;
    bool toggleOnBar = false;
    float progress = 0;
    std::optional<int> selectedRow;
    QStringList alert; // title, message, buttons
    QString rightBarTitle;
    bool aboutOnTop = false;
};

Seen look(const GalleryScreenState& state)
{
    const Outlets& o = state.playback->outlets();
    Seen seen;
    for (const auto& [name, label] : std::map<QString, platform::Label*>{
             {"title", o.fSongTitle}, {"artist", o.fSongTitle2}, {"rank", o.fRankingLabel}, {"start", o.fStartTime},
             {"end", o.fEndTime}, {"panelTitle", o.fSongActionTitle}, {"panelArtist", o.fSongActionArtist}})
        seen.texts[name] = label->text();
    if (auto* chart = state.window->findChild<platform::Label*>(QStringLiteral("chartTitle")))
        seen.texts["chart"] = chart->text();
    seen.waitingPanelOn = o.fActivityView ? o.fActivityView->parentWidget() : nullptr;
    seen.statusPanelOn = o.fStatusView ? o.fStatusView->parentWidget() : nullptr;
    seen.actionPanelOn = o.fSongActionView ? o.fSongActionView->parentWidget() : nullptr;
    seen.explicitShown = o.fExplicit->isVisibleTo(state.window);
    seen.pauseShowsPlay = o.fPausePlayButton->backgroundImage() == platform::imageNamed(QStringLiteral("play.png"));
    seen.skipEnabled = o.fSkipButton->isEnabled();
    seen.progress = o.fPlayProgressView->progress();
    if (auto row = o.fTableView->indexPathForSelectedRow()) seen.selectedRow = row->row;
    platform::ViewController* top = state.navigation->topViewController();
    seen.toggleOnBar = top == state.playback && top->navigationItem()->rightBarButtonItem() &&
                       top->navigationItem()->rightBarButtonItem() == state.playback->viewToggleButton();
    seen.aboutOnTop = qobject_cast<AboutViewController*>(top) != nullptr;
    if (auto right = top->navigationItem()->rightBarButtonItem()) seen.rightBarTitle = right->title();
    if (const auto alerts = platform::AlertView::shownAlerts(); !alerts.isEmpty()) {
        platform::AlertView* alert = alerts.last();
        seen.alert << alert->title() << alert->message();
        for (int i = 0; i < alert->numberOfButtons(); ++i) seen.alert << alert->buttonTitleAtIndex(i);
    }
    return seen;
}

} // namespace

TEST(Gallery, DrawsTheRealWindowStateByState)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString keep = qEnvironmentVariable("GALLERY_OUT");
    const QString path = keep.isEmpty() ? dir.filePath(QStringLiteral("gallery.png")) : keep;
    // A configured service that must hear nothing: the gallery's requests go to its own.
    TestHttpServer configured;
    const QString configuredHost = QStringLiteral("127.0.0.1:%1").arg(configured.port());
    OrvaneEndpoints::setApiHost(configuredHost);
    OrvaneEndpoints::setWebHost(configuredHost);

    QStringList order;
    std::map<QString, Seen> seen;
    ASSERT_TRUE(writeGallery(path, [&](const GalleryScreenState& state) {
        order << state.name;
        seen[state.name] = look(state);
    }));

    EXPECT_EQ(order, QStringList({"starting", "playing", "paused", "playback-error", "list-error", "flip", "flip",
                                  "list", "action-panel", "about"}));

    struct TextCase { const char* state; const char* label; const char* text; };
    const TextCase texts[] = {
        {"starting", "title", "Initializing Song List..."},
        {"playing", "chart", "2008 Year-End Top 100"},
        {"playing", "title", "Glasshouse Summer"},
        {"playing", "artist", "Kite Parade"},
        {"playing", "rank", "#3"},
        {"playing", "start", "1:15"},
        {"playing", "end", "-2:50"},
        {"action-panel", "panelTitle", "Copper Skyline"},
        {"action-panel", "panelArtist", "Dune Theory"},
    };
    for (const TextCase& c : texts)
        EXPECT_EQ(seen[c.state].texts[c.label], QString::fromUtf8(c.text)) << c.state << " " << c.label;

    const Seen& starting = seen["starting"];
    EXPECT_NE(starting.waitingPanelOn, nullptr);
    EXPECT_FALSE(starting.toggleOnBar);
    EXPECT_FALSE(starting.skipEnabled);

    const Seen& playing = seen["playing"];
    EXPECT_EQ(playing.waitingPanelOn, nullptr);
    EXPECT_NE(playing.statusPanelOn, nullptr);
    EXPECT_TRUE(playing.explicitShown);
    EXPECT_TRUE(playing.toggleOnBar);
    EXPECT_TRUE(playing.skipEnabled);
    EXPECT_FALSE(playing.pauseShowsPlay);
    EXPECT_NEAR(playing.progress, 75.0 / 245.0, 1e-4);
    EXPECT_TRUE(seen["paused"].pauseShowsPlay);

    EXPECT_EQ(seen["playback-error"].alert,
              QStringList({"Playback Error", "Sorry, I couldn't connect to Orvane.", "Exit", "Retry"}));
    EXPECT_EQ(seen["list-error"].alert, QStringList({"Play List Error", "Unable to get Song List from Orvane", "OK"}));
    EXPECT_TRUE(seen["list"].alert.isEmpty()) << "the alerts are dismissed once drawn";

    EXPECT_EQ(seen["list"].selectedRow, 2);
    EXPECT_EQ(seen["list"].actionPanelOn, nullptr);
    EXPECT_NE(seen["action-panel"].actionPanelOn, nullptr);
    EXPECT_TRUE(seen["about"].aboutOnTop);
    EXPECT_EQ(seen["about"].rightBarTitle, QStringLiteral("Tell a Friend")) << "the settings came from the built-in service";

    // One page of four windows to a row and the pictures below; a PNG of that size.
    const QImage page(path);
    ASSERT_FALSE(page.isNull());
    EXPECT_GE(page.width(), 4 * 320);
    EXPECT_GE(page.height(), 3 * 480);
    const qint64 bytes = QFileInfo(path).size();
    EXPECT_GT(bytes, 100 * 1024);
    EXPECT_LT(bytes, 8 * 1024 * 1024);

    // Nothing is left behind: no alert, no window, the service hosts as they were.
    EXPECT_TRUE(platform::AlertView::shownAlerts().isEmpty());
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << QApplication::topLevelWidgets().size();
    EXPECT_EQ(OrvaneEndpoints::apiHost(), configuredHost);
    EXPECT_EQ(OrvaneEndpoints::webHost(), configuredHost);
    EXPECT_TRUE(configured.received().empty()) << configured.received().front().target;
    OrvaneEndpoints::clearOverrides();
}

TEST(Gallery, ReportsAFileItCannotWrite)
{
    EXPECT_FALSE(writeGallery(QStringLiteral("/proc/no-such-dir/gallery.png")));
}
