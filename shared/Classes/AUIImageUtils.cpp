// Scaling into an opaque 32-bit bitmap.
#include "AUIImageUtils.h"

#include <QPainter>

// Paints the source over a black bitmap; a null source leaves it all black, an empty size gives a
// null image.
QImage imageWithImage(const QImage& image, const QSizeF& size, qreal scale)
{
    // Negated so that NaN also becomes 1.0.
    if (!(scale >= 1.0) || scale > 8.0) scale = 1.0;
    const int wi = size.width() > 0 ? int(size.width() * scale) : 0;
    const int hi = size.height() > 0 ? int(size.height() * scale) : 0;
    if (wi == 0 || hi == 0) return {};
    QImage out(wi, hi, QImage::Format_RGB32);
    out.fill(Qt::black);
    if (!image.isNull()) {
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(QPointF(0, 0), QSizeF(size.width() * scale, size.height() * scale)), image, QRectF(image.rect()));
    }
    // Set after painting, or the painter would scale the pixel coordinates again.
    out.setDevicePixelRatio(scale);
    return out;
}
