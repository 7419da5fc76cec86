// One-line label drawing: background, then the text elided or shrunk to the label's width.
#include "Label.h"

#include "Accessible.h"
#include "ScreenScale.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPainter>

namespace platform {

Label::Label(QWidget* parent) : QWidget(parent)
{
    installAccessibleInterfaces(); // before anything can ask how this view reads
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(systemFont(17));
}

QFont Label::boldSystemFont(qreal points)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(qMax(1, qRound(points)));
    f.setBold(true);
    return f;
}

QFont Label::systemFont(qreal points)
{
    QFont f = boldSystemFont(points);
    f.setBold(false);
    return f;
}

// A setter that changes nothing paints nothing: the time labels are set four times a second and
// change once, and every repaint of a label repaints what lies under it.
template <class T> static bool changed(T& field, const T& value)
{
    if (field == value) return false;
    field = value;
    return true;
}

void Label::setText(const QString& text)
{
    if (!changed(text_, text)) return;
    update();
    // A screen reader reads the label by its text: tell it when that changes, but not while the
    // label is out of sight (the hidden times change every second).
    if (QAccessible::isActive() && accessibleName().isEmpty() && isVisible()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}
void Label::setTextColor(const QColor& c) { if (changed(textColor_, c)) update(); }
void Label::setHighlightedTextColor(const QColor& c) { if (changed(highlightedTextColor_, c)) update(); }
void Label::setBackgroundColor(const QColor& c) { if (changed(background_, c)) update(); }
void Label::setHighlighted(bool on) { if (changed(highlighted_, on)) update(); }
void Label::setOpaque(bool on) { opaque_ = on; }
void Label::setTextAlignment(Qt::Alignment a) { alignment_ = a; update(); }
void Label::setAdjustsFontSizeToFitWidth(bool on) { adjustsToFit_ = on; update(); }
void Label::setMinimumFontSize(qreal points) { minimumFontSize_ = points; update(); }

QFont Label::fittedFont() const
{
    // Sizes count points; the font drawn has the window's pixels for them.
    QFont f = scaledFont(font());
    if (!adjustsToFit_ || text_.isEmpty()) return f;
    const qreal floor = qMax<qreal>(1, minimumFontSize_);
    int points = font().pixelSize() > 0 ? font().pixelSize() : qRound(font().pointSizeF());
    while (points > floor && QFontMetricsF(f).horizontalAdvance(text_) > width()) {
        --points;
        f.setPixelSize(qMax(1, pixels(points)));
    }
    return f;
}

void Label::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (background_.alpha() > 0) p.fillRect(rect(), background_);
    if (text_.isEmpty()) return;
    const QFont f = fittedFont();
    p.setFont(f);
    p.setPen(highlighted_ ? highlightedTextColor_ : textColor_);
    const QString shown = QFontMetrics(f).elidedText(text_, Qt::ElideRight, width());
    p.drawText(rect(), int(alignment_) | Qt::TextSingleLine, shown);
}

} // namespace platform
