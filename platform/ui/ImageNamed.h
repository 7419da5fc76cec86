// Pictures from the application's resources, loaded by file name ("pause.png"); on a high-DPI
// screen the "@2x" variant is preferred and carries a device pixel ratio of 2.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace platform {

// The picture `name` from the resources, or a null image when there is none.
QImage imageNamed(const QString& name);

// Variant choice made explicit, for the gallery and for tests: scale 2 asks for "@2x" first.
QImage imageNamed(const QString& name, int scale);

// The picture to draw at `pixelsPerPoint` (the window's scale times the device pixel ratio): a
// picture from the resources, loaded at 1x, comes as its "@2x" variant once the screen shows more
// than its pixels; any other picture comes as it is.
QImage imageForScale(const QImage& image, qreal pixelsPerPoint);

// A picture's size in points (pixels divided by its device pixel ratio).
QSize pointSize(const QImage& image);

} // namespace platform
