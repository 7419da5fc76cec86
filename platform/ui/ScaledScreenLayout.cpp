// Fitting the screen to the window: the scale, the centred area, and the frames placed again.
#include "ScaledScreenLayout.h"

#include "ScreenScale.h"

#include <QWidget>

#include <cmath>
#include <utility>

namespace platform {

ScaledScreenLayout::ScaledScreenLayout(QWidget* window) : QLayout(window)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

ScaledScreenLayout::~ScaledScreenLayout()
{
    delete item_;
    // The next window starts at the handheld's own size.
    setScreenScale(1.0);
}

QRect ScaledScreenLayout::screenArea(const QRect& windowRect, qreal* scale)
{
    // The tighter side decides: a window twice the screen's width and three times its height gives
    // 2, with the spare height split above and below. The scale never drops under 1, so in a
    // window 20 pixels too narrow the area starts at -10.
    const qreal s = qMax<qreal>(1.0, qMin(windowRect.width() / qreal(kScreenWidthPoints),
                                          windowRect.height() / qreal(kScreenHeightPoints)));
    if (scale) *scale = s;
    const int w = int(std::lround(kScreenWidthPoints * s));
    const int h = int(std::lround(kScreenHeightPoints * s));
    return QRect(windowRect.x() + (windowRect.width() - w) / 2, windowRect.y() + (windowRect.height() - h) / 2, w, h);
}

void ScaledScreenLayout::addItem(QLayoutItem* item)
{
    // The layout holds one item; adding another deletes the one before.
    delete item_;
    item_ = item;
}

QLayoutItem* ScaledScreenLayout::itemAt(int index) const { return index == 0 ? item_ : nullptr; }

QLayoutItem* ScaledScreenLayout::takeAt(int index)
{
    if (index != 0) return nullptr;
    // The caller now owns the item, and the destructor no longer deletes it.
    return std::exchange(item_, nullptr);
}

int ScaledScreenLayout::count() const { return item_ ? 1 : 0; }

QSize ScaledScreenLayout::sizeHint() const { return QSize(kScreenWidthPoints, kScreenHeightPoints); }

QSize ScaledScreenLayout::minimumSize() const { return QSize(kScreenWidthPoints, kScreenHeightPoints); }

void ScaledScreenLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    qreal scale = 1.0;
    const QRect area = screenArea(rect, &scale);
    // Set before the item is placed, because resize handlers run by the placing convert points
    // with this scale.
    setScreenScale(scale);
    if (!item_) return;
    const bool changed = scale != placedScale_;
    placedScale_ = scale;
    item_->setGeometry(area);
    if (QWidget* screen = item_->widget()) applyScreenScale(screen);
    // Told last, with everything in place, and only when the scale differs.
    if (changed && scaleChanged_) scaleChanged_();
}

} // namespace platform
