// Volume view layout: the slider fills the view's width.
#include "VolumeView.h"

#include "VolumeSlider.h"

namespace platform {

VolumeView::VolumeView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
    slider_ = new VolumeSlider(this);
    slider_->setGeometry(0, 0, frame.width(), slider_->height());
}

void VolumeView::sizeToFit()
{
    resize(width(), slider_->height());
}

void VolumeView::resizeEvent(QResizeEvent*)
{
    slider_->setGeometry(0, (height() - slider_->height()) / 2, width(), slider_->height());
}

} // namespace platform
