// Reflection rendering. Only the bottom strip is rendered; the one-pixel-wide ramp is applied
// to each row as that row's opacity, so the mask costs nothing per column.
#include "AAlbumArtView.h"

#include "ScreenScale.h"

#include <QPainter>

QImage AEViewCreateGradientImage(int pixelsWide, int pixelsHigh)
{
    if (pixelsWide <= 0 || pixelsHigh <= 0) return {};
    QImage ramp(pixelsWide, pixelsHigh, QImage::Format_Grayscale8);
    for (int row = 0; row < pixelsHigh; ++row) {
        // The ramp runs from black at the bottom edge to white at the top edge; each row takes
        // the value at its centre.
        const double level = (pixelsHigh - row - 0.5) / pixelsHigh;
        const uchar gray = uchar(qRound(level * 255.0));
        memset(ramp.scanLine(row), gray, size_t(pixelsWide));
    }
    return ramp;
}

QImage AAlbumArtView::reflectedImageRepresentationWithHeight(unsigned int height)
{
    // The height counts points; the strip is taken at the view's pixels.
    const int w = width();
    const int h = platform::pixels(height);
    if (w <= 0 || h <= 0) return {};
    // Made at the screen's pixels per pixel of the view: a 2x screen gets twice the pixels each
    // way, not a 1x picture scaled up.
    const qreal scale = qBound(1.0, devicePixelRatioF(), 8.0);
    const int pw = qRound(w * scale);
    const int ph = qRound(h * scale);
    QImage strip(pw, ph, QImage::Format_ARGB32_Premultiplied);
    strip.setDevicePixelRatio(scale);
    strip.fill(Qt::transparent);
    const int d = this->height() - h;
    {
        QPainter p(&strip);
        render(&p, QPoint(0, 0), QRegion(0, d, w, h), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    QImage reflection = strip.mirrored(false, true);
    reflection.setDevicePixelRatio(scale);
    const QImage mask = AEViewCreateGradientImage(1, ph);
    for (int row = 0; row < ph; ++row) {
        const uint alpha = mask.constScanLine(row)[0];
        auto* px = reinterpret_cast<QRgb*>(reflection.scanLine(row));
        for (int x = 0; x < pw; ++x) {
            const QRgb c = px[x];
            // Premultiplied: every channel scales with the opacity.
            px[x] = qRgba(qRed(c) * alpha / 255, qGreen(c) * alpha / 255, qBlue(c) * alpha / 255, qAlpha(c) * alpha / 255);
        }
    }
    return reflection;
}
