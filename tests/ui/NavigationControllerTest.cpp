// The navigation stack: the order of the screens' lifecycle calls on appearance, push and pop,
// views loaded once, and the bar's back button.
#include "ImageNamed.h"
#include "NavigationController.h"
#include "UiWait.h"

#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

using platform::BarButtonItem;
using platform::NavigationController;
using platform::ViewController;

namespace {

class Screen : public ViewController {
public:
    Screen(QString name, QStringList* log) : name_(std::move(name)), log_(log) {}
    void viewWillAppear(bool) override { *log_ << name_ + " willAppear"; }
    void viewDidAppear(bool) override { *log_ << name_ + " didAppear"; }
    void viewWillDisappear(bool) override { *log_ << name_ + " willDisappear"; }
    void viewDidDisappear(bool) override { *log_ << name_ + " didDisappear"; }

protected:
    void viewDidLoad() override { *log_ << name_ + " viewDidLoad"; }

private:
    QString name_;
    // Borrowed from the fixture, so the list has to outlive each screen that writes to it.
    QStringList* log_;
};

// Declaration order matters: root needs the address of log, and nav needs root. Destruction runs
// the other way, so log is still there while nav goes.
struct NavFixture {
    QStringList log;
    Screen* root = new Screen("root", &log);
    NavigationController nav{root};
    NavFixture()
    {
        nav.view()->show();
        // Waits for the last call of the first appearance; one arriving later would land in the
        // log after a test has cleared it.
        waitUntil([&] { return log.contains("root didAppear"); });
    }
};

} // namespace

TEST(NavigationController, RootAppearsWithTheStack)
{
    NavFixture f;
    EXPECT_EQ(f.log, QStringList({"root viewDidLoad", "root willAppear", "root didAppear"}));
    EXPECT_EQ(f.root->navigationController(), &f.nav);
    EXPECT_EQ(f.nav.topViewController(), f.root);
}

TEST(NavigationController, PushAndPopCallTheScreensInThePlatformsOrder)
{
    for (const bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "not animated");
        NavFixture f;
        f.log.clear();
        // A QPointer turns null when its object is deleted, which lets the test see the release
        // after the pop.
        QPointer<Screen> about = new Screen("about", &f.log);
        f.nav.pushViewController(about, animated);
        ASSERT_TRUE(waitUntil([&] { return f.log.contains("about didAppear"); }));
        // The calls of the two screens interleave: both "will" calls come before either "did"
        // call, the leaving screen first in each pair. The view is loaded before any of them.
        EXPECT_EQ(f.log, QStringList({"about viewDidLoad", "root willDisappear", "about willAppear",
                                      "root didDisappear", "about didAppear"}));
        EXPECT_EQ(f.nav.viewControllers().size(), 2);
        EXPECT_EQ(about->view()->parentWidget()->objectName(), QStringLiteral("navigationContent"));

        f.log.clear();
        EXPECT_EQ(f.nav.popViewControllerAnimated(animated), about.data());
        ASSERT_TRUE(waitUntil([&] { return f.log.contains("root didAppear"); }));
        // No "root viewDidLoad" here: the root's view was kept while it was covered.
        EXPECT_EQ(f.log, QStringList({"about willDisappear", "root willAppear", "about didDisappear", "root didAppear"}));
        // Carries out pending deletions, so that the null check doesn't depend on when the event
        // loop gets to them.
        flushDeletes();
        EXPECT_TRUE(about.isNull()); // popped screens are released
        EXPECT_EQ(f.nav.popViewControllerAnimated(false), nullptr); // the root stays
    }
}

TEST(NavigationController, BackButtonUsesTheItemBelowAndPops)
{
    NavFixture f;
    const QImage arrow = platform::imageNamed(QStringLiteral("left-arrow.png"));
    // The item is set on the root but shows only while a screen lies above it. Its action is
    // empty, so the pop after the click comes from the navigation stack itself.
    f.root->navigationItem()->setBackBarButtonItem(
        std::make_shared<BarButtonItem>(arrow, BarButtonItem::Style::Plain, nullptr, BarButtonItem::Action{}));
    // This flag stays set through the push, yet the back button appears: only the top screen's own
    // flag hides it.
    f.root->navigationItem()->setHidesBackButton(true);
    EXPECT_EQ(f.nav.navigationBar()->backButton(), nullptr); // nothing below the root anyway

    auto* about = new Screen("about", &f.log);
    f.nav.pushViewController(about, false);
    QWidget* back = f.nav.navigationBar()->backButton();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->size(), platform::pointSize(arrow));
    about->navigationItem()->setHidesBackButton(true);
    EXPECT_EQ(f.nav.navigationBar()->backButton(), nullptr);
    about->navigationItem()->setHidesBackButton(false);
    back = f.nav.navigationBar()->backButton();
    ASSERT_NE(back, nullptr);
    // The log still holds "root didAppear" from the fixture, which would end the wait below at
    // once.
    f.log.clear();
    QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
    ASSERT_TRUE(waitUntil([&] { return f.log.contains("root didAppear"); }));
    EXPECT_EQ(f.nav.topViewController(), f.root);
}

TEST(NavigationController, RightButtonTakenOffAndPutBackKeepsItsView)
{
    NavFixture f;
    auto* custom = new QWidget;
    custom->resize(30, 30);
    // The test keeps its own reference, so the item outlives its removal from the bar and can be
    // put back.
    auto item = std::make_shared<BarButtonItem>(custom);
    f.root->navigationItem()->setRightBarButtonItem(item);
    EXPECT_EQ(f.nav.navigationBar()->rightButton(), custom);
    EXPECT_EQ(custom->parentWidget(), f.nav.navigationBar());
    // The right edge stays 5 points inside the 320-point bar: 320 - 5 - 30 gives x = 285.
    EXPECT_EQ(custom->geometry(), QRect(320 - 5 - 30, 7, 30, 30));

    f.root->navigationItem()->setRightBarButtonItem(nullptr);
    // The view is detached, not deleted with its place in the bar; otherwise putting the item back
    // would use a dead widget.
    EXPECT_EQ(custom->parentWidget(), nullptr);
    f.root->navigationItem()->setRightBarButtonItem(item);
    EXPECT_EQ(custom->parentWidget(), f.nav.navigationBar());
}
