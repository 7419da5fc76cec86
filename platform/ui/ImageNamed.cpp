// Resource picture loader with the 1x / 2x choice of the screen it will be shown on.
#include "ImageNamed.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QScreen>

#include <cmath>

namespace platform {

namespace {

QString twoTimesName(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return name + QStringLiteral("@2x");
    return name.left(dot) + QStringLiteral("@2x") + name.mid(dot);
}

// Our pictures are named by their format. Reading them as that format, without asking every image
// plug-in whether it knows the data, keeps the plug-ins (and the libraries they pull in) unloaded:
// loading them all was a noticeable part of the program's start-up.
QImage readResource(const QString& name)
{
    QImageReader reader(QStringLiteral(":/") + name, QFileInfo(name).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

int screenScale()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : qApp ? qApp->devicePixelRatio() : 1.0;
    return ratio > 1.0 ? 2 : 1;
}

} // namespace

// Kept in the picture, so that it can be swapped for its sharper variant where it is drawn.
constexpr const char* kNameKey = "zephrolaResource";

QImage imageNamed(const QString& name, int scale)
{
    if (name.isEmpty()) return {};
    if (scale >= 2) {
        QImage big = readResource(twoTimesName(name));
        if (!big.isNull()) {
            big.setDevicePixelRatio(2.0);
            big.setText(QLatin1String(kNameKey), name);
            return big;
        }
    }
    QImage image = readResource(name);
    if (!image.isNull()) image.setText(QLatin1String(kNameKey), name);
    return image;
}

QImage imageForScale(const QImage& image, qreal pixelsPerPoint)
{
    const qreal ratio = image.devicePixelRatio();
    if (ratio >= 2.0 || pixelsPerPoint <= ratio + 0.01) return image;
    const QString name = image.text(QLatin1String(kNameKey));
    if (name.isEmpty()) return image;
    // Pictures are drawn on the GUI thread only; each variant is read once.
    static QHash<QString, QImage> sharper;
    auto it = sharper.find(name);
    if (it == sharper.end()) {
        QImage big = imageNamed(name, 2);
        it = sharper.insert(name, big.devicePixelRatio() >= 2.0 ? big : QImage());
    }
    return it->isNull() ? image : *it;
}

QImage imageNamed(const QString& name)
{
    return imageNamed(name, screenScale());
}

QSize pointSize(const QImage& image)
{
    const qreal r = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    return QSize(int(std::lround(image.width() / r)), int(std::lround(image.height() / r)));
}

} // namespace platform
