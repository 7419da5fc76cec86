// A filter on the container's controls catches Tab before the control's own handling sends the
// focus on through the window's chain.
#include "FocusTrap.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace platform {

namespace {

// The container's controls that Tab stops at, in the window's focus order.
QList<QWidget*> tabStopsIn(QWidget* container)
{
    QList<QWidget*> stops;
    // The focus chain is a ring through the whole window, so the walk ends on coming back to the
    // container and skips widgets outside it. isVisibleTo ignores whether the container itself is
    // shown yet, so firstTabStopIn also works before that.
    for (QWidget* w = container->nextInFocusChain(); w && w != container; w = w->nextInFocusChain())
        if (container->isAncestorOf(w) && w->isVisibleTo(container) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            stops << w;
    return stops;
}

class TabTrap : public QObject {
public:
    explicit TabTrap(QWidget* container) : QObject(container), container_(container) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !container_->isVisible()) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
        const bool backward = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        if (!forward && !backward) return false;
        const QList<QWidget*> stops = tabStopsIn(container_);
        // With nowhere to go, Tab keeps its usual handling.
        if (stops.isEmpty()) return false;
        const qsizetype at = stops.indexOf(qobject_cast<QWidget*>(watched));
        const qsizetype n = stops.size();
        // Adding n - 1 steps back without going negative: with three stops, backward from 0 gives
        // (0 + 2) % 3 = 2. A control that is no Tab stop itself goes to the first, in either
        // direction.
        const qsizetype to = at < 0 ? 0 : (at + (forward ? 1 : n - 1)) % n;
        // FocusRing shows its ring on these two reasons.
        stops[to]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

    void watch()
    {
        // Only controls that exist now get the filter, so the container must be filled first.
        for (QWidget* w : container_->findChildren<QWidget*>()) w->installEventFilter(this);
    }

private:
    QWidget* container_;
};

} // namespace

void keepTabWithin(QWidget* container)
{
    if (!container) return;
    auto* trap = new TabTrap(container);
    trap->watch();
}

QWidget* firstTabStopIn(QWidget* container)
{
    if (!container) return nullptr;
    const QList<QWidget*> stops = tabStopsIn(container);
    return stops.isEmpty() ? nullptr : stops.first();
}

} // namespace platform
