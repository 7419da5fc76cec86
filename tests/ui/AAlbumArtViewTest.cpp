// The gray ramp and the reflection: rows, order, opacity and size of the pictures.
#include "AAlbumArtView.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace {

// Paints every row in its own colour: red carries the row index, so a picture of it tells
// which rows it shows and in which order.
class RowStripes : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        for (int y = 0; y < height(); ++y) p.fillRect(0, y, width(), 1, QColor(y, 90, 255 - y));
    }
};

int unpremultipliedRed(QRgb c) { return qAlpha(c) ? qRed(c) * 255 / qAlpha(c) : 0; }

// The view as the playback screen has it: the art view holding a picture view over its bounds.
struct ArtFixture {
    AAlbumArtView view;
    RowStripes* art;
    explicit ArtFixture(int height = 250)
    {
        view.resize(250, height);
        art = new RowStripes(&view);
        art->setGeometry(0, 0, 250, height);
    }
};

} // namespace

TEST(AEViewCreateGradientImage, FallsEvenlyFromWhiteToBlackAndEveryColumnIsTheSame)
{
    const QImage ramp = AEViewCreateGradientImage(3, 90);
    ASSERT_EQ(ramp.size(), QSize(3, 90));
    EXPECT_GE(qGray(ramp.pixel(0, 0)), 250);
    EXPECT_LE(qGray(ramp.pixel(0, 89)), 5);
    for (int y = 0; y < 90; ++y) {
        for (int x = 1; x < 3; ++x) EXPECT_EQ(ramp.pixel(x, y), ramp.pixel(0, y)) << "row " << y;
        if (y > 0) {
            const int step = qGray(ramp.pixel(0, y - 1)) - qGray(ramp.pixel(0, y));
            EXPECT_TRUE(step == 2 || step == 3) << "row " << y << " step " << step; // 255 / 90 per row
        }
    }
    EXPECT_TRUE(AEViewCreateGradientImage(0, 90).isNull());
}

TEST(AAlbumArtView, ReflectionOfHeight90HoldsTheBottomRowsMirroredAndFadingOut)
{
    ArtFixture f;
    const QImage r = f.view.reflectedImageRepresentationWithHeight(90);
    ASSERT_EQ(r.size(), QSize(250, 90));
    EXPECT_EQ(r.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_GE(qAlpha(r.pixel(120, 0)), 250);
    EXPECT_LE(qAlpha(r.pixel(120, 89)), 5);
    for (int row = 0; row < 90; ++row) {
        const QRgb c = r.pixel(120, row);
        if (row > 0) {
            EXPECT_LT(qAlpha(c), qAlpha(r.pixel(120, row - 1))) << "row " << row;
        }
        if (qAlpha(c) >= 64) {
            EXPECT_NEAR(unpremultipliedRed(c), 249 - row, 3) << "row " << row;
        }
    }
}

TEST(AAlbumArtView, ReflectionAsHighAsTheViewMirrorsItWhole)
{
    ArtFixture f;
    const QImage r = f.view.reflectedImageRepresentationWithHeight(250);
    ASSERT_EQ(r.size(), QSize(250, 250));
    for (int row = 0; row < 250; row += 7) {
        const QRgb c = r.pixel(10, row);
        if (qAlpha(c) >= 64) {
            EXPECT_NEAR(unpremultipliedRed(c), 249 - row, 3) << "row " << row;
        }
    }
    EXPECT_TRUE(f.view.reflectedImageRepresentationWithHeight(0).isNull());
}
