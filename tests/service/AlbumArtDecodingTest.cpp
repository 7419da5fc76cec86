// Album-art decoding on crafted files: only PNG, GIF and JPEG, told by their bytes; the side
// bound judged on what is decoded; the pixel allocation bound; and the client using it all.
#include "AOrvaneWebServicesManager.h"
#include "AlbumArtDecoding.h"
#include "AlbumArtPictures.h"
#include "LogCapture.h"
#include "TestHttpServer.h"

#include <gtest/gtest.h>

namespace {

constexpr int kSide = AlbumArtDecoding::kMaximumSide;

} // namespace

TEST(AlbumArtDecoding, DecodesPngGifAndJpegWithinTheBounds)
{
    const struct {
        const char* what;
        QByteArray bytes;
        QSize size;
    } cases[] = {
        {"PNG", artfiles::saved(40, 30, "PNG"), {40, 30}},
        {"JPEG", artfiles::saved(24, 16, "JPEG"), {24, 16}},
        {"GIF", artfiles::gifWithOnePixelFrame(3, 2), {3, 2}},
        {"PNG as wide as allowed", artfiles::saved(kSide, 1, "PNG"), {kSide, 1}},
        {"GIF screen as wide as allowed", artfiles::gifWithOnePixelFrame(kSide, 1), {kSide, 1}},
        {"16-bit PNG within the pixel bound", artfiles::png16(2048, 2048), {2048, 2048}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AlbumArtDecoding::decode(c.bytes).size(), c.size);
    }
}

TEST(AlbumArtDecoding, EverythingElseIsNoImage)
{
    const QByteArray png = artfiles::saved(8, 8, "PNG");
    const QByteArray jpeg = artfiles::saved(8, 8, "JPEG");
    const struct {
        const char* what;
        QByteArray bytes;
        const char* reason; // how the reason begins
    } cases[] = {
        {"empty", {}, "the answer is empty"},
        {"text", "GIF89a but not really", "the GIF does not decode: "},
        {"BMP, which Qt reads", artfiles::saved(8, 8, "BMP"), "not PNG, GIF or JPEG (it begins with 42 4d"},
        {"PPM, which Qt reads", artfiles::saved(8, 8, "PPM"), "not PNG, GIF or JPEG (it begins with 50 36"},
        {"TIFF, which a plug-in reads", artfiles::saved(8, 8, "TIFF"), "not PNG, GIF or JPEG"},
        {"JPEG behind a PNG signature", QByteArray("\x89PNG\r\n\x1a\n", 8) + jpeg, "the PNG does not decode: "},
        {"PNG behind a GIF signature", "GIF89a" + png, "the GIF "},
        {"PNG cut short", png.left(png.size() / 2), "the PNG does not decode: "},
        {"header over the side bound", artfiles::saved(kSide + 1, 1, "JPEG"),
         "the JPEG header claims 4097 x 1 pixels, more than 4096 a side"},
        // The header tells only the frame's 1x1; the decoded picture is the whole screen.
        {"GIF screen over the side bound", artfiles::gifWithOnePixelFrame(kSide + 1, 1),
         "the GIF decodes to 4097 x 1 pixels, more than 4096 a side"},
        {"GIF screen of 5000x6000", artfiles::gifWithOnePixelFrame(5000, 6000), "the GIF "},
        // 4096 x 4096 at 64 bits a pixel is 128 MiB: within the sides, past the allocation bound.
        {"16-bit PNG past the pixel bound", artfiles::png16(kSide, kSide), "the PNG does not decode: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString why;
        EXPECT_TRUE(AlbumArtDecoding::decode(c.bytes, &why).isNull());
        EXPECT_TRUE(why.startsWith(QString::fromUtf8(c.reason))) << why.toStdString();
    }
}

// The client decodes by the bytes, whatever content type the server names.
TEST(AlbumArtDecoding, TheClientGoesByTheBytesNotTheContentType)
{
    TestHttpServer server;
    server.serve("/png-called-gif", artfiles::saved(12, 10, "PNG").toStdString(), 200, "image/gif");
    server.serve("/bmp-called-png", artfiles::saved(12, 10, "BMP").toStdString(), 200, "image/png");
    server.serve("/wide-gif", artfiles::gifWithOnePixelFrame(kSide + 1, 1).toStdString(), 200, "image/gif");
    AOrvaneWebServicesManager& client = *AOrvaneWebServicesManager::sharedInstance();
    const auto url = [&](const char* path) { return QString::fromStdString(server.url(path)); };
    LogCapture log;
    EXPECT_EQ(client.getAlbumArt(url("/png-called-gif")).size(), QSize(12, 10));
    EXPECT_TRUE(client.getAlbumArt(url("/bmp-called-png")).isNull());
    EXPECT_TRUE(client.getAlbumArt(url("/wide-gif")).isNull());
    // One line with the reason for each picture that does not decode.
    EXPECT_EQ(log.startingWith(QStringLiteral("Could not decode the album art from ")),
              (QStringList{QStringLiteral("Could not decode the album art from %1: not PNG, GIF or JPEG (it begins with 42 4d %2)")
                               .arg(url("/bmp-called-png"), QString::fromLatin1(artfiles::saved(12, 10, "BMP").mid(2, 6).toHex(' '))),
                           QStringLiteral("Could not decode the album art from %1: the GIF decodes to 4097 x 1 pixels, more than 4096 a side")
                               .arg(url("/wide-gif"))}));
}
