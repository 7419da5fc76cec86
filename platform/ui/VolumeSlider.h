// The slider of the volume view: dragging it sets the system volume, and it follows changes of
// the system volume made elsewhere.
#pragma once

#include <QSlider>

namespace platform {

class VolumeSlider : public QSlider {
    Q_OBJECT
public:
    explicit VolumeSlider(QWidget* parent = nullptr);

    // Reads the system volume again and moves the thumb to it.
    void updateVolumeFromSystem();
    float volume() const { return float(value()) / float(maximum()); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool following_ = false; // set while the thumb moves to a volume heard from the system
};

} // namespace platform
