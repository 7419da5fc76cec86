// Picture view: scale-to-fill drawing of its image.
#include "ImageView.h"

#include "Accessible.h"
#include "ImageNamed.h"
#include "ScreenScale.h"

#include <QPainter>

namespace platform {

ImageView::ImageView(QWidget* parent) : QWidget(parent)
{
    installAccessibleInterfaces(); // before anything can ask how this view reads
    // Pictures never take input: a tap goes to the view underneath, as on the handheld.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

ImageView::ImageView(const QImage& image, QWidget* parent) : ImageView(parent)
{
    image_ = image;
    setFrameSize(this, pointSize(image));
}

void ImageView::setImage(const QImage& image)
{
    image_ = image;
    update();
}

void ImageView::paintEvent(QPaintEvent*)
{
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal ratio = devicePixelRatioF();
    const QImage source = imageForScale(image_, screenScale() * ratio);
    // A picture larger than what is shown (a 500-pixel cover in a smaller area) is averaged down
    // once to the shown pixels; drawing it scaled at each paint would sample it and alias.
    const QSize shown = (QSizeF(size()) * ratio).toSize();
    if (!shown.isEmpty() && source.width() > shown.width() && source.height() > shown.height()) {
        if (fitted_.size() != shown || fittedFrom_ != source.cacheKey()) {
            fitted_ = source.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            fitted_.setDevicePixelRatio(ratio);
            fittedFrom_ = source.cacheKey();
        }
        p.drawImage(rect(), fitted_);
        return;
    }
    p.drawImage(rect(), source);
}

} // namespace platform
