// The playback screen for people who do not use the mouse or do not see the screen: what
// assistive technology reads of every control (through Qt's accessibility interfaces, as the
// AT-SPI bridge reads them), Tab focus with its ring, and the keys.
#include "SessionFixture.h"

#include "AFlippingView.h"
#include "AMiniAlbumArtView.h"
#include "ActivityIndicatorView.h"
#include "AboutViewController.h"
#include "AlertView.h"
#include "Button.h"
#include "FocusRing.h"
#include "ImageView.h"
#include "Label.h"
#include "NavigationController.h"
#include "PlaybackScreenOutlets.h"
#include "PlaylistTableView.h"
#include "ProgressView.h"
#include "SystemVolume.h"
#include "UrlOpenRecorder.h"
#include "VolumeSlider.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <optional>

namespace {

QAccessibleInterface* accessible(QWidget* widget)
{
    return widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
}

std::optional<double> valueOf(QAccessibleInterface* a)
{
    QAccessibleValueInterface* value = a ? a->valueInterface() : nullptr;
    if (!value) return std::nullopt;
    return value->currentValue().toDouble();
}

struct Expected {
    const char* control;
    QWidget* widget;
    QAccessible::Role role;
    QString name;
    std::optional<double> value = std::nullopt;
    bool available = true;
};

void expectAccessible(const std::vector<Expected>& table)
{
    for (const Expected& e : table) {
        SCOPED_TRACE(e.control);
        QAccessibleInterface* a = accessible(e.widget);
        ASSERT_TRUE(a && a->isValid());
        EXPECT_EQ(a->role(), e.role);
        EXPECT_EQ(a->text(QAccessible::Name), e.name);
        if (e.value) {
            ASSERT_TRUE(valueOf(a).has_value()) << "has no value";
            EXPECT_NEAR(*valueOf(a), *e.value, 0.5);
        }
        EXPECT_EQ(!a->state().disabled, e.available);
    }
}

bool panelShown(const SessionFixture& s)
{
    return s.views().fSongActionView->parentWidget() == s.views().fPlaylistView && s.views().fSongActionView->isVisible();
}

bool listShown(const SessionFixture& s)
{
    return s.views().fPlaylistView->parentWidget() && s.views().fPlaylistView->isVisible();
}

// A key as the keyboard sends it: to the widget that has the focus (shortcuts come first).
void press(QWidget* window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window, Qt::Key(key), modifiers);
}

void activate(QWidget* window)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

// The widgets Tab reaches from the current focus on, until it comes round again.
QList<QWidget*> tabOrder(QWidget* window)
{
    QList<QWidget*> reached;
    for (int i = 0; i < 40; ++i) {
        press(window, Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        if (!focus || reached.contains(focus)) break;
        reached << focus;
    }
    return reached;
}

// Tabs on until `target` has the focus; false when it never comes.
bool tabTo(QWidget* window, QWidget* target)
{
    for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i) press(window, Qt::Key_Tab);
    return QApplication::focusWidget() == target;
}

} // namespace

