// Transition drawing. Flips turn the two pictures around the vertical axis with perspective:
// the old one edge-on at half time, the new one from edge-on to flat. Slides move one picture
// over or off the other.
#include "TransitionOverlay.h"

#include "ScreenScale.h"

#include <QPainter>
#include <QTransform>

namespace platform {

TransitionOverlay::TransitionOverlay(QWidget* view, TransitionKind kind, TransitionEdge edge, double seconds,
                                     const QPixmap& before, Finished finished)
    : QWidget(view), kind_(kind), edge_(edge), seconds_(seconds), before_(before), finished_(std::move(finished))
{
    setObjectName(QStringLiteral("transitionOverlay"));
    // The pictures stand in for the view; taps still go to the real views underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(view->rect());
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setDuration(qMax(1, int(seconds * 1000.0)));
    animation_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toReal();
        update();
    });
    connect(&animation_, &QVariantAnimation::finished, this, [this] { end(true); });
}

TransitionOverlay::~TransitionOverlay()
{
    // Destroyed with its view mid-way: no callback, the view and its owner are going away.
    ended_ = true;
}

QPixmap TransitionOverlay::snapshot(QWidget* view)
{
    // Hide running overlays so that a picture never contains an older transition.
    QList<TransitionOverlay*> overlays = view->findChildren<TransitionOverlay*>(Qt::FindDirectChildrenOnly);
    for (auto* o : overlays) o->setVisible(false);
    QPixmap shot = view->grab(view->rect());
    for (auto* o : overlays) o->setVisible(!o->ended_);
    return shot;
}

void TransitionOverlay::start()
{
    if (auto* view = parentWidget()) {
        setVisible(false);
        after_ = snapshot(view);
        setGeometry(view->rect());
    }
    raise();
    show();
    animation_.start();
}

void TransitionOverlay::interrupt()
{
    animation_.stop();
    end(false);
}

void TransitionOverlay::setProgress(qreal progress)
{
    progress_ = qBound<qreal>(0, progress, 1);
    update();
}

void TransitionOverlay::end(bool finished)
{
    if (ended_) return;
    ended_ = true;
    hide();
    // Off the view at once, so the view's children show only running transitions.
    setParent(nullptr);
    Finished done = std::move(finished_);
    deleteLater();
    if (done) done(finished);
}

void TransitionOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    switch (kind_) {
    case TransitionKind::FlipFromLeft: paintFlip(p, true); break;
    case TransitionKind::FlipFromRight: paintFlip(p, false); break;
    default: paintSlide(p); break;
    }
}

void TransitionOverlay::paintFlip(QPainter& p, bool fromLeft) const
{
    p.fillRect(rect(), Qt::black);
    const bool firstHalf = progress_ < 0.5;
    const QPixmap& face = firstHalf ? before_ : after_;
    // 0 -> 90 degrees for the old face, then -90 -> 0 for the new one; the sign gives the side
    // that comes towards the viewer.
    qreal angle = firstHalf ? progress_ * 180.0 : (progress_ - 1.0) * 180.0;
    if (!fromLeft) angle = -angle;
    const QPointF c = QRectF(rect()).center();
    // Turned in points: the eye stands as far from the screen at any scale, so the perspective
    // looks the same in a larger window.
    const qreal s = screenScale();
    QTransform t;
    t.translate(c.x(), c.y());
    t.scale(s, s);
    t.rotate(angle, Qt::YAxis);
    t.scale(1 / s, 1 / s);
    t.translate(-c.x(), -c.y());
    p.setTransform(t);
    p.drawPixmap(rect(), face);
    // A little shade as the face turns away, so the turn reads as depth.
    const qreal shade = qAbs(angle) / 90.0;
    p.fillRect(rect(), QColor(0, 0, 0, int(110 * shade)));
}

void TransitionOverlay::paintSlide(QPainter& p) const
{
    const qreal w = width(), h = height();
    QPointF dir;
    switch (edge_) {
    case TransitionEdge::FromRight: dir = {w, 0}; break;
    case TransitionEdge::FromLeft: dir = {-w, 0}; break;
    case TransitionEdge::FromTop: dir = {0, -h}; break;
    case TransitionEdge::FromBottom: dir = {0, h}; break;
    }
    const qreal rest = 1.0 - progress_;
    if (kind_ == TransitionKind::MoveIn) {
        p.drawPixmap(rect(), before_);
        p.drawPixmap(QRectF(dir * rest, QSizeF(w, h)), after_, after_.rect());
    } else if (kind_ == TransitionKind::Reveal) {
        // The old content leaves towards the far side of the edge named.
        p.drawPixmap(rect(), after_);
        p.drawPixmap(QRectF(-dir * progress_, QSizeF(w, h)), before_, before_.rect());
    } else {
        p.drawPixmap(QRectF(-dir * progress_, QSizeF(w, h)), before_, before_.rect());
        p.drawPixmap(QRectF(dir * rest, QSizeF(w, h)), after_, after_.rect());
    }
}

} // namespace platform
