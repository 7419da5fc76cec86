// The application-wide filter behind an alert. It is installed while an alert is up and removed
// with the last one, so the rest of the time no event passes through it.
#include "AlertModality.h"

#include "AlertView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace platform {

namespace {

// What a person does to a widget; a widget outside the alerts gets none of it.
bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

AlertModality& AlertModality::instance()
{
    static AlertModality modality; // main thread only
    return modality;
}

bool AlertModality::isUp()
{
    return !AlertView::shownAlerts().isEmpty();
}

void AlertModality::allowOverAlerts(QShortcut* shortcut)
{
    if (shortcut && !allowed_.contains(shortcut)) allowed_ << shortcut;
}

bool AlertModality::isInsideAlert(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (const auto* alert = qobject_cast<const AlertView*>(w)) return alert->isShown();
    return false;
}

void AlertModality::alertsChanged()
{
    const bool up = isUp();
    if (up == up_) return;
    up_ = up;
    if (qApp) {
        if (up) qApp->installEventFilter(this);
        else qApp->removeEventFilter(this);
    }
    emit changed(up);
}

bool AlertModality::isAllowedKey(const QKeyEvent* key) const
{
    const QKeySequence pressed(key->keyCombination());
    for (const QPointer<QShortcut>& shortcut : allowed_) {
        if (!shortcut || !shortcut->isEnabled()) continue;
        for (const QKeySequence& sequence : shortcut->keys())
            if (sequence == pressed) return true;
    }
    return false;
}

void AlertModality::focusNewestAlert()
{
    if (isInsideAlert(QApplication::focusWidget())) return;
    const QList<AlertView*> alerts = AlertView::shownAlerts();
    if (!alerts.isEmpty()) alerts.last()->focusDefaultButton();
}

bool AlertModality::eventFilter(QObject* watched, QEvent* event)
{
    if (!isUp()) return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Accepted, the key is delivered as a plain key to the focused widget instead of being
        // tried as a shortcut.
        if (isAllowedKey(static_cast<QKeyEvent*>(event))) return false;
        event->accept();
        return true;
    case QEvent::Shortcut:
        // A shortcut that fires by other means than a key press (an accelerator, an ambiguous
        // sequence resolved later) is held back too.
        if (auto* shortcut = qobject_cast<QShortcut*>(watched); shortcut && allowed_.contains(shortcut)) return false;
        return true;
    default:
        break;
    }
    // Events reach the window first and its widgets after: only the widgets are judged.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !isUserInput(event->type()) || isInsideAlert(widget)) return false;
    if (event->type() == QEvent::KeyPress) focusNewestAlert();
    return true;
}

} // namespace platform
