// Turns one widget's mouse presses, moves and releases into touches with tap counts. A press
// continues the count of the one before when it comes within the desktop's double-click
// interval and near enough; a touch that moved too far starts no chain.
#pragma once

#include "Touch.h"

#include <QElapsedTimer>
#include <QMouseEvent>

namespace platform {

class TouchTracker {
public:
    TouchTracker();

    // The widget is the one whose handler got the event (it may have reached it from a child).
    Touch press(QWidget* receiver, const QMouseEvent* event);
    Touch move(const QMouseEvent* event);
    Touch release(const QMouseEvent* event);
    // The platform took the touch away (the view went away, the window lost the input).
    Touch cancel();

    bool isTracking() const { return tracking_; }
    // True once the finger has gone further than a tap may from where it came down.
    bool hasMovedTooFar() const { return movedTooFar_; }
    QPointF pressLocation() const { return pressAt_; }

    // Movement allowed between two taps of one count, and within one tap, in points.
    static qreal movementBound();

private:
    Touch make(Touch::Phase phase, const QPointF& at) const;

    QElapsedTimer clock_;
    qint64 lastPressMs_ = -1;
    QPointF lastPressAt_;
    QPointF pressAt_;
    QPointer<QWidget> view_;
    int count_ = 0;
    bool tracking_ = false;
    bool movedTooFar_ = false;
    bool chainBroken_ = false;
};

} // namespace platform