TEST(SessionDesktop, EveryControlAndTextHasANameRoleAndValue)
{
    SessionFixture s;
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    const auto& v = s.views();
    const ASongPtr song = s.screen()->currentSong();
    auto* slider = s.window()->findChild<platform::VolumeSlider*>();
    ASSERT_TRUE(slider);
    const double volume = 100.0 * slider->volume();

    expectAccessible({
        {"pause/play", v.fPausePlayButton, QAccessible::Button, QStringLiteral("Pause")},
        {"skip", v.fSkipButton, QAccessible::Button, QStringLiteral("Skip")},
        {"buy", v.fBuyButton, QAccessible::Button, QStringLiteral("Buy")},
        {"about", v.fAboutButton, QAccessible::Button, QStringLiteral("About")},
        {"times toggle", v.fStatusControlOverlay, QAccessible::CheckBox, QStringLiteral("Elapsed and remaining time")},
        {"titles", v.fSongTitleControl, QAccessible::Button, QStringLiteral("Find the song in the list")},
        {"title", v.fSongTitle, QAccessible::StaticText, song->songName()},
        {"artist", v.fSongTitle2, QAccessible::StaticText, song->artistName()},
        {"rank", v.fRankingLabel, QAccessible::StaticText, v.fRankingLabel->text()},
        {"album art", v.fAlbumArtImageView, QAccessible::Graphic, QStringLiteral("Album art")},
        {"explicit mark", v.fExplicit, QAccessible::Graphic, QStringLiteral("Explicit")},
        {"volume", slider, QAccessible::Slider, QStringLiteral("Volume"), volume},
        {"list toggle", s.screen()->miniAlbumArtView(), QAccessible::CheckBox, QStringLiteral("Song list")},
        {"elapsed", v.fStartTime, QAccessible::StaticText, v.fStartTime->text()},
        {"progress", v.fPlayProgressView, QAccessible::ProgressBar, QStringLiteral("Progress"),
         100.0 * v.fPlayProgressView->progress()},
        {"song panel", v.fSongActionView.data(), QAccessible::Dialog, QStringLiteral("Song actions")},
        {"waiting", v.fSpinner, QAccessible::Animation, QStringLiteral("Loading")},
    });
    EXPECT_EQ(accessible(v.fRankingLabel)->text(QAccessible::Description), QStringLiteral("Chart position"));
    EXPECT_FALSE(v.fRankingLabel->text().isEmpty());
    EXPECT_EQ(accessible(slider)->text(QAccessible::Value), QStringLiteral("%1 %").arg(qRound(volume)));

    // The play/pause button says what it will do; skip says when it cannot be used.
    s.screen()->pauseOrPlay();
    s.screen()->skip();
    expectAccessible({
        {"pause/play, paused", v.fPausePlayButton, QAccessible::Button, QStringLiteral("Play")},
        {"skip, skipping", v.fSkipButton, QAccessible::Button, QStringLiteral("Skip"), std::nullopt, false},
    });
    ASSERT_TRUE(s.waitUntilListening());
    EXPECT_EQ(accessible(v.fPausePlayButton)->text(QAccessible::Name), QStringLiteral("Pause")) << "a new song plays";

    // Setting the value through the interface moves the slider, as a screen reader's user would.
    accessible(slider)->valueInterface()->setCurrentValue(40.0);
    EXPECT_EQ(slider->value(), 400);
    EXPECT_FLOAT_EQ(platform::SystemVolume::sharedInstance().volume(), 0.4f);

    // The list reads its rows in order: rank, title, artist.
    QTest::mouseClick(s.screen()->miniAlbumArtView(), Qt::LeftButton);
    ASSERT_TRUE(s.waitFor([&] { return listShown(s) && s.screen()->selectedRow().has_value(); }, 5000));
    // The toggle keeps its name and reads on while the list is shown.
    EXPECT_EQ(accessible(s.screen()->miniAlbumArtView())->text(QAccessible::Name), QStringLiteral("Song list"));
    EXPECT_TRUE(accessible(s.screen()->miniAlbumArtView())->state().checked);
    QAccessibleInterface* list = accessible(v.fTableView);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Song list"));
    ASSERT_GT(list->childCount(), 0);
    const int firstRow = v.fTableView->indexPathForRowAtPoint(QPointF(0, 1))->row;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* row = list->child(i);
        ASSERT_TRUE(row);
        const ASongPtr rowSong = s.screen()->songs()->at(firstRow + i);
        EXPECT_EQ(row->role(), QAccessible::ListItem);
        EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("%1, %2, %3").arg(rowSong->weight()).arg(rowSong->songName(), rowSong->artistName()));
        EXPECT_EQ(row->state().selected, s.screen()->selectedRow()->row == firstRow + i);
        EXPECT_EQ(row->parent()->object(), v.fTableView);
        EXPECT_EQ(list->indexOfChild(row), i);
    }

    // An alert reads its title and message, and its buttons by their titles.
    auto* alert = new platform::AlertView(QStringLiteral("Notice"), QStringLiteral("This list plays in shuffle mode for licensing reasons."),
                                          nullptr, QStringLiteral("OK"));
    alert->show();
    QAccessibleInterface* a = accessible(alert);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::AlertMessage);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Notice"));
    EXPECT_EQ(a->text(QAccessible::Description), QStringLiteral("This list plays in shuffle mode for licensing reasons."));
    QAccessibleInterface* ok = accessible(alert->buttonAtIndex(0));
    EXPECT_EQ(ok->role(), QAccessible::Button);
    EXPECT_EQ(ok->text(QAccessible::Name), QStringLiteral("OK"));
    EXPECT_EQ(QApplication::focusWidget(), alert->buttonAtIndex(0)) << "Enter answers it";
    SessionFixture::press(alert, QStringLiteral("OK"));
}

