// The format is told by the bytes' own signature; the size is judged from the header first and
// again on the decoded picture. Inside the player, Qt's image readers obey the player's own
// allocation limit, one value for the whole process, sized for the covers the player receives (a
// 4,500-pixel PNG, or a 3,000-pixel one of 16 bits, is over it). So the service decodes PNG itself
// with libpng, a row at a time, averaging the rows into the served size as they come: a cover
// of any size within the bound costs a row of its pixels and the served picture, not the whole
// picture. JPEG is decoded by Qt straight at a reduced size, which stays far under the limit.
#include "music/CoverArt.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <vector>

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

constexpr int kSide = CoverLimits::kMaxServedSide;

QSize servedSize(QSize size)
{
    return size.width() > kSide || size.height() > kSide ? size.scaled(kSide, kSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1))
                                                         : size;
}

// Rows of RGBA pixels in, the picture averaged down to `target` out: each served pixel is the mean
// of the source pixels it covers, weighted by their opacity so transparent pixels lend no colour.
class RowAverager {
public:
    RowAverager(QSize source, QSize target)
        : fSource(source), fTarget(target), fImage(target, QImage::Format_ARGB32), fSums(size_t(target.width()) * 4),
          fColumnOf(size_t(source.width())), fColumnCount(size_t(target.width()))
    {
        for (int x = 0; x < source.width(); ++x) {
            fColumnOf[size_t(x)] = int(static_cast<long long>(x) * target.width() / source.width());
            ++fColumnCount[size_t(fColumnOf[size_t(x)])];
        }
    }
    bool valid() const { return !fImage.isNull(); }

    void add(const unsigned char* rgba)
    {
        const int row = int(static_cast<long long>(fY) * fTarget.height() / fSource.height());
        if (row != fRow) flushRow();
        fRow = row;
        for (int x = 0; x < fSource.width(); ++x) {
            const unsigned char* p = rgba + size_t(x) * 4;
            uint64_t* sum = &fSums[size_t(fColumnOf[size_t(x)]) * 4];
            sum[0] += uint64_t(p[0]) * p[3];
            sum[1] += uint64_t(p[1]) * p[3];
            sum[2] += uint64_t(p[2]) * p[3];
            sum[3] += p[3];
            fOpaque = fOpaque && p[3] == 0xff;
        }
        ++fRowsIn;
        if (++fY == fSource.height()) flushRow();
    }

    // Without an alpha channel when every pixel was opaque: it is then sent as JPEG.
    QImage take()
    {
        if (fOpaque) fImage.reinterpretAsFormat(QImage::Format_RGB32);
        return std::move(fImage);
    }

private:
    void flushRow()
    {
        if (fRowsIn == 0) return;
        auto* line = reinterpret_cast<QRgb*>(fImage.scanLine(fRow));
        for (int x = 0; x < fTarget.width(); ++x) {
            const uint64_t* sum = &fSums[size_t(x) * 4];
            const uint64_t pixels = uint64_t(fColumnCount[size_t(x)]) * uint64_t(fRowsIn);
            const uint64_t alpha = sum[3];
            line[x] = alpha == 0 ? qRgba(0, 0, 0, 0)
                                 : qRgba(int(sum[0] / alpha), int(sum[1] / alpha), int(sum[2] / alpha),
                                         int((alpha + pixels / 2) / std::max<uint64_t>(1, pixels)));
        }
        std::fill(fSums.begin(), fSums.end(), 0);
        fRowsIn = 0;
    }

    const QSize fSource, fTarget;
    QImage fImage;
    std::vector<uint64_t> fSums;
    std::vector<int> fColumnOf, fColumnCount;
    int fY = 0, fRow = 0, fRowsIn = 0;
    bool fOpaque = true;
};

