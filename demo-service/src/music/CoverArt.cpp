// Decoding with Qt's image readers, told the format by the bytes' own signature; the size is
// judged from the header first and again on the decoded picture.
#include "music/CoverArt.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <fstream>

namespace orvane::demo {

namespace {

const char* formatOf(const std::string& bytes)
{
    if (bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0) return "png";
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xff\xd8\xff", 3) == 0) return "jpeg";
    return nullptr;
}

bool withinBounds(const QSize& size)
{
    return size.isValid() && size.width() <= CoverLimits::kMaxSourceSide && size.height() <= CoverLimits::kMaxSourceSide;
}

} // namespace

std::optional<CoverPicture> scaledCover(const std::string& bytes)
{
    const char* format = formatOf(bytes);
    if (!format) return std::nullopt;
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (!withinBounds(size)) return std::nullopt;
    constexpr int kSide = CoverLimits::kMaxServedSide;
    const QSize target = size.width() > kSide || size.height() > kSide
                             ? size.scaled(kSide, kSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1))
                             : size;
    // JPEG decodes straight to a smaller size, at a fraction of the memory and time.
    if (target != size && QByteArray(format) == "jpeg") reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull() || !withinBounds(image.size())) return std::nullopt;
    if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    CoverPicture picture;
    const bool alpha = image.hasAlphaChannel();
    QByteArray out;
    QBuffer outBuffer(&out);
    outBuffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&outBuffer, alpha ? "png" : "jpeg");
    if (!alpha) writer.setQuality(90);
    if (!writer.write(alpha ? image : image.convertToFormat(QImage::Format_RGB32))) return std::nullopt;
    picture.bytes.assign(out.constData(), size_t(out.size()));
    picture.contentType = alpha ? "image/png" : "image/jpeg";
    return picture;
}

std::string readCoverFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > CoverLimits::kMaxFileBytes) return {};
    in.seekg(0);
    std::string bytes(size_t(size), '\0');
    if (!in.read(bytes.data(), size)) return {};
    return bytes;
}

} // namespace orvane::demo
