// Tap counting. Time is taken from a monotonic clock when the event is handled, so that counts
// follow what the user did also when events come without device time stamps.
#include "TouchTracker.h"

#include <QApplication>
#include <QLineF>

namespace platform {

TouchTracker::TouchTracker() { clock_.start(); }

qreal TouchTracker::movementBound()
{
    return qMax(10, QApplication::startDragDistance());
}

Touch TouchTracker::make(Touch::Phase phase, const QPointF& at) const
{
    Touch t;
    t.phase = phase;
    t.view = view_;
    t.location = at;
    t.tapCount = count_;
    return t;
}

Touch TouchTracker::press(QWidget* receiver, const QMouseEvent* event)
{
    const QPointF at = event->position();
    const qint64 now = clock_.elapsed();
    // The initial -1 keeps the very first press from continuing a count.
    const bool inTime = lastPressMs_ >= 0 && now - lastPressMs_ <= QApplication::doubleClickInterval();
    const bool near = QLineF(at, lastPressAt_).length() <= movementBound();
    // With a 400 ms interval, presses on one spot at 0, 300 and 600 ms count 1, 2, 3, each
    // measured from the one before; one at 1100 ms counts 1.
    count_ = (inTime && near && !chainBroken_) ? count_ + 1 : 1;
    lastPressMs_ = now;
    lastPressAt_ = at;
    pressAt_ = at;
    movedTooFar_ = false;
    chainBroken_ = false;
    tracking_ = true;
    // Null where no child lies under the point; the receiver itself is then the touched view.
    QWidget* hit = receiver ? receiver->childAt(at.toPoint()) : nullptr;
    view_ = hit ? hit : receiver;
    return make(Touch::Phase::Began, at);
}

Touch TouchTracker::move(const QMouseEvent* event)
{
    const QPointF at = event->position();
    if (QLineF(at, pressAt_).length() > movementBound()) {
        movedTooFar_ = true;
        // Stays set past the release, and moving back does not clear it, so the next press counts
        // 1.
        chainBroken_ = true;
    }
    return make(Touch::Phase::Moved, at);
}

Touch TouchTracker::release(const QMouseEvent* event)
{
    tracking_ = false;
    return make(Touch::Phase::Ended, event->position());
}

Touch TouchTracker::cancel()
{
    tracking_ = false;
    chainBroken_ = true;
    Touch t = make(Touch::Phase::Cancelled, pressAt_);
    // Only the copy is zeroed; count_ keeps its value until chainBroken_ makes the next press
    // restart it.
    t.tapCount = 0;
    return t;
}

} // namespace platform
