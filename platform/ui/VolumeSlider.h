// The slider of the volume view: dragging it sets the system volume, and it follows changes of
// the system volume made elsewhere.
#pragma once

#include <QSlider>

#include <optional>

namespace platform {

class VolumeSlider : public QSlider {
    Q_OBJECT
public:
    explicit VolumeSlider(QWidget* parent = nullptr);

    // Reads the system volume again and moves the thumb to it.
    void updateVolumeFromSystem();
    float volume() const { return float(value()) / float(maximum()); }
    // The mute key: a sounding volume goes to nothing, and a volume still at nothing goes back to
    // where the last mute found it. The thumb shows either, like any other change.
    void toggleMute();

    // The thumb as it is drawn, in the slider's pixels: a press on it drags it.
    QRectF thumbRect() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The drawn thumb is dragged by where it is drawn; the style's own handle is smaller and
    // elsewhere, and the difference grows with the window's scale. A press off the thumb pages.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The thumb's centre in points for a value, and the value for a centre.
    qreal thumbCentre(int value) const;
    int valueAtThumbCentre(qreal points) const;

    std::optional<qreal> dragOffset_; // points from the thumb's centre to the press, while dragging
    bool following_ = false; // set while the thumb moves to a volume heard from the system
    int unmutedValue_ = 0;   // where the last mute found the thumb; 0 before any mute
};

} // namespace platform
