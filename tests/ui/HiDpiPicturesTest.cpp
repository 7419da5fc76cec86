// The pictures the screen makes itself, on a 2x screen (this executable runs with
// QT_SCALE_FACTOR=2): the reflection and the toggle's thumbnail come at the screen's pixels, not
// as 1x pictures scaled up, and the art shows as many of a cover's own pixels as the screen has;
// the volume thumb leaves the loud-speaker mark visible; the panel picture under the song's
// titles is opaque.
#include "AAlbumArtView.h"
#include "AUIImageUtils.h"
#include "ImageNamed.h"
#include "ImageView.h"
#include "VolumeSlider.h"

#include <QGuiApplication>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// One-pixel stripes of the 2x picture: black and white columns in turn.
QImage pixelStripes(int points)
{
    QImage image(points * 2, points * 2, QImage::Format_RGB32);
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) image.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    image.setDevicePixelRatio(2.0);
    return image;
}

// How many neighbouring pixels of a row differ a lot: a picture scaled up from 1x has pairs.
int sharpSteps(const QImage& image, int row)
{
    int steps = 0;
    for (int x = 1; x < image.width(); ++x)
        if (qAbs(qGray(image.pixel(x, row)) - qGray(image.pixel(x - 1, row))) > 20) ++steps;
    return steps;
}

} // namespace

TEST(HiDpiPictures, TheScreenIsTwoTimes)
{
    ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), 2.0) << "run with QT_SCALE_FACTOR=2";
}

TEST(HiDpiPictures, ReflectionIsMadeAtTheScreensPixels)
{
    AAlbumArtView view;
    view.resize(250, 250);
    auto* art = new platform::ImageView(pixelStripes(250), &view);
    art->setGeometry(0, 0, 250, 250);
    const QImage reflection = view.reflectedImageRepresentationWithHeight(90);
    EXPECT_EQ(reflection.size(), QSize(500, 180));
    EXPECT_DOUBLE_EQ(reflection.devicePixelRatio(), 2.0);
    EXPECT_EQ(platform::pointSize(reflection), QSize(250, 90));
    // Its top row is the art's bottom row, one-pixel stripes and all.
    EXPECT_GE(sharpSteps(reflection.convertToFormat(QImage::Format_RGB32), 0), 490);
    // It still fades out: its last pixel row is nearly clear.
    EXPECT_LE(qAlpha(reflection.pixel(250, 179)), 3);
    EXPECT_GE(qAlpha(reflection.pixel(250, 0)), 250);
}

TEST(HiDpiPictures, TheArtIsDrawnFromTheSourcesOwnPixels)
{
    // A decoded cover knows nothing of the screen (ratio 1). One of 500 pixels shown in the
    // 250-point art area of a 2x screen keeps every pixel, in the art and in its reflection; one
    // of 250 pixels can only be doubled.
    const struct {
        int sourcePixels;
        int minSteps;
        int maxSteps;
    } cases[] = {{500, 490, 499}, {250, 0, 260}};
    for (const auto& c : cases) {
        QImage cover = pixelStripes(c.sourcePixels / 2);
        cover.setDevicePixelRatio(1.0);
        AAlbumArtView view;
        view.resize(250, 250);
        auto* art = new platform::ImageView(&view);
        art->setGeometry(0, 0, 250, 250);
        art->setImage(cover);
        const QImage drawn = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(drawn.size(), QSize(500, 500)) << c.sourcePixels;
        EXPECT_GE(sharpSteps(drawn, 250), c.minSteps) << c.sourcePixels;
        EXPECT_LE(sharpSteps(drawn, 250), c.maxSteps) << c.sourcePixels;
        const QImage reflection = view.reflectedImageRepresentationWithHeight(90).convertToFormat(QImage::Format_RGB32);
        EXPECT_GE(sharpSteps(reflection, 0), c.minSteps) << c.sourcePixels;
        EXPECT_LE(sharpSteps(reflection, 0), c.maxSteps) << c.sourcePixels;
    }
}

TEST(HiDpiPictures, ToggleThumbnailIsMadeAtTheScreensPixels)
{
    const QImage thumb = imageWithImage(pixelStripes(30), QSizeF(30, 30), 2.0);
    EXPECT_EQ(thumb.size(), QSize(60, 60));
    EXPECT_DOUBLE_EQ(thumb.devicePixelRatio(), 2.0);
    EXPECT_EQ(platform::pointSize(thumb), QSize(30, 30));
    EXPECT_GE(sharpSteps(thumb, 30), 55);
    // Out-of-range scales fall back to 1x.
    for (qreal scale : {0.0, -2.0, 100.0, qQNaN()}) EXPECT_EQ(imageWithImage(pixelStripes(30), QSizeF(30, 30), scale).size(), QSize(30, 30));
}

TEST(VolumeSliderPicture, AtEitherEndTheThumbLeavesTheSpeakerMarkVisible)
{
    platform::VolumeSlider slider;
    slider.resize(280, 23);
    const auto speakerPixels = [](const QImage& shot, int fromX, int toX) {
        int count = 0;
        for (int x = fromX; x < toX; ++x)
            for (int y = 0; y < shot.height(); ++y) {
                const QRgb c = shot.pixel(x, y);
                // The mark's light gray; the thumb's gloss is whiter and the groove darker.
                if (qAbs(qRed(c) - 0xc8) < 12 && qAbs(qBlue(c) - 0xcc) < 12) ++count;
            }
        return count;
    };
    const auto marks = [&](int value) {
        slider.setValue(value);
        const QImage shot = slider.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal dpr = shot.devicePixelRatio();
        // Left mark within 3..11 points, right mark within 260..274 points.
        return std::pair{speakerPixels(shot, int(3 * dpr), int(11 * dpr)), speakerPixels(shot, int(260 * dpr), int(274 * dpr))};
    };
    const auto [leftAtMin, rightAtMin] = marks(slider.minimum());
    const auto [leftAtMax, rightAtMax] = marks(slider.maximum());
    // With the thumb at the far end each mark shows as much as with the thumb away from it.
    EXPECT_GT(leftAtMax, 20);
    EXPECT_GT(rightAtMin, 30);
    EXPECT_EQ(leftAtMin, leftAtMax);
    EXPECT_EQ(rightAtMax, rightAtMin);
}

TEST(PanelPictures, TheSongPanelIsOpaqueInside)
{
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        const QImage panel = platform::imageNamed(QStringLiteral("action-panel.png"), scale);
        ASSERT_FALSE(panel.isNull());
        // Inside the rounded corners every pixel covers what is behind it.
        const QRect inside = panel.rect().adjusted(12 * scale, 4 * scale, -12 * scale, -4 * scale);
        int seeThrough = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                if (qAlpha(panel.pixel(x, y)) < 255) ++seeThrough;
        EXPECT_EQ(seeThrough, 0);
    }
}
