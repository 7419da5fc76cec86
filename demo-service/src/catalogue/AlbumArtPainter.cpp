// Painted with QPainter on a QImage, which is safe on the server's worker threads.
#include "catalogue/AlbumArtPainter.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

namespace orvane::demo {

namespace {

void drawShapes(QPainter& painter, QRandomGenerator& rng, const QColor& accent)
{
    const int kind = rng.bounded(3);
    const int count = 4 + rng.bounded(8);
    for (int i = 0; i < count; ++i) {
        QColor colour = accent;
        colour.setHsv((accent.hue() + rng.bounded(120) - 60 + 360) % 360, 120 + rng.bounded(135),
                      120 + rng.bounded(135), 90 + rng.bounded(120));
        painter.setBrush(colour);
        painter.setPen(Qt::NoPen);
        const QPointF centre(rng.bounded(AlbumArtPainter::kSize), rng.bounded(AlbumArtPainter::kSize));
        const double radius = 15 + rng.bounded(70);
        if (kind == 0) {
            painter.drawEllipse(centre, radius, radius);
        } else if (kind == 1) {
            QPainterPath path;
            const int corners = 3 + rng.bounded(4);
            for (int c = 0; c < corners; ++c) {
                const double angle = 6.283185307 * c / corners + rng.bounded(1.0);
                QPointF p = centre + QPointF(std::cos(angle), std::sin(angle)) * radius;
                c == 0 ? path.moveTo(p) : path.lineTo(p);
            }
            path.closeSubpath();
            painter.drawPath(path);
        } else {
            painter.save();
            painter.translate(centre);
            painter.rotate(rng.bounded(180));
            painter.drawRect(QRectF(-AlbumArtPainter::kSize, -radius / 4, 2 * AlbumArtPainter::kSize, radius / 2));
            painter.restore();
        }
    }
}

} // namespace

std::string AlbumArtPainter::paintPng(const CatalogueSong& song)
{
    QRandomGenerator rng(song.seed ^ 0x5eedA27u);
    QImage image(kSize, kSize, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const int hue = rng.bounded(360);
    QLinearGradient background(0, 0, rng.bounded(kSize), kSize);
    background.setColorAt(0, QColor::fromHsv(hue, 160 + rng.bounded(80), 200));
    background.setColorAt(1, QColor::fromHsv((hue + 40 + rng.bounded(140)) % 360, 200, 60 + rng.bounded(80)));
    painter.fillRect(image.rect(), background);
    drawShapes(painter, rng, QColor::fromHsv((hue + 180) % 360, 200, 220));

    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        painter.fillRect(QRect(0, kSize - 78, kSize, 78), QColor(0, 0, 0, 130));
        QFont font = painter.font();
        font.setPixelSize(20);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(10, kSize - 74, kSize - 20, 48), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                         QString::fromStdString(song.title));
        font.setPixelSize(13);
        font.setBold(false);
        painter.setFont(font);
        painter.drawText(QRect(10, kSize - 26, kSize - 20, 20), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(song.artist));
    }
    painter.end();

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toStdString();
}

} // namespace orvane::demo
