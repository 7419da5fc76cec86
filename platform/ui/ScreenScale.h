// The screens are laid out in points, on the handheld's 320 × 480-point screen; the window may be
// any size, and shows that screen scaled uniformly by the window's scale (pixels per point, before
// the device pixel ratio). Views keep their frames in points here and get their pixel geometry
// from them, so a new scale only has to place every remembered frame again.
#pragma once

#include <QFont>
#include <QRect>
#include <QRectF>
#include <QWidget>

namespace platform {

// The handheld's screen in points, upright.
inline constexpr int kScreenWidthPoints = 320;
inline constexpr int kScreenHeightPoints = 480;

// Pixels per point of the window's screen area; 1 while the window is 320 × 480.
qreal screenScale();
// Set by the window's layout when its size changes; values out of range count as 1.
void setScreenScale(qreal scale);

// A length in points, in pixels at the current scale.
int pixels(qreal points);
qreal pixelsF(qreal points);
// A rectangle in points, in pixels: each edge rounded on its own, so frames that touch in points
// touch in pixels too.
QRect pixelRect(const QRectF& points);

// The view's frame in its superview, in points: placed now and placed again at each new scale.
void setFrame(QWidget* view, const QRectF& points);
void setFrameOrigin(QWidget* view, const QPointF& points);
void setFrameSize(QWidget* view, const QSizeF& points);
// The frame set in points, else the view's geometry read back in points.
QRectF frame(const QWidget* view);
QSizeF boundsSize(const QWidget* view);

// Places the remembered frames of `root` and of every view inside it at the current scale.
void applyScreenScale(QWidget* root);

// A font given in points (its pixel size counts points), at the current scale's pixels.
QFont scaledFont(const QFont& pointFont);

} // namespace platform
