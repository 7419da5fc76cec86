// The real window at sizes other than the handheld's: the 320 × 480-point screen is drawn at the
// window's pixels, scaled by min(width / 320, height / 480) and centred on black, its controls lie
// where they are drawn (a click at the scaled place reaches them), and the pictures made at run
// time (reflection, toggle thumbnail) and the text come at the new pixels. At 320 × 480 every frame
// is the point frame itself.
#include "AMiniAlbumArtView.h"
#include "AlertView.h"
#include "APlaylist.h"
#include "ASong.h"
#include "Button.h"
#include "ImageNamed.h"
#include "ImageView.h"
#include "Label.h"
#include "PlaybackScreenOutlets.h"
#include "PlaybackViewController3.h"
#include "ScaledScreenLayout.h"
#include "ScreenScale.h"
#include "VolumeSlider.h"
#include "ZephrolaAppDelegate.h"
#include "ZephrolaWindow.h"

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

const QColor kCoverColour(0xc8, 0x1e, 0xa0);
// The navigation bar above the playback screen, in points.
constexpr int kBarHeight = 44;

// A cover as the music folders serve them: 500 pixels a side, one colour, so its area is easy to
// find in the window's picture.
QImage plainCover()
{
    QImage cover(500, 500, QImage::Format_RGB32);
    cover.fill(kCoverColour);
    return cover;
}

bool isCover(QRgb pixel)
{
    return qAbs(qRed(pixel) - kCoverColour.red()) < 12 && qAbs(qGreen(pixel) - kCoverColour.green()) < 12
        && qAbs(qBlue(pixel) - kCoverColour.blue()) < 12;
}

// Where a rectangle of the handheld's screen (in points, the bar included) lands in a window of
// `size`, worked out here from the rule itself, independently of the layout's code.
struct Placement {
    qreal scale;
    QPointF origin;
    QRect toWindow(const QRectF& points) const
    {
        const auto edge = [this](qreal p, qreal o) { return int(std::lround(o + p * scale)); };
        const int left = edge(points.left(), origin.x()), top = edge(points.top(), origin.y());
        return QRect(left, top, edge(points.right(), origin.x()) - left, edge(points.bottom(), origin.y()) - top);
    }
    QPoint centreOf(const QRectF& points) const { return toWindow(points).center(); }
};

Placement placementFor(const QSize& size)
{
    const qreal s = std::min(size.width() / 320.0, size.height() / 480.0);
    return {s, QPointF(std::floor((size.width() - std::lround(320 * s)) / 2.0), std::floor((size.height() - std::lround(480 * s)) / 2.0))};
}

QRect inWindow(const QWidget* view)
{
    return QRect(view->mapTo(view->window(), QPoint(0, 0)), view->size());
}

bool near(const QRect& a, const QRect& b)
{
    return qAbs(a.left() - b.left()) <= 1 && qAbs(a.top() - b.top()) <= 1 && qAbs(a.right() - b.right()) <= 1
        && qAbs(a.bottom() - b.bottom()) <= 1;
}

// The window as the program builds it, with a song shown as a session shows it; never shown on a
// screen (no session starts), drawn and clicked as it is.
class ScaledWindow {
public:
    ScaledWindow() : fPlayback(buildZephrolaWindow(fDelegate)), fWindow(*fDelegate.window())
    {
        QList<ASongPtr> chart;
        for (int i = 0; i < 12; ++i) {
            auto song = std::make_shared<ASong>(QStringLiteral("Song %1").arg(i + 1), QString(), QStringLiteral("Artist"));
            song->setSongId(100 + i);
            song->setWeight(i + 1);
            chart << song;
        }
        fPlayback->setPlaylist(std::make_shared<APlaylist>(QStringLiteral("2008 Year-End Top 100"), QString(), QString()));
        fPlayback->setSongs(chart);
        fPlayback->navigationItem()->setRightBarButtonItem(fPlayback->viewToggleButton());
        fPlayback->setCurrentSong(chart.at(2));
        fPlayback->displaySong(chart.at(2));
        fPlayback->showSongArt(plainCover());
        fPlayback->activityOff();
        views().fPausePlayButton->setEnabled(true);
    }
    ~ScaledWindow() { tearDownZephrolaWindow(fDelegate, 0); }

    const PlaybackViewController3::Outlets& views() const { return fPlayback->outlets(); }
    PlaybackViewController3* playback() const { return fPlayback; }
    QWidget& window() const { return fWindow; }

