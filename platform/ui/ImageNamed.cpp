// Resource picture loader with the 1x / 2x choice of the screen it will be shown on.
#include "ImageNamed.h"

#include <QGuiApplication>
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

int screenScale()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : qApp ? qApp->devicePixelRatio() : 1.0;
    return ratio > 1.0 ? 2 : 1;
}

} // namespace

QImage imageNamed(const QString& name, int scale)
{
    if (name.isEmpty()) return {};
    if (scale >= 2) {
        QImage big(QStringLiteral(":/") + twoTimesName(name));
        if (!big.isNull()) {
            big.setDevicePixelRatio(2.0);
            return big;
        }
    }
    return QImage(QStringLiteral(":/") + name);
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