TEST(SessionDesktop, TabReachesEveryControlAndTheRingShowsWhere)
{
    SessionFixture s;
    s.start();
    activate(s.window());
    ASSERT_TRUE(s.waitUntilListening());
    const auto& v = s.views();
    auto* slider = s.window()->findChild<platform::VolumeSlider*>();

    const QList<QWidget*> order = tabOrder(s.window());
    for (QWidget* control : std::initializer_list<QWidget*>{s.screen()->miniAlbumArtView(), v.fStatusControlOverlay,
                                                            v.fAboutButton, v.fPausePlayButton, v.fSkipButton, v.fBuyButton, slider})
        EXPECT_TRUE(order.contains(control)) << control->objectName().toStdString() << " is not reached by Tab";
    // Finding the song in the list does nothing while the art is shown, so Tab passes it by.
    EXPECT_FALSE(order.contains(v.fSongTitleControl));

    // The ring lies around the focused control, above everything else, and goes on a click.
    press(s.window(), Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    platform::FocusRing* ring = platform::FocusRing::ofWindow(s.window());
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_EQ(ring->target(), focused);
    EXPECT_TRUE(ring->geometry().contains(QRect(focused->mapTo(s.window(), QPoint(0, 0)), focused->size())));
    QTest::mouseClick(v.fSongTitleControl, Qt::LeftButton);
    EXPECT_FALSE(ring->isVisible());

    // Enter presses the focused button (Space stays pause and play).
    ASSERT_TRUE(tabTo(s.window(), v.fPausePlayButton));
    press(s.window(), Qt::Key_Return);
    EXPECT_TRUE(s.screen()->paused());
    press(s.window(), Qt::Key_Space);
    EXPECT_FALSE(s.screen()->paused());
    EXPECT_EQ(QApplication::focusWidget(), v.fPausePlayButton);
}

TEST(SessionDesktop, KeysOpenAndCloseWhatTheirControlsDo)
{
    SessionFixture s;
    platform::UrlOpenRecorder opened;
    s.start();
    QWidget* window = s.window();
    activate(window);
    ASSERT_TRUE(s.waitUntilListening());
    const auto& v = s.views();
    auto* slider = window->findChild<platform::VolumeSlider*>();
    platform::SystemVolume& system = platform::SystemVolume::sharedInstance();
    const float volumeBefore = system.volume();

    // Volume: the volume keys and Ctrl+Up/Down step the slider, and the system volume with it.
    slider->setValue(500);
    const struct {
        QKeySequence key;
        int value;
    } steps[] = {{QKeySequence(Qt::Key_VolumeUp), 550}, {QKeySequence(Qt::CTRL | Qt::Key_Up), 600},
                 {QKeySequence(Qt::Key_VolumeDown), 550}, {QKeySequence(Qt::CTRL | Qt::Key_Down), 500}};
    for (const auto& step : steps) {
        QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget() : window, step.key);
        EXPECT_EQ(slider->value(), step.value) << step.key.toString().toStdString();
        EXPECT_FLOAT_EQ(system.volume(), step.value / 1000.0f);
    }
    // With the slider focused the arrows are its own: Right and Up raise the volume, Left and Down
    // lower it, and nothing is skipped.
    ASSERT_TRUE(tabTo(window, slider));
    const struct {
        Qt::Key key;
        int value;
    } arrows[] = {{Qt::Key_Right, 550}, {Qt::Key_Up, 600}, {Qt::Key_Left, 550}, {Qt::Key_Down, 500}};
    for (const auto& arrow : arrows) {
        press(window, arrow.key);
        EXPECT_EQ(slider->value(), arrow.value) << QKeySequence(arrow.key).toString().toStdString();
        EXPECT_TRUE(s.screen()->okToSkip()) << "skipped by " << QKeySequence(arrow.key).toString().toStdString();
    }
    // The mute key silences the volume and gives it back; a volume raised meanwhile is muted again.
    const struct {
        Qt::Key key;
        int value;
    } mutes[] = {{Qt::Key_VolumeMute, 0}, {Qt::Key_VolumeMute, 500}, {Qt::Key_VolumeMute, 0},
                 {Qt::Key_VolumeUp, 50}, {Qt::Key_VolumeMute, 0}, {Qt::Key_VolumeMute, 50}};
    for (const auto& mute : mutes) {
        press(window, mute.key);
        EXPECT_EQ(slider->value(), mute.value) << QKeySequence(mute.key).toString().toStdString();
        EXPECT_FLOAT_EQ(system.volume(), mute.value / 1000.0f);
    }
    system.setVolume(volumeBefore);

    // B buys the song that plays.
    press(window, Qt::Key_B);
    const QString buy = s.screen()->currentSong()->buyURL();
    EXPECT_EQ(opened.urls(), buy.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(buy)});

    // Escape with nothing open does nothing; with the list shown it goes back to the art.
    press(window, Qt::Key_Escape);
    EXPECT_FALSE(listShown(s));
    press(window, Qt::Key_L);
    ASSERT_TRUE(s.waitFor([&] { return listShown(s) && s.screen()->selectedRow().has_value(); }, 5000));

    // Enter on the focused row opens that row's panel; Escape closes the panel, then the list.
    PlaylistTableView* table = v.fTableView;
    ASSERT_TRUE(tabTo(window, table));
    const int row = table->focusRow();
    EXPECT_EQ(row, s.screen()->selectedRow()->row) << "the focus comes to the selected row";
    press(window, Qt::Key_Down);
    ASSERT_EQ(table->focusRow(), qMin(row + 1, table->numberOfRows() - 1));
    press(window, Qt::Key_Return);
    ASSERT_TRUE(s.waitFor([&] { return panelShown(s); }, 3000));
    EXPECT_EQ(s.screen()->actionPanelSong(), s.screen()->songs()->at(table->focusRow()));
    press(window, Qt::Key_Escape);
    ASSERT_TRUE(s.waitFor([&] { return !panelShown(s); }, 3000));
    EXPECT_TRUE(listShown(s));
    press(window, Qt::Key_Escape);
    ASSERT_TRUE(s.waitFor([&] { return s.screen()->miniAlbumArtView()->isFrontVisible() && !listShown(s); }, 5000));

    // I opens About; Escape goes back from it, which starts a new session.
    press(window, Qt::Key_I);
    ASSERT_TRUE(s.waitFor([&] { return qobject_cast<AboutViewController*>(s.navigation()->topViewController()); }, 10000));
    ASSERT_TRUE(s.waitFor([&] { return QApplication::activeWindow() == window; }, 2000));
    press(window, Qt::Key_Escape);
    ASSERT_TRUE(s.waitFor([&] { return s.navigation()->topViewController() == s.screen(); }, 10000));
    ASSERT_TRUE(s.waitUntilListening());

    // Anywhere but on the slider, Right skips.
    ASSERT_TRUE(tabTo(window, v.fPausePlayButton));
    const ASongPtr skipped = s.screen()->currentSong();
    press(window, Qt::Key_Right);
    EXPECT_FALSE(s.screen()->okToSkip());
    EXPECT_TRUE(s.waitFor([&] { return s.screen()->currentSong() != skipped && s.screen()->okToSkip(); }));
}

