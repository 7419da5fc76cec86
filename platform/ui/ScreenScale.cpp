// Frames in points, kept on the views as a property and placed in pixels at the current scale.
#include "ScreenScale.h"

#include <QVariant>

#include <cmath>

namespace platform {

namespace {

// A dynamic property, so a view never given a frame in points returns an invalid QVariant. frame()
// and applyScreenScale() tell the two kinds of view apart by that.
constexpr const char* kFrameProperty = "zephrolaPointFrame";
// Far past any screen; a scale outside this is a mistake, not a window.
constexpr qreal kLargestScale = 32.0;

qreal gScale = 1.0;

} // namespace

qreal screenScale() { return gScale; }

void setScreenScale(qreal scale)
{
    gScale = std::isfinite(scale) && scale > 0 && scale <= kLargestScale ? scale : 1.0;
}

int pixels(qreal points) { return int(std::lround(points * gScale)); }

qreal pixelsF(qreal points) { return points * gScale; }

QRect pixelRect(const QRectF& points)
{
    // The size is the difference of rounded edges, not a rounded size. At scale 1.5, a frame from
    // 1 to 2 covers pixels 2 to 3, and its neighbour from 2 to 3 starts at 3.
    const int left = pixels(points.left());
    const int top = pixels(points.top());
    return QRect(left, top, pixels(points.right()) - left, pixels(points.bottom()) - top);
}

void setFrame(QWidget* view, const QRectF& points)
{
    if (!view) return;
    view->setProperty(kFrameProperty, points);
    view->setGeometry(pixelRect(points));
}

void setFrameOrigin(QWidget* view, const QPointF& points)
{
    // The size comes from frame(), so a view without a remembered frame has its present geometry
    // turned into points and remembered from here on.
    if (view) setFrame(view, QRectF(points, frame(view).size()));
}

void setFrameSize(QWidget* view, const QSizeF& points)
{
    if (view) setFrame(view, QRectF(frame(view).topLeft(), points));
}

QRectF frame(const QWidget* view)
{
    if (!view) return {};
    const QVariant kept = view->property(kFrameProperty);
    if (kept.isValid()) return kept.toRectF();
    const QRect g = view->geometry();
    return QRectF(g.x() / gScale, g.y() / gScale, g.width() / gScale, g.height() / gScale);
}

QSizeF boundsSize(const QWidget* view)
{
    return frame(view).size();
}

void applyScreenScale(QWidget* root)
{
    if (!root) return;
    const auto place = [](QWidget* view) {
        const QVariant kept = view->property(kFrameProperty);
        // Views without a remembered frame keep their pixel geometry; whoever placed them has to
        // place them again.
        if (kept.isValid()) view->setGeometry(pixelRect(kept.toRectF()));
    };
    place(root);
    for (QWidget* view : root->findChildren<QWidget*>()) place(view);
}

QFont scaledFont(const QFont& pointFont)
{
    QFont f = pointFont;
    // pixelSize() is -1 for a font set by point size, which takes the second branch. The lower
    // bound of 1 matters at small scales, where rounding could give 0.
    if (f.pixelSize() > 0) f.setPixelSize(qMax(1, pixels(f.pixelSize())));
    else if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * gScale);
    return f;
}

} // namespace platform
