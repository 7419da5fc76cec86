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
    // The mute key: a sounding volume goes to nothing, and a volume still at nothing goes back to
    // where the last mute found it. The thumb shows either, like any other change.
    void toggleMute();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool following_ = false; // set while the thumb moves to a volume heard from the system
    int unmutedValue_ = 0;   // where the last mute found the thumb; 0 before any mute
};

} // namespace platform
