// Picture helpers of the album art: scaling to a fixed size.
#pragma once

#include <QImage>
#include <QSizeF>

// The whole source stretched to `size` (fractions of the size dropped for the bitmap), without
// keeping its aspect ratio and without cropping. The result is opaque: transparent parts of
// the source come out black.
// `scale` is the pixels per point of the screen it is shown on: the bitmap has that many times
// the pixels and says so by its device pixel ratio, so a 2x screen shows it sharp.
QImage imageWithImage(const QImage& image, const QSizeF& size, qreal scale = 1.0);