    // Resized and drawn: the picture at the window's pixels (the layout has placed the screen).
    QImage resizeAndGrab(const QSize& size)
    {
        fWindow.resize(size);
        return fWindow.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // A left click at a point of the window, given to the control found there.
    QWidget* clickAt(const QPoint& at)
    {
        QWidget* hit = fWindow.childAt(at);
        if (hit) QTest::mouseClick(hit, Qt::LeftButton, Qt::NoModifier, hit->mapFrom(&fWindow, at));
        return hit;
    }

private:
    ZephrolaAppDelegate fDelegate;
    PlaybackViewController3* fPlayback;
    QWidget& fWindow;
};

const QSize kSizes[] = {{320, 480}, {640, 960}, {1280, 800}, {800, 700}};

TEST(ScaledWindow, TheScreenIsScaledUniformlyAndCentred)
{
    for (const QSize& size : kSizes) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        ScaledWindow w;
        const QImage shot = w.resizeAndGrab(size);
        ASSERT_EQ(shot.size(), size);
        const Placement at = placementFor(size);
        EXPECT_DOUBLE_EQ(platform::screenScale(), at.scale);

        // The art's area, drawn: the cover fills the 250-point square and nothing beside it.
        const QRect art = at.toWindow(QRectF(35, kBarHeight + 8, 250, 250));
        int covered = 0, samples = 0;
        for (int y = art.top() + 2; y < art.bottom() - 1; y += 7)
            for (int x = art.left() + 2; x < art.right() - 1; x += 7, ++samples) covered += isCover(shot.pixel(x, y));
        EXPECT_EQ(covered, samples);
        for (const QPoint& outside : {QPoint(art.left() - 3, art.center().y()), QPoint(art.right() + 3, art.center().y()),
                                      QPoint(art.center().x(), art.top() - 3)})
            EXPECT_FALSE(isCover(shot.pixel(outside))) << outside.x() << "," << outside.y();
        // Beside the screen (a wide window) the window's own black shows.
        if (at.origin.x() >= 4) {
            for (int x : {1, size.width() - 2}) EXPECT_EQ(shot.pixel(x, size.height() / 2), qRgb(0, 0, 0)) << x;
        }

        // Every control's frame is its point frame at that scale: at 320 × 480 exactly the points.
        const PlaybackViewController3::Outlets& o = w.views();
        const struct {
            const char* name;
            QWidget* view;
            QRectF points; // in the handheld's screen, bar included
        } frames[] = {
            {"album art", o.fAlbumArtImageView, {35, kBarHeight + 8, 250, 250}},
            {"reflection", o.fAlbumArtReflectionImageView, {35, kBarHeight + 258, 250, 90}},
            {"title", o.fSongTitle, {84, kBarHeight + 312, 180, 20}},
            {"about", o.fAboutButton, {291, kBarHeight + 320, 22, 22}},
            {"pause/play", o.fPausePlayButton, {70, kBarHeight + 359, 44, 44}},
            {"skip", o.fSkipButton, {138, kBarHeight + 359, 44, 44}},
            {"buy", o.fBuyButton, {206, kBarHeight + 366, 64, 30}},
            {"list toggle", w.playback()->miniAlbumArtView(), {285, 7, 30, 30}},
        };
        for (const auto& f : frames) {
            const QRect expected = at.toWindow(f.points);
            EXPECT_TRUE(near(inWindow(f.view), expected)) << f.name;
            if (size == QSize(320, 480)) {
                EXPECT_EQ(inWindow(f.view), f.points.toRect()) << f.name;
            }
        }

        // The pictures made from the art and the text come at the new pixels.
        EXPECT_EQ(o.fAlbumArtReflectionImageView->image().size(), QSize(art.width(), at.toWindow(QRectF(0, 0, 250, 90)).height()));
        EXPECT_EQ(w.playback()->miniAlbumArtView()->backImage().size(), QSize(int(30 * at.scale), int(30 * at.scale)));
        EXPECT_EQ(o.fSongTitle->fittedFont().pixelSize(), int(std::lround(14 * at.scale)));
    }
}

TEST(ScaledWindow, TheArtShowsTheCoversOwnPixelsUpToWhatTheScreenShows)
{
    // A cover of 500 pixels in one-pixel stripes: at scale 2 the 250-point area has 500 pixels
    // and every stripe shows; at scale 1 it is averaged down to an even gray, not sampled into
    // a pattern of its own.
    QImage stripes(500, 500, QImage::Format_RGB32);
    for (int x = 0; x < stripes.width(); ++x)
        for (int y = 0; y < stripes.height(); ++y) stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const struct {
        QSize size;
        int minSteps;
        int maxSteps;
    } cases[] = {{{320, 480}, 0, 10}, {{640, 960}, 490, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.width());
        ScaledWindow w;
        w.playback()->showSongArt(stripes);
        const QImage shot = w.resizeAndGrab(c.size);
        const QRect art = placementFor(c.size).toWindow(QRectF(35, kBarHeight + 8, 250, 250));
        int steps = 0;
        const int row = art.center().y();
        for (int x = art.left() + 1; x <= art.right(); ++x)
            if (qAbs(qGray(shot.pixel(x, row)) - qGray(shot.pixel(x - 1, row))) > 40) ++steps;
        EXPECT_GE(steps, c.minSteps);
        EXPECT_LE(steps, c.maxSteps);
    }
}

