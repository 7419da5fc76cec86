// The ring follows the application's focus widget: placed over it (or over the area it names),
// raised above its siblings, moved when the widget moves or resizes, hidden when it hides.
#include "FocusRing.h"
#include "ScreenScale.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace platform {

namespace {
const char* const kFocusAreaProperty = "zephrolaFocusArea";
constexpr int kMargin = 2; // the ring lies just outside the control, clear of its own picture
const QColor kRingColour(0x4d, 0xa3, 0xff);
} // namespace

// Application-wide: decides whether the ring shows (keyboard mode) and which widget it follows.
class FocusRing::Watcher : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn: {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) keyboard_ = true;
            else if (reason == Qt::MouseFocusReason) keyboard_ = false;
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && !widget->isWindow())
                ringFor(widget, keyboard_);
            break;
        }
        case QEvent::FocusOut:
            if (auto* widget = qobject_cast<QWidget*>(watched)) hideRingOf(widget);
            break;
        case QEvent::MouseButtonPress:
            if (keyboard_) {
                keyboard_ = false;
                if (auto* widget = QApplication::focusWidget()) hideRingOf(widget);
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget == QApplication::focusWidget())
                if (FocusRing* ring = ofWindow(widget->window()); ring && ring->target_ == widget) ring->place();
            break;
        default:
            break;
        }
        return false;
    }

    static void ringFor(QWidget* widget, bool show)
    {
        QWidget* window = widget->window();
        FocusRing* ring = ofWindow(window);
        if (!show) {
            if (ring) ring->hide();
            return;
        }
        if (!ring) ring = new FocusRing(window);
        ring->follow(widget);
    }

    static void hideRingOf(QWidget* widget)
    {
        if (FocusRing* ring = ofWindow(widget->window())) ring->hide();
    }

private:
    bool keyboard_ = false;
};

void FocusRing::install()
{
    static Watcher* watcher = nullptr;
    if (watcher || !qApp) return;
    watcher = new Watcher;
    watcher->setParent(qApp);
    qApp->installEventFilter(watcher);
}

void FocusRing::setFocusArea(QWidget* widget, const QRect& area)
{
    if (!widget) return;
    widget->setProperty(kFocusAreaProperty, area);
    if (FocusRing* ring = ofWindow(widget->window()); ring && ring->target_ == widget) ring->place();
}

FocusRing* FocusRing::ofWindow(const QWidget* window)
{
    return window ? window->findChild<FocusRing*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

FocusRing::FocusRing(QWidget* window) : QWidget(window)
{
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void FocusRing::follow(QWidget* target)
{
    target_ = target;
    place();
}

void FocusRing::place()
{
    QWidget* window = parentWidget();
    if (!target_ || !window || !target_->isVisible() || target_->window() != window) {
        hide();
        return;
    }
    QRect area = target_->property(kFocusAreaProperty).toRect();
    if (area.isEmpty()) area = target_->rect();
    const QRect inWindow(target_->mapTo(window, area.topLeft()), area.size());
    // A control that something else lies over (a panel over the list) gets no ring: the ring
    // would be drawn over what covers it.
    QWidget* atCentre = window->childAt(inWindow.center());
    if (atCentre && atCentre != target_ && !target_->isAncestorOf(atCentre) && atCentre != this) {
        hide();
        return;
    }
    const int margin = pixels(kMargin);
    setGeometry(inWindow.adjusted(-margin, -margin, margin, margin).intersected(window->rect()));
    show();
    raise();
    update();
}

void FocusRing::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal line = pixelsF(2);
    p.setPen(QPen(kRingColour, line));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2), pixelsF(4), pixelsF(4));
}

} // namespace platform
