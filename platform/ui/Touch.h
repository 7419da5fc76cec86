// One finger on the screen, as the views see it: where it is, which view it began in, and the
// platform's tap count (taps in quick succession at about the same place count up).
#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>

namespace platform {

struct Touch {
    enum class Phase { Began, Moved, Ended, Cancelled };

    Phase phase = Phase::Began;
    QPointer<QWidget> view;   // the view the touch began in (hit-tested at the press)
    QPointF location;         // in the coordinates of the view that handles the event
    int tapCount = 0;
};

} // namespace platform
