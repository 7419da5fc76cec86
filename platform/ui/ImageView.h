// A view that shows one picture stretched to its bounds; built from a picture it takes the
// picture's size in points. Shows nothing while it has no picture.
#pragma once

#include <QImage>
#include <QWidget>

namespace platform {

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);
    explicit ImageView(const QImage& image, QWidget* parent = nullptr);

    QImage image() const { return image_; }
    void setImage(const QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    // The picture scaled down once to the pixels shown, when it has more than that.
    QImage fitted_;
    qint64 fittedFrom_ = 0;
};

} // namespace platform