TEST(ScaledWindow, AClickAtTheScaledPlaceReachesTheControlDrawnThere)
{
    for (const QSize& size : kSizes) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        ScaledWindow w;
        w.resizeAndGrab(size);
        const Placement at = placementFor(size);
        const PlaybackViewController3::Outlets& o = w.views();

        const QImage pausePicture = o.fPausePlayButton->backgroundImage();
        EXPECT_EQ(w.clickAt(at.centreOf(QRectF(70, kBarHeight + 359, 44, 44))), o.fPausePlayButton);
        EXPECT_NE(o.fPausePlayButton->backgroundImage(), pausePicture) << "pause/play did not toggle";

        ASSERT_EQ(o.fPlaylistView->parentWidget(), nullptr) << "the list is shown already";
        AMiniAlbumArtView* toggle = w.playback()->miniAlbumArtView();
        EXPECT_EQ(w.clickAt(at.centreOf(QRectF(285, 7, 30, 30))), toggle);
        EXPECT_NE(o.fPlaylistView->parentWidget(), nullptr) << "the list toggle did not flip";
        EXPECT_FALSE(toggle->isFrontVisible());
    }
}

TEST(ScaledWindow, TheVolumeThumbIsDraggedWhereItIsDrawn)
{
    // The slider lies at (10, 452) points in the screen, 300 × 23; its thumb (radius 11) travels
    // 234 points from 43 points in.
    const auto thumbAt = [](const Placement& at, qreal volume) {
        return at.toWindow(QRectF(10 + 43 + 234 * volume, 452 + 11.5, 0, 0)).topLeft();
    };
    for (const QSize& size : kSizes) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        ScaledWindow w;
        w.resizeAndGrab(size);
        const Placement at = placementFor(size);
        auto* slider = w.window().findChild<platform::VolumeSlider*>();
        ASSERT_NE(slider, nullptr);
        slider->setValue(800);
        const QPoint from = thumbAt(at, 0.8), to = thumbAt(at, 0.25);
        ASSERT_EQ(w.window().childAt(from), slider);
        QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, slider->mapFrom(&w.window(), from));
        QTest::mouseMove(slider, slider->mapFrom(&w.window(), to));
        QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, slider->mapFrom(&w.window(), to));
        EXPECT_NEAR(slider->value(), 250, 1000 / (234 * at.scale) + 1);
    }
}

TEST(ScaledWindow, AnAlertFollowsTheWindowAndItsButtonsAreWhereTheyAreDrawn)
{
    for (const QSize& size : kSizes) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        ScaledWindow w;
        w.resizeAndGrab(QSize(320, 480));
        QPointer<platform::AlertView> alert = new platform::AlertView(
            QStringLiteral("Playback Error"), QStringLiteral("Sorry, I couldn't connect to Orvane."), nullptr,
            QStringLiteral("Exit"), {QStringLiteral("Retry")});
        alert->showInView(&w.window());
        const QRect retryAtOne = alert->buttonAtIndex(1)->geometry();

        // Up while the window grows: it covers the whole window, and its panel scales with the screen.
        w.resizeAndGrab(size);
        const qreal s = placementFor(size).scale;
        EXPECT_EQ(alert->geometry(), w.window().rect());
        QAbstractButton* retry = alert->buttonAtIndex(1);
        EXPECT_NEAR(retry->width(), retryAtOne.width() * s, 1.5);
        EXPECT_NEAR(retry->height(), retryAtOne.height() * s, 1.5);
        // Centred like the screen: Exit and Retry lie evenly about the window's middle.
        const QRect exit = alert->buttonAtIndex(0)->geometry();
        EXPECT_NEAR(exit.left() + retry->geometry().right(), size.width(), 2.5);

        EXPECT_EQ(w.clickAt(retry->geometry().center()), retry);
        EXPECT_TRUE(platform::AlertView::shownAlerts().isEmpty()) << "Retry did not answer the alert";
    }
}

TEST(ScaledWindow, TheWindowIsNoSmallerThanTheHandheldsScreen)
{
    ScaledWindow w;
    EXPECT_EQ(w.window().minimumSizeHint(), QSize(320, 480));
    EXPECT_EQ(w.window().minimumSize(), QSize(320, 480));
    EXPECT_EQ(w.window().maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    w.resizeAndGrab(QSize(200, 300));
    EXPECT_EQ(w.window().size(), QSize(320, 480));
}

} // namespace