// Interlaced PNGs come in seven passes over the whole picture, so they are decoded whole; their
// pixels may take this much (4,096 × 4,096), larger ones are refused.
constexpr size_t kMaxInterlacedBytes = 64u * 1024 * 1024;
// Text, colour profiles and other chunks beside the pixels: more than any real cover carries.
constexpr png_alloc_size_t kMaxChunkBytes = 8u * 1024 * 1024;

struct PngReading {
    const std::string& bytes;
    size_t at = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<unsigned char> row, whole;
    std::optional<RowAverager> averager;

    explicit PngReading(const std::string& b) : bytes(b) {}
    ~PngReading() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    PngReading(const PngReading&) = delete;
    PngReading& operator=(const PngReading&) = delete;

    static void read(png_structp png, png_bytep out, png_size_t length)
    {
        auto* self = static_cast<PngReading*>(png_get_io_ptr(png));
        if (length > self->bytes.size() - self->at) png_error(png, "cut short");
        std::memcpy(out, self->bytes.data() + self->at, length);
        self->at += length;
    }
    // libpng's own handlers print to standard error; a damaged cover is simply not served.
    static void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void warn(png_structp, png_const_charp) {}
};

std::optional<QImage> decodePngScaled(const std::string& bytes)
{
    PngReading r(bytes);
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngReading::fail, PngReading::warn);
    if (!r.png) return std::nullopt;
    r.info = png_create_info_struct(r.png);
    if (!r.info) return std::nullopt;
    if (setjmp(png_jmpbuf(r.png))) return std::nullopt;
    png_set_read_fn(r.png, &r, PngReading::read);
    png_set_user_limits(r.png, CoverLimits::kMaxSourceSide, CoverLimits::kMaxSourceSide);
    png_set_chunk_malloc_max(r.png, kMaxChunkBytes);
    png_read_info(r.png, r.info);
    const QSize size(int(png_get_image_width(r.png, r.info)), int(png_get_image_height(r.png, r.info)));
    if (!withinBounds(size) || size.isEmpty()) return std::nullopt;
    // Whatever the PNG holds (a palette, grey, 16 bits, transparency by colour key), 8-bit RGBA.
    png_set_expand(r.png);
    png_set_strip_16(r.png);
    png_set_gray_to_rgb(r.png);
    png_set_filler(r.png, 0xff, PNG_FILLER_AFTER);
    const bool interlaced = png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE;
    const int passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    const size_t rowBytes = size_t(size.width()) * 4;
    if (png_get_rowbytes(r.png, r.info) != rowBytes) return std::nullopt;
    r.averager.emplace(size, servedSize(size));
    if (!r.averager->valid()) return std::nullopt;
    if (interlaced) {
        if (rowBytes * size_t(size.height()) > kMaxInterlacedBytes) return std::nullopt;
        r.whole.assign(rowBytes * size_t(size.height()), 0);
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < size.height(); ++y) png_read_row(r.png, r.whole.data() + rowBytes * size_t(y), nullptr);
        for (int y = 0; y < size.height(); ++y) r.averager->add(r.whole.data() + rowBytes * size_t(y));
    } else {
        r.row.resize(rowBytes);
        for (int y = 0; y < size.height(); ++y) {
            png_read_row(r.png, r.row.data(), nullptr);
            r.averager->add(r.row.data());
        }
    }
    return r.averager->take();
}

std::optional<CoverPicture> encoded(const QImage& image)
{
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

} // namespace

std::optional<CoverPicture> scaledCover(const std::string& bytes)
{
    const char* format = formatOf(bytes);
    if (!format) return std::nullopt;
    if (QByteArray(format) == "png") {
        const std::optional<QImage> image = decodePngScaled(bytes);
        if (!image || image->isNull()) return std::nullopt;
        return encoded(*image);
    }
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (!withinBounds(size)) return std::nullopt;
    const QSize target = servedSize(size);
    // JPEG decodes straight to a smaller size, at a fraction of the memory and time.
    if (target != size) reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull() || !withinBounds(image.size())) return std::nullopt;
    if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return encoded(image);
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