TEST(SessionDesktop, TheFocusFollowsThePanelAndTheListAndStaysOnWhatCanBeSeen)
{
    SessionFixture s;
    s.start();
    QWidget* window = s.window();
    activate(window);
    ASSERT_TRUE(s.waitUntilListening());
    const auto& v = s.views();
    PlaylistTableView* table = v.fTableView;
    platform::FocusRing* ring = nullptr;
    auto ringAround = [&](QWidget* w) {
        ring = platform::FocusRing::ofWindow(window);
        return ring && ring->isVisible() && ring->target() == w
               && ring->geometry().contains(QRect(w->mapTo(window, QPoint(0, 0)), w->size()));
    };

    // At the start the keyboard is on a control that acts.
    EXPECT_EQ(QApplication::focusWidget(), v.fPausePlayButton);

    // L flips to the list and the focus goes with it, onto the playing song's row; finding the
    // song in the list is a Tab stop now.
    ASSERT_TRUE(tabTo(window, s.screen()->miniAlbumArtView()));
    press(window, Qt::Key_L);
    ASSERT_TRUE(s.waitFor([&] { return listShown(s) && QApplication::focusWidget() == table; }, 5000));
    ASSERT_TRUE(s.screen()->selectedRow().has_value());
    EXPECT_EQ(table->focusRow(), s.screen()->selectedRow()->row);
    EXPECT_TRUE(tabOrder(window).contains(v.fSongTitleControl));
    ASSERT_TRUE(tabTo(window, table));

    // A row's panel takes the focus on its first button; Tab and Shift+Tab go round its buttons,
    // and the ring is on the button, not on the row under the panel.
    press(window, Qt::Key_Down);
    const int row = table->focusRow();
    press(window, Qt::Key_Return);
    ASSERT_TRUE(s.waitFor([&] { return panelShown(s); }, 3000));
    EXPECT_EQ(QApplication::focusWidget(), v.fSongActionBuyButton);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget* focus;
    } moves[] = {
        {Qt::Key_Tab, Qt::NoModifier, v.fSongActionVideoButton}, {Qt::Key_Tab, Qt::NoModifier, v.fSongActionCancelButton},
        {Qt::Key_Tab, Qt::NoModifier, v.fSongActionBuyButton},   {Qt::Key_Tab, Qt::ShiftModifier, v.fSongActionCancelButton},
        {Qt::Key_Backtab, Qt::NoModifier, v.fSongActionVideoButton},
    };
    for (const auto& move : moves) {
        press(window, move.key, move.modifiers);
        EXPECT_EQ(QApplication::focusWidget(), move.focus) << QKeySequence(move.key | move.modifiers).toString().toStdString();
        EXPECT_TRUE(ringAround(move.focus));
    }

    // The ring never lies over what covers its control: with the focus on a row beneath the
    // panel, no ring is drawn.
    QWidget* panel = v.fSongActionView.data();
    const QPoint underPanel = table->viewport()->mapFrom(window, panel->mapTo(window, panel->rect().center()));
    const std::optional<platform::IndexPath> covered = table->indexPathForRowAtPoint(QPointF(underPanel));
    ASSERT_TRUE(covered.has_value());
    table->setFocusRow(covered->row, false);
    table->setFocus(Qt::TabFocusReason);
    ring = platform::FocusRing::ofWindow(window);
    EXPECT_FALSE(ring && ring->isVisible()) << "a ring for the row under the panel";

    // Escape closes the panel and gives the focus back to its row.
    v.fSongActionCancelButton->setFocus(Qt::TabFocusReason);
    press(window, Qt::Key_Escape);
    ASSERT_TRUE(s.waitFor([&] { return !panelShown(s); }, 3000));
    EXPECT_EQ(QApplication::focusWidget(), table);
    EXPECT_EQ(table->focusRow(), row);
}
