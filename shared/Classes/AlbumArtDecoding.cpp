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

QImage decode(const QByteArray& bytes)
{
    const char* plugin = pluginName(sniffFormat(bytes));
    if (!plugin) return QImage();

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, plugin);
    // Only the plug-in the signature named may read the bytes: no fall-back to the other
    // installed formats, which a hostile body could otherwise pick.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);

    // A header that claims a huge picture is refused before any pixel is decoded.
    const QSize claimed = reader.size();
    if (claimed.isValid() && !withinBounds(claimed)) return QImage();
    const QImage image = reader.read();
    if (image.isNull() || !withinBounds(image.size())) return QImage();
    return image;
}

} // namespace AlbumArtDecoding
