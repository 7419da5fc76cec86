// Volume view layout: the slider fills the view's width.
#include "VolumeView.h"

#include "VolumeSlider.h"
#include "ScreenScale.h"

namespace platform {

// Stretches one slider across the view's width: the constructor puts it at the top, and a later
// resize centres it vertically at its own height.
VolumeView::VolumeView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setFrame(this, frame);
    slider_ = new VolumeSlider(this);
    setFrame(slider_, QRectF(0, 0, frame.width(), boundsSize(slider_).height()));
}

void VolumeView::sizeToFit()
{
    setFrameSize(this, QSizeF(boundsSize(this).width(), boundsSize(slider_).height()));
}

void VolumeView::resizeEvent(QResizeEvent*)
{
    const QSizeF bounds = boundsSize(this);
    const qreal sliderHeight = boundsSize(slider_).height();
    // The gap becomes a whole number before it is halved, so heights of 44 and 21 give a y of 11.
    setFrame(slider_, QRectF(0, int(bounds.height() - sliderHeight) / 2, bounds.width(), sliderHeight));
}

} // namespace platform
