// While an alert is up it alone answers the user. This is the one place that decides what may
// act behind it: the keyboard, the mouse and touches reach only the alert, and whoever offers
// controls outside the window (the desktop's media controls) asks here and follows changed().
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QKeyEvent;
class QShortcut;
class QWidget;

namespace platform {

class AlertView;

// Main thread only. While any alert is shown:
// - keys are no shortcuts: they go to the focused widget as plain keys, so Enter and Space press
//   the alert's focused button and no shortcut of the screen behind fires; a key meant for a
//   widget outside the alerts is dropped and the focus goes back into the newest alert;
// - mouse, wheel and touch events for widgets outside the alerts are dropped;
// - only the shortcuts let through with allowOverAlerts() still fire (ending the program);
// - closing the window and signals are not input here and go on as ever.
class AlertModality : public QObject {
    Q_OBJECT
public:
    static AlertModality& instance();

    // Any alert is shown.
    static bool isUp();
    // `shortcut` still fires while an alert is up: ending the program is always allowed.
    void allowOverAlerts(QShortcut* shortcut);
    // `widget` is an alert on screen or inside one.
    static bool isInsideAlert(const QWidget* widget);

signals:
    // The first alert came up, or the last one went.
    void changed(bool up);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class AlertView;
    AlertModality() = default;
    // Called by AlertView whenever its list of shown alerts changes.
    void alertsChanged();
    bool isAllowedKey(const QKeyEvent* key) const;
    static void focusNewestAlert();

    QList<QPointer<QShortcut>> allowed_;
    bool up_ = false;
};

} // namespace platform
