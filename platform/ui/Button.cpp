// Background-picture button: a pressed button without its own picture is darkened a little, a
// disabled one faded, so every button gives feedback.
#include "Button.h"

#include "Accessible.h"
#include "ImageNamed.h"
#include "ScreenScale.h"

#include <QKeyEvent>
#include <QPainter>

namespace platform {

Button::Button(QWidget* parent) : QAbstractButton(parent)
{
    installAccessibleInterfaces(); // before anything can ask how this button reads
    // Reached by Tab only: a click must not leave a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
}

void Button::setBackgroundImage(const QImage& image, State state)
{
    backgrounds_[state] = image;
    update();
}

QImage Button::currentBackgroundImage() const
{
    const State s = !isEnabled() ? Disabled : isDown() ? Highlighted : Normal;
    return backgrounds_.contains(s) ? backgrounds_.value(s) : backgrounds_.value(Normal);
}

QSize Button::sizeHint() const
{
    const QImage normal = backgrounds_.value(Normal);
    return normal.isNull() ? QSize(80, 32) : pointSize(normal);
}

void Button::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage bg = currentBackgroundImage();
    const bool own = (!isEnabled() && backgrounds_.contains(Disabled)) || (isDown() && backgrounds_.contains(Highlighted));
    if (!own && !isEnabled()) p.setOpacity(0.4);
    if (!bg.isNull()) p.drawImage(rect(), imageForScale(bg, screenScale() * devicePixelRatioF()));
    if (!own && isDown()) p.fillRect(rect(), QColor(0, 0, 0, 90));
    if (!text().isEmpty()) {
        p.setPen(titleColor_);
        p.setFont(scaledFont(font()));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
}

void Button::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) 
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (isEnabled()) click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace platform
