// Volume slider: a dark groove, a bright filled part up to the thumb, a glossy round thumb,
// and small speaker marks at both ends.
#include "VolumeSlider.h"

#include "Accessible.h"
#include "ImageNamed.h"
#include "ScreenScale.h"
#include "SystemVolume.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace platform {

namespace {
constexpr int kSteps = 1000;
constexpr int kEnds = 22; // room for the speaker marks
// The thumb's centre travels within the groove by its own radius, so at either end the thumb
// stops short of the speaker mark beside it.
constexpr qreal kThumbRadius = 11;
}

qreal VolumeSlider::thumbCentre(int v) const
{
    const qreal travel = width() / screenScale() - 2 * kEnds - 2 * kThumbRadius;
    return kEnds + kThumbRadius + travel * v / qreal(maximum());
}

int VolumeSlider::valueAtThumbCentre(qreal points) const
{
    const qreal travel = width() / screenScale() - 2 * kEnds - 2 * kThumbRadius;
    if (travel <= 0) return value();
    return qBound(minimum(), qRound((points - kEnds - kThumbRadius) / travel * maximum()), maximum());
}

QRectF VolumeSlider::thumbRect() const
{
    const qreal s = screenScale();
    const QPointF centre(thumbCentre(value()) * s, height() / 2.0);
    return QRectF(centre - QPointF(kThumbRadius * s, kThumbRadius * s), QSizeF(2 * kThumbRadius * s, 2 * kThumbRadius * s));
}

void VolumeSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && thumbRect().contains(event->position())) {
        dragOffset_ = event->position().x() / screenScale() - thumbCentre(value());
        setSliderDown(true);
        event->accept();
        return;
    }
    QSlider::mousePressEvent(event);
}

void VolumeSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragOffset_) {
        QSlider::mouseMoveEvent(event);
        return;
    }
    setSliderPosition(valueAtThumbCentre(event->position().x() / screenScale() - *dragOffset_));
    event->accept();
}

void VolumeSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragOffset_ || event->button() != Qt::LeftButton) {
        QSlider::mouseReleaseEvent(event);
        return;
    }
    dragOffset_.reset();
    setSliderDown(false);
    event->accept();
}

VolumeSlider::VolumeSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    installAccessibleInterfaces(); // before anything can ask how this view reads
    setObjectName(QStringLiteral("volumeSlider"));
    setRange(0, kSteps);
    // Reached by Tab; a twentieth of the range per arrow press (and per volume key).
    setFocusPolicy(Qt::TabFocus);
    setSingleStep(kSteps / 20);
    setPageStep(kSteps / 5);
    setFrameSize(this, QSizeF(280, 23));
    SystemVolume& system = SystemVolume::sharedInstance();
    connect(this, &QSlider::valueChanged, this, [this](int v) {
        if (!following_) SystemVolume::sharedInstance().setVolume(float(v) / kSteps);
    });
    connect(&system, &SystemVolume::volumeChanged, this, [this] { updateVolumeFromSystem(); });
    updateVolumeFromSystem();
}

void VolumeSlider::updateVolumeFromSystem()
{
    following_ = true;
    setValue(qRound(SystemVolume::sharedInstance().volume() * kSteps));
    following_ = false;
}

void VolumeSlider::toggleMute()
{
    if (value() > 0) {
        unmutedValue_ = value();
        setValue(0);
    } else if (unmutedValue_ > 0) {
        setValue(std::exchange(unmutedValue_, 0));
    }
}

bool VolumeSlider::event(QEvent* event)
{
    // The arrows are the slider's own while it has the focus, ahead of the window's shortcuts
    // (Right skips elsewhere): Right and Up raise the volume, Left and Down lower it.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        switch (key->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (plain) {
                event->accept();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QSlider::event(event);
}

void VolumeSlider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn in points, at the window's pixels.
    const QSizeF bounds = QSizeF(size()) / screenScale();
    p.scale(screenScale(), screenScale());
    const qreal cy = bounds.height() / 2.0;
    const QRectF track(kEnds, cy - 4.5, bounds.width() - 2 * kEnds, 9);
    const qreal pos = thumbCentre(value());

    auto speaker = [&p](QPointF at, int waves) {
        QPainterPath s;
        s.moveTo(at + QPointF(-6, -2.5)); s.lineTo(at + QPointF(-3, -2.5)); s.lineTo(at + QPointF(1, -6));
        s.lineTo(at + QPointF(1, 6)); s.lineTo(at + QPointF(-3, 2.5)); s.lineTo(at + QPointF(-6, 2.5));
        s.closeSubpath();
        p.fillPath(s, QColor(0xc8, 0xc8, 0xcc));
        p.setPen(QPen(QColor(0xc8, 0xc8, 0xcc), 1.3));
        for (int i = 1; i <= waves; ++i)
            p.drawArc(QRectF(at.x() - 1 - 3.0 * i, at.y() - 3.0 * i, 6.0 * i, 6.0 * i), -45 * 16, 90 * 16);
    };
    speaker(QPointF(9, cy), 0);
    speaker(QPointF(bounds.width() - 14, cy), 2);

    QPainterPath groove;
    groove.addRoundedRect(track, 4.5, 4.5);
    QLinearGradient g(track.topLeft(), track.bottomLeft());
    g.setColorAt(0, QColor(0x08, 0x08, 0x09));
    g.setColorAt(1, QColor(0x33, 0x33, 0x37));
    p.fillPath(groove, g);
    QPainterPath filled;
    filled.addRoundedRect(QRectF(track.left(), track.top(), pos - track.left(), track.height()), 4.5, 4.5);
    QLinearGradient f(track.topLeft(), track.bottomLeft());
    f.setColorAt(0, QColor(0xff, 0xc8, 0x7a));
    f.setColorAt(1, QColor(0xe8, 0x7d, 0x1e));
    p.fillPath(filled.intersected(groove), f);
    p.setPen(QPen(QColor(0x5a, 0x5a, 0x60), 1));
    p.drawPath(groove);

    const QRectF thumb(pos - kThumbRadius, cy - kThumbRadius, 2 * kThumbRadius, 2 * kThumbRadius);
    QRadialGradient t(thumb.center() - QPointF(3, 5), 14);
    t.setColorAt(0, QColor(0xff, 0xff, 0xff));
    t.setColorAt(1, QColor(0xa0, 0xa2, 0xa8));
    p.setPen(QPen(QColor(0x30, 0x30, 0x34), 1));
    p.setBrush(t);
    p.drawEllipse(thumb);
}

} // namespace platform
