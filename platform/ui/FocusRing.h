// Where the keyboard focus is. Our controls paint no focus of their own, so one ring per window
// is laid over the focused control. It shows once the focus has moved by Tab (a click or the
// window's first focus shows none) and until the next mouse press, as desktop programs do.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

namespace platform {

class FocusRing : public QWidget {
    Q_OBJECT
public:
    // Once per application; later calls do nothing.
    static void install();

    // The part of `widget` that has the focus, in its own coordinates (the table view's current
    // row); an empty rectangle means the whole widget.
    static void setFocusArea(QWidget* widget, const QRect& area);

    // The ring of `window`, or nullptr while it has none; tests look at it.
    static FocusRing* ofWindow(const QWidget* window);
    QWidget* target() const { return target_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Watcher;
    explicit FocusRing(QWidget* window);
    void follow(QWidget* target);
    void place();

    QPointer<QWidget> target_;
};

} // namespace platform
