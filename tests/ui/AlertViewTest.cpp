// Alerts: the index a pressed button reports to the delegate, that the alert is gone after, and
// that a spinner behind one holds still.
#include "AlertView.h"
#include "ActivityIndicatorView.h"
#include "UiWait.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

using platform::AlertView;

namespace {

struct RecordingDelegate : platform::AlertViewDelegate {
    QList<int> clicked, dismissed;
    void clickedButtonAtIndex(AlertView*, int i) override { clicked << i; }
    void didDismissWithButtonIndex(AlertView*, int i) override { dismissed << i; }
};

} // namespace

TEST(AlertView, PressedButtonReportsItsIndexWithCancelFirst)
{
    struct Case { QString cancel; QStringList others; QString press; int index; int cancelIndex; };
    const Case cases[] = {
        {"Exit", {"Retry"}, "Exit", 0, 0},
        {"Exit", {"Retry"}, "Retry", 1, 0},
        {"OK", {}, "OK", 0, 0},
        {QString(), {"Buy", "Video"}, "Video", 1, -1},
        {"Cancel", {"Buy", "Video"}, "Video", 2, 0},
    };
    QWidget window;
    window.resize(320, 480);
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press.toStdString());
        RecordingDelegate delegate;
        QPointer<AlertView> alert = new AlertView("Playback Error", "Sorry, I couldn't connect to Orvane.", &delegate,
                                                  c.cancel, c.others);
        EXPECT_EQ(alert->cancelButtonIndex(), c.cancelIndex);
        alert->show();
        ASSERT_EQ(AlertView::shownAlerts(), QList<AlertView*>{alert.data()});
        EXPECT_EQ(alert->parentWidget(), &window);
        int index = -1;
        for (int i = 0; i < alert->numberOfButtons(); ++i)
            if (alert->buttonTitleAtIndex(i) == c.press) index = i;
        ASSERT_GE(index, 0);
        QAbstractButton* button = alert->buttonAtIndex(index);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        EXPECT_EQ(delegate.clicked, QList<int>{c.index});
        EXPECT_EQ(delegate.dismissed, QList<int>{c.index});
        EXPECT_TRUE(AlertView::shownAlerts().isEmpty());
        flushDeletes();
        EXPECT_TRUE(alert.isNull());
    }
}

TEST(AlertView, AlertWithoutDelegateJustCloses)
{
    QPointer<AlertView> alert = new AlertView("Notice", "This list plays in shuffle mode for licensing reasons.",
                                              nullptr, "OK");
    alert->show(); // no window: it stands on its own
    QTest::mouseClick(alert->buttonAtIndex(0), Qt::LeftButton);
    flushDeletes();
    EXPECT_TRUE(alert.isNull());
}

// A spinner in the window an alert covers holds still while any alert is up there, and turns
// again once the last is gone; one started behind an alert does not turn either.
TEST(AlertView, ASpinnerHoldsStillWhileAnAlertCoversItsWindow)
{
    QWidget window;
    window.resize(320, 480);
    window.show();
    auto* spinner = new platform::ActivityIndicatorView(platform::ActivityIndicatorView::Style::WhiteLarge, &window);
    QWidget other;
    auto* elsewhere = new platform::ActivityIndicatorView(platform::ActivityIndicatorView::Style::White, &other);
    spinner->startAnimating();
    elsewhere->startAnimating();
    ASSERT_TRUE(spinner->isTurning());

    auto* first = new AlertView("Error", "Sorry, I couldn't connect to Orvane.", nullptr, "Exit");
    auto* second = new AlertView("Notice", "This list plays in shuffle mode for licensing reasons.", nullptr, "OK");
    first->showInView(&window);
    EXPECT_TRUE(spinner->isAnimating()) << "the panel stays as it was left";
    EXPECT_FALSE(spinner->isTurning());
    EXPECT_TRUE(elsewhere->isTurning()) << "an alert over another window covers nothing here";
    second->showInView(&window);
    first->dismissWithClickedButtonIndex(0, false);
    EXPECT_FALSE(spinner->isTurning()) << "one alert is still up";
    spinner->stopAnimating();
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isTurning()) << "started behind an alert";
    second->dismissWithClickedButtonIndex(0, false);
    EXPECT_TRUE(spinner->isTurning());
    flushDeletes();
}
