// Album-art decoding through the function the service client uses: whatever the bytes, the
// result is null or within the side bound (the allocation bound is held by -malloc_limit_mb).
#include "AlbumArtDecoding.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::makeApplication(argc, argv);
    // Every broken picture draws a warning from the decoders; printing them is most of the run.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QImage image = AlbumArtDecoding::decode(bytes);
    if (image.isNull()) return 0;
    if (AlbumArtDecoding::sniffFormat(bytes) == AlbumArtDecoding::Format::None)
        fuzzsupport::fail("decoded bytes of no allowed format");
    if (image.width() > AlbumArtDecoding::kMaximumSide || image.height() > AlbumArtDecoding::kMaximumSide)
        fuzzsupport::fail("decoded picture over the side bound");
    return 0;
}
