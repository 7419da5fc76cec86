// Bar items and their target/action.
#include "BarButtonItem.h"

namespace platform {

BarButtonItem::BarButtonItem(const QImage& image, Style style, QObject* target, Action action)
    : image_(image), style_(style), action_(std::move(action))
{
    setTarget(target);
}

BarButtonItem::BarButtonItem(const QString& title, Style style, QObject* target, Action action)
    : title_(title), style_(style), action_(std::move(action))
{
    setTarget(target);
}

BarButtonItem::BarButtonItem(QWidget* customView) : customView_(customView) {}

BarButtonItem::~BarButtonItem()
{
    delete customView_.data();
}

void BarButtonItem::setTarget(QObject* target)
{
    target_ = target;
    hadTarget_ = target != nullptr;
}

void BarButtonItem::trigger()
{
    if (!action_) return;
    if (hadTarget_ && !target_) return; // the target has gone: nothing to send to
    Action a = action_;                 // the action may replace itself (a toggle does)
    a(this);
}

} // namespace platform
