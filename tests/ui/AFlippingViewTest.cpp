// The flipping view's state: which child is shown, the transitions in order, the end callback.
#include "AFlippingView.h"
#include "TransitionOverlay.h"
#include "UiWait.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using platform::TransitionKind;
using platform::TransitionOverlay;

namespace {

struct RecordingDelegate : AFlippingViewDelegate {
    int calls = 0;
    bool lastFinished = false;
    void animationDidComplete(const void* id, bool finished, void* context) override
    {
        ++calls;
        lastFinished = finished;
        EXPECT_EQ(id, nullptr);
        EXPECT_EQ(context, nullptr);
    }
};

struct SilentDelegate : AFlippingViewDelegate {};

struct FlipFixture {
    QWidget* front = new QWidget;
    QWidget* back = new QWidget;
    AFlippingView view{QRect(0, 0, 320, 305), front, back};
    FlipFixture()
    {
        front->setGeometry(0, 0, 320, 305);
        back->setGeometry(10, 20, 300, 285);
    }
    TransitionOverlay* overlay() const { return view.findChild<TransitionOverlay*>(); }
};

} // namespace

TEST(AFlippingView, ShowsTheFrontViewFirst)
{
    FlipFixture f;
    EXPECT_EQ(f.front->parentWidget(), &f.view);
    EXPECT_EQ(f.back->parentWidget(), nullptr);
    EXPECT_TRUE(f.view.isFrontViewVisible());
    EXPECT_FALSE(f.view.isBackViewVisible());
    EXPECT_EQ(f.view.geometry(), QRect(0, 0, 320, 305));
}

TEST(AFlippingView, FlipsFromTheLeftThenFromTheRightAndTellsTheDelegateAtTheEnd)
{
    FlipFixture f;
    RecordingDelegate delegate;
    f.view.setDelegate(&delegate);

    QElapsedTimer clock;
    clock.start();
    f.view.flip();
    // The swap is there at once; the animation still runs.
    EXPECT_TRUE(f.view.isBackViewVisible());
    EXPECT_FALSE(f.view.isFrontViewVisible());
    EXPECT_EQ(f.back->geometry(), QRect(10, 20, 300, 285));
    ASSERT_NE(f.overlay(), nullptr);
    EXPECT_EQ(f.overlay()->kind(), TransitionKind::FlipFromLeft);
    EXPECT_DOUBLE_EQ(f.overlay()->duration(), 0.75);
    EXPECT_EQ(delegate.calls, 0);
    ASSERT_TRUE(waitUntil([&] { return delegate.calls == 1; }));
    EXPECT_TRUE(delegate.lastFinished);
    EXPECT_GE(clock.elapsed(), 600); // a real animation of 0.75 s, not an instant swap

    f.view.flipWithDuration(0.05f);
    EXPECT_TRUE(f.view.isFrontViewVisible());
    EXPECT_FALSE(f.view.isBackViewVisible());
    ASSERT_NE(f.overlay(), nullptr);
    EXPECT_EQ(f.overlay()->kind(), TransitionKind::FlipFromRight);
    ASSERT_TRUE(waitUntil([&] { return delegate.calls == 2; }));
}

TEST(AFlippingView, EndOfAFlipWithoutAListeningDelegateDoesNothing)
{
    FlipFixture f;
    SilentDelegate silent;
    for (AFlippingViewDelegate* d : {static_cast<AFlippingViewDelegate*>(nullptr), static_cast<AFlippingViewDelegate*>(&silent)}) {
        f.view.setDelegate(d);
        f.view.flipWithDuration(0.05f);
        ASSERT_TRUE(waitUntil([&] { flushDeletes(); return f.overlay() == nullptr; }));
    }
    EXPECT_TRUE(f.view.isFrontViewVisible());
}

TEST(AFlippingView, FrontViewPutElsewhereStillCountsAsShown)
{
    FlipFixture f;
    QWidget elsewhere;
    f.front->setParent(&elsewhere);
    EXPECT_TRUE(f.view.isFrontViewVisible());
    f.view.flipWithDuration(0.05f);
    ASSERT_NE(f.overlay(), nullptr);
    EXPECT_EQ(f.overlay()->kind(), TransitionKind::FlipFromLeft);
    EXPECT_EQ(f.front->parentWidget(), nullptr);
    EXPECT_EQ(f.back->parentWidget(), &f.view);
}
