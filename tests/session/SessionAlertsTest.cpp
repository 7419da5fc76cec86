// Behind an alert nothing acts: while "Error", "Play List Error" or "Playback Error" is up, every
// key, tap and media-control call meant for the screen behind it is held back (no request, no
// screen, no second alert, no change), the media controls say they cannot be used, and the
// alert's own button then takes the session on as before.
#include "SessionFixture.h"

#include "ALocalFilePlayer.h"
#include "AMiniAlbumArtView.h"
#include "AlertModality.h"
#include "AlertView.h"
#include "Button.h"
#include "ImageView.h"
#include "MOrvaneFeedbackManager.h"
#include "MprisBridge.h"
#include "MprisClient.h"
#include "NavigationController.h"
#include "PlaybackScreenOutlets.h"
#include "PlaylistTableView.h"
#include "PrivateSessionBus.h"
#include "TableViewCell.h"
#include "UrlOpenRecorder.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <sstream>

using orvane::demo::Options;

namespace {

const QString kNextSongLine = QStringLiteral("Getting next song for playlist: ");
const QStringList kCanProperties{"CanGoNext", "CanPlay", "CanPause"};

// What an input behind the alert could change, read all at once.
struct Behind {
    long long serviceRequests = 0;
    int requestLines = 0;
    int screens = 0;
    QList<platform::AlertView*> alerts;
    bool paused = false;
    bool statusOn = false;
    bool artInFront = false;
    bool panelShown = false;
    bool okToSkip = false;
    bool playing = false;
    QList<QUrl> opened;
    bool focusInAlert = false;

    bool operator==(const Behind&) const = default;

    std::string describe() const
    {
        std::ostringstream out;
        out << "requests " << serviceRequests << ", request lines " << requestLines << ", screens " << screens
            << ", alerts " << alerts.size() << ", paused " << paused << ", status " << statusOn << ", art in front "
            << artInFront << ", panel " << panelShown << ", skip " << okToSkip << ", playing " << playing << ", opened "
            << opened.size() << ", focus in the alert " << focusInAlert;
        return out.str();
    }
};

Behind behind(const SessionFixture& s, const platform::UrlOpenRecorder& opened)
{
    Behind b;
    b.serviceRequests = const_cast<SessionFixture&>(s).service().service().stats().requestsReceived;
    b.requestLines = int(s.requestLines().size());
    b.screens = int(s.navigation()->viewControllers().size());
    b.alerts = platform::AlertView::shownAlerts();
    b.paused = s.screen()->paused();
    b.statusOn = s.screen()->isStatusOn();
    b.artInFront = s.screen()->miniAlbumArtView()->isFrontVisible();
    b.panelShown = s.views().fSongActionView->parentWidget() != nullptr;
    b.okToSkip = s.screen()->okToSkip();
    b.playing = ALocalFilePlayer::sharedInstance()->isPlaying();
    b.opened = opened.urls();
    b.focusInAlert = platform::AlertModality::isInsideAlert(QApplication::focusWidget());
    return b;
}

// A key sent to the screen behind the alert, and, where the focused button would not take it
// as its own press, as the keyboard sends it: to the focused widget.
void pressKey(const SessionFixture& s, Qt::Key key)
{
    QTest::keyClick(s.screen()->view(), key);
    if (key == Qt::Key_Space || key == Qt::Key_Return) return;
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : s.window(), key);
}

