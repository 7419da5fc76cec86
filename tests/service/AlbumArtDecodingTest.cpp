// Album-art decoding on crafted files: only PNG, GIF and JPEG, told by their bytes; the side
// bound judged on what is decoded; the pixel allocation bound; and the client using it all.
#include "AOrvaneWebServicesManager.h"
#include "AlbumArtDecoding.h"
#include "AlbumArtPictures.h"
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
    } cases[] = {
        {"empty", {}},
        {"text", "GIF89a but not really"},
        {"BMP, which Qt reads", artfiles::saved(8, 8, "BMP")},
        {"PPM, which Qt reads", artfiles::saved(8, 8, "PPM")},
        {"TIFF, which a plug-in reads", artfiles::saved(8, 8, "TIFF")},
        {"JPEG behind a PNG signature", QByteArray("\x89PNG\r\n\x1a\n", 8) + jpeg},
        {"PNG behind a GIF signature", "GIF89a" + png},
        {"PNG cut short", png.left(png.size() / 2)},
        {"header over the side bound", artfiles::saved(kSide + 1, 1, "JPEG")},
        // The header tells only the frame's 1x1; the decoded picture is the whole screen.
        {"GIF screen over the side bound", artfiles::gifWithOnePixelFrame(kSide + 1, 1)},
        {"GIF screen of 5000x6000", artfiles::gifWithOnePixelFrame(5000, 6000)},
        // 4096 x 4096 at 64 bits a pixel is 128 MiB: within the sides, past the allocation bound.
        {"16-bit PNG past the pixel bound", artfiles::png16(kSide, kSide)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(AlbumArtDecoding::decode(c.bytes).isNull());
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
    EXPECT_EQ(client.getAlbumArt(url("/png-called-gif")).size(), QSize(12, 10));
    EXPECT_TRUE(client.getAlbumArt(url("/bmp-called-png")).isNull());
    EXPECT_TRUE(client.getAlbumArt(url("/wide-gif")).isNull());
}
