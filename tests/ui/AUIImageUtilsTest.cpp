// Scaling to a fixed size: the whole source, stretched, opaque.
#include "AUIImageUtils.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace {

// Four coloured quadrants, the top left one half transparent.
QImage quadrants(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h / 2, QColor(255, 0, 0, 128));
    p.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
    p.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::white);
    return img;
}

bool near(QRgb a, QColor b) { return qAbs(qRed(a) - b.red()) < 40 && qAbs(qGreen(a) - b.green()) < 40 && qAbs(qBlue(a) - b.blue()) < 40; }

} // namespace

TEST(AUIImageUtils, ScalesTheWholeSourceIntoAnOpaqueImage)
{
    struct Case { QSize source; };
    for (const Case& c : {Case{{250, 250}}, Case{{200, 100}}, Case{{60, 240}}}) {
        SCOPED_TRACE(testing::Message() << c.source.width() << "x" << c.source.height());
        const QImage out = imageWithImage(quadrants(c.source.width(), c.source.height()), QSizeF(30, 30));
        ASSERT_EQ(out.size(), QSize(30, 30));
        EXPECT_FALSE(out.hasAlphaChannel());
        // Each quadrant of the source fills the same quadrant of the result: stretched, not
        // cropped, whatever the source's shape.
        EXPECT_TRUE(near(out.pixel(7, 7), QColor(128, 0, 0)));     // half-transparent red on black
        EXPECT_TRUE(near(out.pixel(22, 7), QColor(0, 255, 0)));
        EXPECT_TRUE(near(out.pixel(7, 22), QColor(0, 0, 255)));
        EXPECT_TRUE(near(out.pixel(22, 22), QColor(255, 255, 255)));
        EXPECT_TRUE(near(out.pixel(0, 0), QColor(128, 0, 0)));
        EXPECT_TRUE(near(out.pixel(29, 29), QColor(255, 255, 255)));
    }
}

TEST(AUIImageUtils, DropsTheFractionOfTheSize)
{
    EXPECT_EQ(imageWithImage(quadrants(10, 10), QSizeF(30.9, 12.2)).size(), QSize(30, 12));
}
