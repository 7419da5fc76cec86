// Spinner drawing and stepping: one step every twelfth of a second, a turn a second.
#include "ActivityIndicatorView.h"

#include "AlertView.h"
#include "ScreenScale.h"

#include <QPainter>
#include <algorithm>

namespace platform {

ActivityIndicatorView::ActivityIndicatorView(Style style, QWidget* parent) : QWidget(parent), style_(style)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int side = style == Style::WhiteLarge ? 37 : 20;
    setFrameSize(this, QSizeF(side, side));
    // Integer division gives 83 ms, so twelve steps take 996 ms.
    timer_.setInterval(1000 / 12);
    connect(&timer_, &QTimer::timeout, this, [this] { setPhase((phase_ + 1) % 12); });
    setVisible(false);
}

void ActivityIndicatorView::startAnimating()
{
    animating_ = true;
    // The timer is started there rather than here, so a spinner started under an alert holds still
    // until the alert goes.
    alertsChanged();
    if (hidesWhenStopped_) setVisible(true);
}

void ActivityIndicatorView::stopAnimating()
{
    // Cleared so that a later alertsChanged() can't restart the timer.
    animating_ = false;
    timer_.stop();
    if (hidesWhenStopped_) setVisible(false);
}

void ActivityIndicatorView::alertsChanged()
{
    const QList<AlertView*> alerts = AlertView::shownAlerts();
    // Only an alert parented to this spinner's window counts; one shown without a host has no
    // parent and stops nothing.
    const bool covered = std::any_of(alerts.begin(), alerts.end(),
                                     [this](AlertView* a) { return a->parentWidget() == window(); });
    if (animating_ && !covered) {
        // Starting a running timer again would restart its interval and delay the next step.
        if (!timer_.isActive()) timer_.start();
    } else {
        timer_.stop();
    }
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides)
{
    hidesWhenStopped_ = hides;
    // Asks isAnimating(), not isTurning(), so a spinner held still by an alert stays visible.
    if (hides) setVisible(isAnimating());
}

void ActivityIndicatorView::setPhase(int phase)
{
    // Wraps negative values too, keeping the index into frames_ valid: -1 becomes 11, 12 becomes
    // 0.
    phase_ = ((phase % 12) + 12) % 12;
    update();
}

void ActivityIndicatorView::paintEvent(QPaintEvent*)
{
    const qreal ratio = devicePixelRatioF();
    // A new size or pixel ratio drops all twelve pictures; each is redrawn when its phase next
    // comes up.
    if (size() != framesSize_ || ratio != framesRatio_) {
        frames_ = {};
        framesSize_ = size();
        framesRatio_ = ratio;
    }
    QPixmap& frame = frames_[size_t(phase_)];
    if (frame.isNull()) {
        frame = QPixmap(size() * ratio);
        frame.setDevicePixelRatio(ratio);
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        drawSpokes(painter, phase_);
    }
    QPainter p(this);
    p.drawPixmap(0, 0, frame);
}

void ActivityIndicatorView::drawSpokes(QPainter& p, int phase) const
{
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    const QColor base = style_ == Style::Gray ? QColor(0x6e, 0x6e, 0x73) : QColor(Qt::white);
    p.translate(width() / 2.0, height() / 2.0);
    const qreal inner = side * 0.22, outer = side * 0.47, thick = side * 0.09;
    for (int i = 0; i < 12; ++i) {
        // With phase 2, spoke 2 has age 0 and spoke 3 age 11, so the tail fades from opacity 1.0
        // down to 0.23.
        const int age = (phase - i + 12) % 12; // 0 = brightest
        QColor c = base;
        c.setAlphaF(1.0 - age * 0.07 > 0.2 ? 1.0 - age * 0.07 : 0.2);
        p.save();
        // Spoke 0 points up and spoke 3 right; save and restore keep the turns from adding up.
        p.rotate(i * 30.0);
        p.setPen(QPen(c, thick, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        p.restore();
    }
}

} // namespace platform
