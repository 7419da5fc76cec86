// The mini album-art toggle through real clicks: faces, flips, the action on every tap, and
// touches that began in another view.
#include "AMiniAlbumArtView.h"
#include "ImageNamed.h"
#include "ImageView.h"
#include "TransitionOverlay.h"
#include "UiWait.h"

#include <QTest>
#include <gtest/gtest.h>

using platform::TransitionKind;
using platform::TransitionOverlay;

namespace {

struct MiniFixture {
    QWidget window;
    AMiniAlbumArtView* mini = new AMiniAlbumArtView(QRect(5, 7, 40, 40), &window);
    QObject target;
    QList<QObject*> senders;
    MiniFixture()
    {
        window.resize(100, 60);
        mini->addTarget(&target, [this](QObject* sender) { senders << sender; });
        window.show();
    }
    void tap(QWidget* on) { QTest::mouseClick(on, Qt::LeftButton, {}, QPoint(15, 15)); }
    TransitionKind lastTransition() const
    {
        auto* o = mini->findChild<TransitionOverlay*>();
        return o ? o->kind() : TransitionKind::Push;
    }
};

QImage thumbnail()
{
    QImage img(30, 30, QImage::Format_RGB32);
    img.fill(QColor(200, 40, 90));
    return img;
}

} // namespace

TEST(AMiniAlbumArtView, StartsOnThePlaylistPictureInA30PointImageView)
{
    MiniFixture f;
    ASSERT_NE(f.mini->imageView(), nullptr);
    EXPECT_EQ(f.mini->imageView()->geometry(), QRect(0, 0, 30, 30));
    const QImage playlist = platform::imageNamed(QStringLiteral("playlist.png"));
    ASSERT_FALSE(playlist.isNull());
    EXPECT_EQ(f.mini->imageView()->image(), playlist);
    EXPECT_TRUE(f.mini->backImage().isNull());
    EXPECT_TRUE(f.mini->isFrontVisible());
}

TEST(AMiniAlbumArtView, EachTapFlipsTheFaceAndSendsTheAction)
{
    MiniFixture f;
    f.mini->setBackImage(thumbnail());

    f.tap(f.mini);
    EXPECT_EQ(f.mini->imageView()->image(), thumbnail());
    EXPECT_FALSE(f.mini->isFrontVisible());
    EXPECT_EQ(f.lastTransition(), TransitionKind::FlipFromLeft);
    ASSERT_NE(f.mini->findChild<TransitionOverlay*>(), nullptr);
    EXPECT_DOUBLE_EQ(f.mini->findChild<TransitionOverlay*>()->duration(), 1.0);
    EXPECT_EQ(f.senders, QList<QObject*>{f.mini});

    f.tap(f.mini);
    EXPECT_EQ(f.mini->imageView()->image(), platform::imageNamed(QStringLiteral("playlist.png")));
    EXPECT_TRUE(f.mini->isFrontVisible());
    EXPECT_EQ(f.lastTransition(), TransitionKind::FlipFromRight);
    EXPECT_EQ(f.senders.size(), 2);
}

TEST(AMiniAlbumArtView, TapBeforeAnyBackImageShowsAnEmptyFaceAndStillSendsTheAction)
{
    MiniFixture f;
    f.tap(f.mini);
    EXPECT_TRUE(f.mini->imageView()->image().isNull());
    EXPECT_EQ(f.senders.size(), 1);
}

TEST(AMiniAlbumArtView, TouchThatBeganInAnotherViewChangesNothing)
{
    MiniFixture f;
    // A view inside the toggle that does not take the touch: the event travels on to the
    // toggle, but the touch is that view's.
    auto* other = new QWidget(f.mini);
    other->setGeometry(0, 0, 40, 40);
    other->show();
    f.tap(other);
    EXPECT_TRUE(f.mini->isFrontVisible());
    EXPECT_EQ(f.mini->imageView()->image(), platform::imageNamed(QStringLiteral("playlist.png")));
    EXPECT_TRUE(f.senders.isEmpty());
    EXPECT_EQ(f.mini->findChild<TransitionOverlay*>(), nullptr);
}