void tap(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

struct Input {
    const char* name;
    std::function<void(SessionFixture&, MprisClient&)> give;
};

std::vector<Input> inputsBehindTheAlert()
{
    std::vector<Input> inputs;
    const std::pair<const char*, Qt::Key> keys[] = {{"I", Qt::Key_I},         {"L", Qt::Key_L},
                                                    {"B", Qt::Key_B},         {"Right", Qt::Key_Right},
                                                    {"Space", Qt::Key_Space}, {"Escape", Qt::Key_Escape}};
    for (const auto& [name, key] : keys)
        inputs.push_back({name, [key = key](SessionFixture& s, MprisClient&) { pressKey(s, key); }});
    inputs.push_back({"Enter on a row", [](SessionFixture& s, MprisClient&) {
                          PlaylistTableView* table = s.views().fTableView;
                          table->setFocus(Qt::OtherFocusReason);
                          QTest::keyClick(table, Qt::Key_Return);
                      }});
    inputs.push_back({"Tab", [](SessionFixture& s, MprisClient&) {
                          for (int i = 0; i < 3; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
                      }});
    inputs.push_back({"a tap on a row", [](SessionFixture& s, MprisClient&) {
                          PlaylistTableView* table = s.views().fTableView;
                          const QList<platform::TableViewCell*> cells = table->visibleCells();
                          tap(cells.isEmpty() ? table->viewport() : cells.first()->contentView());
                      }});
    inputs.push_back({"a tap on the art", [](SessionFixture& s, MprisClient&) { tap(s.views().fStatusControlOverlay); }});
    inputs.push_back({"a tap on the list toggle", [](SessionFixture& s, MprisClient&) { tap(s.screen()->miniAlbumArtView()); }});
    // A screen reader presses the controls behind the alert by their accessible actions.
    inputs.push_back({"a screen reader's press on each control", [](SessionFixture& s, MprisClient&) {
                          const auto& v = s.views();
                          for (QWidget* control : std::initializer_list<QWidget*>{
                                   v.fPausePlayButton, v.fSkipButton, v.fBuyButton, v.fAboutButton, v.fStatusControlOverlay,
                                   v.fSongTitleControl, s.screen()->miniAlbumArtView()}) {
                              QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
                              ASSERT_TRUE(a && a->actionInterface()) << control->objectName().toStdString();
                              for (const QString& action : a->actionInterface()->actionNames())
                                  if (action == QAccessibleActionInterface::pressAction()
                                      || action == QAccessibleActionInterface::toggleAction())
                                      a->actionInterface()->doAction(action);
                          }
                      }});
    for (const char* method : {"Next", "PlayPause", "Play", "Pause", "Stop"})
        inputs.push_back({method, [method](SessionFixture&, MprisClient& client) {
                              EXPECT_TRUE(client.call(MprisClient::kPlayer, QString::fromLatin1(method)));
                          }});
    return inputs;
}

// The service's playback events by the play answer whose callbacks they used, each in order.
std::map<long long, std::vector<std::string>> eventsByPlay(const SessionFixture& s)
{
    std::map<long long, std::vector<std::string>> events;
    for (const auto& r : s.reports())
        if (r.kind == "event") events[r.play].push_back(r.name);
    return events;
}

bool canPropertiesRead(MprisClient& client, bool value)
{
    for (const QString& name : kCanProperties)
        if (client.property(MprisClient::kPlayer, name) != QVariant(value)) return false;
    return true;
}

struct Case {
    const char* title;
    std::function<void(Options&)> fault;
    // Brings the alert up (the start is already made) and leaves the session still under it.
    std::function<void(SessionFixture&)> raise;
    const char* answer; // the button that goes on with the session; none for "Error"
};

} // namespace

TEST(SessionAlerts, NothingBehindAnAlertActsAndItsButtonGoesOnWithTheSession)
{
    REQUIRE_PRIVATE_SESSION_BUS();
    const Case cases[] = {
        {"Error", [](Options& o) { o.faults.emptyChartList = orvane::demo::kEveryAnswer; },
         [](SessionFixture&) {}, nullptr},
        // The song plays on under this alert; it is held paused so that nothing of its own asks
        // the service for more meanwhile.
        {"Play List Error", [](Options& o) { o.faults.brokenSongList = 4; },
         [](SessionFixture& s) {
             ASSERT_TRUE(s.waitUntilListening());
             ASSERT_TRUE(s.waitForReports("play_started", 1));
             s.screen()->pauseOrPlay();
         },
         "OK"},
        // Raised with the list shown, so that its rows, Enter and Escape have something to act on.
        {"Playback Error", [](Options&) {},
         [](SessionFixture& s) {
             ASSERT_TRUE(s.waitUntilListening());
             tap(s.screen()->miniAlbumArtView());
             ASSERT_TRUE(s.waitFor([&] { return s.views().fPlaylistView->isVisible() && s.screen()->selectedRow(); }, 5000));
             orvane::demo::Faults faults;
             faults.missingSongUrl = 4; // every try of one next song
             s.service().service().setFaults(faults);
             s.screen()->skip();
         },
         "Retry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        SessionFixture s(c.fault);
        platform::UrlOpenRecorder opened;
        MprisBridge bridge(s.screen(), *s.delegate());
        ASSERT_TRUE(bridge.registerOnSessionBus());
        MprisClient client;
        s.start();
        s.window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(s.window()));
        c.raise(s);
        ASSERT_TRUE(SessionFixture::waitForAlert(QString::fromLatin1(c.title)));
        platform::AlertView* alert = SessionFixture::shownAlert();
        ASSERT_TRUE(s.waitForReports("ApplicationStartup", 1)) << "the start-up report is in before counting";
        EXPECT_TRUE(client.waitForChange(0, QStringLiteral("CanPlay"), [](const QVariant& v) { return !v.toBool(); }))
            << "announced when the alert came up";
        EXPECT_TRUE(canPropertiesRead(client, false));

        const Behind before = behind(s, opened);
        ASSERT_EQ(before.alerts, QList<platform::AlertView*>{alert});
        ASSERT_TRUE(before.focusInAlert);
        Behind last = before;
        for (const Input& input : inputsBehindTheAlert()) {
            SCOPED_TRACE(input.name);
            input.give(s, client);
            const Behind after = behind(s, opened);
            EXPECT_EQ(after, last) << "before: " << last.describe() << "\nafter: " << after.describe();
            EXPECT_TRUE(canPropertiesRead(client, false));
            last = after;
        }
        // Some of what an input sets going shows only later (a tap on a row is judged after
        // 150 ms, a skip's next song follows the player's end a slice later): still nothing then.
        s.waitFor([] { return false; }, 500);
        EXPECT_EQ(behind(s, opened), before) << behind(s, opened).describe();
        EXPECT_EQ(s.countLines(QStringLiteral("ERROR!!")), 0);
        if (!c.answer) {
            // Over "Error" the one way on is to end the program: Ctrl+Q still does.
            std::optional<int> exitStatus;
            s.delegate()->setExit([&](int status) { exitStatus = status; });
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
            EXPECT_EQ(exitStatus, std::optional<int>(0));
            continue;
        }

        // The alert's own button goes on with the session: the next song (for "Play List Error",
        // the one paused under it, resumed from the media controls) plays to its end once.
        const qsizetype changesBefore = client.changes().size();
        const long long playsBefore = s.service().service().stats().playAnswers;
        const int askedBefore = s.countLines(kNextSongLine);
        // Answered from the keyboard: the focus is on the alert's last button, which Enter
        // presses, and so does Space.
        const bool retried = QString::fromLatin1(c.answer) == QLatin1String("Retry");
        QAbstractButton* answer = alert->buttonAtIndex(alert->numberOfButtons() - 1);
        ASSERT_EQ(answer->text(), QString::fromLatin1(c.answer));
        ASSERT_EQ(QApplication::focusWidget(), answer);
        QTest::keyClick(answer, retried ? Qt::Key_Return : Qt::Key_Space);
        EXPECT_TRUE(platform::AlertView::shownAlerts().isEmpty());
        if (!retried) {
            ASSERT_TRUE(client.call(MprisClient::kPlayer, QStringLiteral("Play")));
        }
        EXPECT_FALSE(s.screen()->paused());
        ASSERT_TRUE(s.waitUntilListening());
        for (const QString& name : kCanProperties)
            EXPECT_TRUE(client.waitForChange(changesBefore, name, [](const QVariant& v) { return v.toBool(); })) << name.toStdString();
        bool ended = false;
        s.screen()->setExitAfterSongs(1, [&] { ended = true; });
        ASSERT_TRUE(s.waitFor([&] { return ended; }));
        ASSERT_TRUE(MOrvaneFeedbackManager::sharedInstance()->waitForReports(10000));

        const long long play = retried ? playsBefore + 1 : playsBefore;
        EXPECT_EQ(s.service().service().stats().playAnswers, play);
        EXPECT_EQ(s.countLines(kNextSongLine), askedBefore + (retried ? 1 : 0));
        EXPECT_EQ(eventsByPlay(s)[play], (std::vector<std::string>{"play_started", "play_finished"}));
        EXPECT_EQ(s.countLines(QStringLiteral("ERROR!!")), 0);
        EXPECT_TRUE(platform::AlertView::shownAlerts().isEmpty());
        EXPECT_TRUE(s.temporaryFiles().isEmpty());
    }
}
