// Progress bar: a dark groove with a light rounded fill.
#include "ProgressView.h"

#include "Accessible.h"
#include "ScreenScale.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace platform {

ProgressView::ProgressView(Style style, QWidget* parent) : QWidget(parent), style_(style)
{
    installAccessibleInterfaces(); // before anything can ask how this view reads
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFrameSize(this, QSizeF(150, 9));
}

void ProgressView::setProgress(float progress)
{
    if (std::isnan(progress)) progress = 0.f;
    progress = std::clamp(progress, 0.f, 1.f);
    // Set four times a second by the time display, changed at most once: no repaint for the rest.
    if (progress == progress_) return;
    progress_ = progress;
    update();
}

void ProgressView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn in points, at the window's pixels.
    const QSizeF bounds = QSizeF(size()) / screenScale();
    p.scale(screenScale(), screenScale());
    const qreal h = qMin<qreal>(bounds.height(), 9);
    const QRectF groove(0.5, (bounds.height() - h) / 2 + 0.5, bounds.width() - 1, h - 1);
    const qreal r = groove.height() / 2;
    QPainterPath gp;
    gp.addRoundedRect(groove, r, r);
    QLinearGradient g(groove.topLeft(), groove.bottomLeft());
    g.setColorAt(0, QColor(0x0c, 0x0c, 0x0e));
    g.setColorAt(1, QColor(0x2c, 0x2c, 0x30));
    p.fillPath(gp, g);
    p.setPen(QPen(QColor(0x55, 0x55, 0x5a), 1));
    p.drawPath(gp);
    if (progress_ <= 0.f) return;
    QRectF fill = groove.adjusted(1, 1, -1, -1);
    fill.setWidth(qMax(fill.height(), fill.width() * progress_));
    QPainterPath fp;
    fp.addRoundedRect(fill, fill.height() / 2, fill.height() / 2);
    QLinearGradient f(fill.topLeft(), fill.bottomLeft());
    const bool bar = style_ == Style::Bar;
    f.setColorAt(0, bar ? QColor(0xff, 0xd0, 0x8a) : QColor(0xff, 0xff, 0xff));
    f.setColorAt(1, bar ? QColor(0xf0, 0x8a, 0x24) : QColor(0xb8, 0xbb, 0xc2));
    p.fillPath(fp, f);
}

} // namespace platform
