// The system volume control: a view holding the volume slider, sized to the slider's height.
#pragma once

#include <QRect>
#include <QWidget>

namespace platform {

class VolumeSlider;

class VolumeView : public QWidget {
    Q_OBJECT
public:
    explicit VolumeView(const QRect& frame, QWidget* parent = nullptr);

    VolumeSlider* slider() const { return slider_; }
    // Keeps the width, takes the slider's height.
    void sizeToFit();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    VolumeSlider* slider_;
};

} // namespace platform
