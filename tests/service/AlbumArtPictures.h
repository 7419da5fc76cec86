// Pictures crafted byte by byte for the album-art tests: GIFs whose logical screen is larger
// than their one frame, and 16-bit PNGs whose pixels take twice the memory of 8-bit ones.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <zlib.h>

namespace artfiles {

inline void appendLe16(QByteArray& out, int v)
{
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}

inline void appendBe32(QByteArray& out, quint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((v >> shift) & 0xFF));
}

// A GIF89a with a screenWidth x screenHeight logical screen and one 1x1 frame at its corner.
inline QByteArray gifWithOnePixelFrame(int screenWidth, int screenHeight)
{
    QByteArray g("GIF89a");
    appendLe16(g, screenWidth);
    appendLe16(g, screenHeight);
    g.append("\x80\x00\x00", 3);                 // a global table of two colours
    g.append("\x00\x00\x00\xff\xff\xff", 6);
    g.append("\x2c\x00\x00\x00\x00", 5);         // image descriptor at (0, 0)
    appendLe16(g, 1);
    appendLe16(g, 1);
    g.append('\0');
    g.append("\x02\x02\x44\x01\x00", 5);         // LZW: clear, colour 0, end
    g.append('\x3b');
    return g;
}

inline QByteArray pngChunk(const char* type, const QByteArray& data)
{
    QByteArray c;
    appendBe32(c, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    c += typed;
    appendBe32(c, quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
    return c;
}

// A 16-bit RGBA PNG of transparent black, deflated row by row so that a picture of hundreds of
// megabytes of pixels is made in a few kilobytes of memory.
inline QByteArray png16(int width, int height)
{
    QByteArray header;
    appendBe32(header, quint32(width));
    appendBe32(header, quint32(height));
    header.append("\x10\x06\x00\x00\x00", 5); // 16 bits, RGBA, deflate, no filter set, no interlace

    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    const QByteArray row(1 + 8 * width, '\0'); // filter byte, then the pixels
    QByteArray compressed;
    char out[1 << 16];
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
        z.avail_in = last ? 0 : uInt(row.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(out, qsizetype(sizeof out - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", compressed) +
           pngChunk("IEND", {});
}

// A picture in any format Qt writes (PNG, JPEG, BMP, PPM, ...).
inline QByteArray saved(int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return buffer.data();
}

} // namespace artfiles
