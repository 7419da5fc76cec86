// A modal message with a title, a text and buttons, laid over the application's window. It
// lives while it is shown and deletes itself once dismissed, after telling its delegate which
// button was pressed.
#pragma once

#include "AlertViewDelegate.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QAbstractButton;

namespace platform {

class AlertView : public QWidget {
    Q_OBJECT
public:
    // A null or empty cancel title means no cancel button.
    AlertView(const QString& title, const QString& message, AlertViewDelegate* delegate,
              const QString& cancelButtonTitle, const QStringList& otherButtonTitles = {});
    ~AlertView() override;

    QString title() const { return title_; }
    QString message() const { return message_; }
    AlertViewDelegate* delegate() const { return delegate_; }
    void setDelegate(AlertViewDelegate* delegate) { delegate_ = delegate; }

    int numberOfButtons() const { return int(titles_.size()); }
    QString buttonTitleAtIndex(int index) const { return titles_.value(index); }
    int cancelButtonIndex() const { return hasCancel_ ? 0 : -1; }
    QAbstractButton* buttonAtIndex(int index) const { return buttons_.value(index); }

    // Lays the alert over the active window (or its own window when there is none).
    void show();
    // Lays the alert over `host` (the gallery draws one over a view of its own).
    void showInView(QWidget* host);
    bool isShown() const { return shown_; }
    void dismissWithClickedButtonIndex(int index, bool animated);
    // The keyboard answers the alert: its last button (the one other than cancel) takes the focus.
    void focusDefaultButton();

    // Alerts on screen now, oldest first: tests and the gallery look at them.
    static QList<AlertView*> shownAlerts();

    // For scripted runs: every alert shown from now on is answered `delayMs` after it appears by
    // the first of its buttons whose title is in `buttonTitles` (in the list's order). An alert
    // with none of them stays up. An empty list turns this off.
    static void setAutomaticAnswers(const QStringList& buttonTitles, int delayMs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Tab and Shift+Tab go round the alert's own buttons and never leave it.
    bool focusNextPrevChild(bool next) override;
    // Keeps the alert over the whole window when the window changes size.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildButtons();
    // The panel in the alert's own points (the alert covers the window at its scale).
    QRect panelRect() const;

    QString title_;
    QString message_;
    AlertViewDelegate* delegate_;
    QStringList titles_;
    QList<QAbstractButton*> buttons_;
    bool hasCancel_ = false;
    bool shown_ = false;
    bool dismissed_ = false;
};

} // namespace platform
