// Alerts: the index a pressed button reports to the delegate, and that the alert is gone after.
#include "AlertView.h"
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
