// Album art from the bytes the service sent: PNG, GIF or JPEG, told by their own signature, decoded
// only within a bound on the picture's sides and on the memory its pixels take.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace AlbumArtDecoding {

// A side longer than this is refused, whether the header says so or only the decoded picture
// shows it (a GIF's logical screen can be far larger than its frames).
inline constexpr int kMaximumSide = 4096;
// Megabytes of pixels a decoder may allocate for one picture: the largest picture the side bound
// allows at 32 bits per pixel. Qt applies it to every image reader of the process; the
// application's own pictures are far smaller.
inline constexpr int kAllocationLimitMegabytes = kMaximumSide * kMaximumSide * 4 / (1024 * 1024);

enum class Format { None, Png, Gif, Jpeg };

// The format the bytes' signature names, or None for anything else (whatever the server's
// content type said).
Format sniffFormat(const QByteArray& bytes);

// The decoded picture, or a null image when the bytes are no PNG, GIF or JPEG, cannot be decoded,
// or make a picture over the bounds; then `whyNot`, if given, says which, in words for a log line.
// Safe on any thread.
QImage decode(const QByteArray& bytes, QString* whyNot = nullptr);

} // namespace AlbumArtDecoding
