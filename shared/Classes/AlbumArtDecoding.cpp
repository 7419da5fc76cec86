// Album art decoding: the format is chosen from the bytes, the reader is held to that one
// plug-in, and the size is judged twice, before decoding and on what was decoded.
#include "AlbumArtDecoding.h"

#include <QBuffer>
#include <QImageReader>

namespace AlbumArtDecoding {

Format sniffFormat(const QByteArray& bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n")) return Format::Png;
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) return Format::Gif;
    if (bytes.startsWith("\xff\xd8\xff")) return Format::Jpeg;
    return Format::None;
}

namespace {

const char* pluginName(Format format)
{
    switch (format) {
    case Format::Png: return "png";
    case Format::Gif: return "gif";
    case Format::Jpeg: return "jpeg";
    case Format::None: break;
    }
    return nullptr;
}

// Qt keeps the limit for the whole process in a plain variable: it is set while the process
// starts, before any thread reads a picture, so no reader ever sees it change.
[[maybe_unused]] const bool allocationLimitSet = [] {
    QImageReader::setAllocationLimit(kAllocationLimitMegabytes);
    return true;
}();

bool withinBounds(QSize size)
{
    return size.width() <= kMaximumSide && size.height() <= kMaximumSide;
}

} // namespace

QImage decode(const QByteArray& bytes, QString* whyNot)
{
    const auto refuse = [whyNot](const QString& reason) {
        if (whyNot) *whyNot = reason;
        return QImage();
    };
    const char* plugin = pluginName(sniffFormat(bytes));
    if (!plugin) {
        if (bytes.isEmpty()) return refuse(QStringLiteral("the answer is empty"));
        return refuse(QStringLiteral("not PNG, GIF or JPEG (it begins with %1)")
                          .arg(QString::fromLatin1(bytes.left(8).toHex(' '))));
    }
    const QString format = QString::fromLatin1(plugin).toUpper();

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, plugin);
    // Only the plug-in the signature named may read the bytes: no fall-back to the other
    // installed formats, which a hostile body could otherwise pick.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);

    const auto tooLarge = [&](const char* what, QSize size) {
        return refuse(QStringLiteral("the %1 %2 %3 x %4 pixels, more than %5 a side")
                          .arg(format, QString::fromLatin1(what))
                          .arg(size.width())
                          .arg(size.height())
                          .arg(kMaximumSide));
    };
    // A header that claims a huge picture is refused before any pixel is decoded.
    const QSize claimed = reader.size();
    if (claimed.isValid() && !withinBounds(claimed)) return tooLarge("header claims", claimed);
    const QImage image = reader.read();
    if (image.isNull()) return refuse(QStringLiteral("the %1 does not decode: %2").arg(format, reader.errorString()));
    if (!withinBounds(image.size())) return tooLarge("decodes to", image.size());
    return image;
}

} // namespace AlbumArtDecoding
