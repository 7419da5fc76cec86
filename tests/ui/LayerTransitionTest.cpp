// Content transitions: direction of move-in and reveal at half time, duration and the end.
#include "LayerTransition.h"
#include "UiWait.h"
#include "Views.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using platform::LayerTransition;
using platform::TransitionEdge;
using platform::TransitionKind;
using platform::TransitionOverlay;

TEST(LayerTransition, MovesTheNewContentInAndRevealsItTowardsTheNamedSide)
{
    struct Case { TransitionKind kind; TransitionEdge edge; QColor left; QColor right; };
    // Before the change the view is red, after it blue; half way through:
    const Case cases[] = {
        {TransitionKind::MoveIn, TransitionEdge::FromRight, Qt::red, Qt::blue},  // new part coming in on the right
        {TransitionKind::MoveIn, TransitionEdge::FromLeft, Qt::blue, Qt::red},
        {TransitionKind::Reveal, TransitionEdge::FromLeft, Qt::blue, Qt::red},   // old part leaving to the right
        {TransitionKind::Reveal, TransitionEdge::FromRight, Qt::red, Qt::blue},
    };
    for (const Case& c : cases) {
        QWidget view;
        view.resize(200, 100);
        platform::setBackgroundColor(&view, Qt::red);
        // Thirty seconds is far longer than the test takes, so the clock hardly moves the overlay
        // and setProgress(0.5) decides what is grabbed. The view turns blue only inside this
        // callback, which leaves red as the old content.
        LayerTransition(c.kind, c.edge, 30.0).run(&view, QStringLiteral("slidein"), [&] {
            platform::setBackgroundColor(&view, Qt::blue);
        });
        auto* overlay = view.findChild<TransitionOverlay*>();
        ASSERT_NE(overlay, nullptr);
        overlay->setProgress(0.5);
        const QImage half = overlay->grab().toImage();
        // The view is 200 wide, so at half time the old and new content meet at x = 100; 40 and
        // 160 sample well inside either half.
        EXPECT_EQ(QColor(half.pixel(40, 50)), c.left) << int(c.kind) << "/" << int(c.edge);
        EXPECT_EQ(QColor(half.pixel(160, 50)), c.right) << int(c.kind) << "/" << int(c.edge);
        overlay->interrupt();
    }
}

TEST(LayerTransition, RunsForItsDurationAndANewOneUnderTheSameKeyEndsTheOld)
{
    QWidget view;
    view.resize(100, 100);
    QList<bool> ends;
    LayerTransition slide(TransitionKind::MoveIn, TransitionEdge::FromRight, 0.5);
    slide.setDidStop([&](bool finished) { ends << finished; });
    QElapsedTimer clock;
    slide.run(&view, QStringLiteral("slidein"), {});
    // No event loop runs between this call and the checks below, so the first run must report
    // false and its overlay must leave the view before this returns.
    slide.run(&view, QStringLiteral("slidein"), {});
    clock.start();
    EXPECT_EQ(ends, QList<bool>{false});
    EXPECT_EQ(view.findChildren<TransitionOverlay*>().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return ends.size() == 2; }));
    EXPECT_TRUE(ends[1]);
    // The clock starts just after the second run, so it may read slightly under the 500 ms
    // duration; 400 allows for that.
    EXPECT_GE(clock.elapsed(), 400);
}
