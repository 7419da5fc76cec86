// Picture view: scale-to-fill drawing of its image.
#include "ImageView.h"

#include "Accessible.h"
#include "ImageNamed.h"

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
    resize(pointSize(image));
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
    p.drawImage(rect(), image_);
}

} // namespace platform
