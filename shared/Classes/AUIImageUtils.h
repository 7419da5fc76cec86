// Picture helpers of the album art: scaling to a fixed size.
#pragma once

#include <QImage>
#include <QSizeF>

// The whole source stretched to `size` (fractions of the size dropped for the bitmap), without
// keeping its aspect ratio and without cropping. The result is opaque: transparent parts of
// the source come out black.
QImage imageWithImage(const QImage& image, const QSizeF& size);
