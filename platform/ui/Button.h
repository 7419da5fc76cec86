// A push button drawn from per-state background pictures, with an optional title: the
// pause/play, skip and buy buttons and the panels' buttons.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QMap>

namespace platform {

class Button : public QAbstractButton {
    Q_OBJECT
public:
    enum State { Normal, Highlighted, Disabled };

    explicit Button(QWidget* parent = nullptr);

    void setBackgroundImage(const QImage& image, State state = Normal);
    QImage backgroundImage(State state = Normal) const { return backgrounds_.value(state); }
    // The picture drawn now: that of the current state, else the normal one.
    QImage currentBackgroundImage() const;

    void setTitleColor(const QColor& c) { titleColor_ = c; update(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Enter or Return presses a focused button; Space stays the window's pause and play.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QMap<State, QImage> backgrounds_;
    QColor titleColor_{Qt::white};
};

} // namespace platform
