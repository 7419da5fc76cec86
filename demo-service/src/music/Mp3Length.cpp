// The scan reads through the whole file, frame header to frame header, without decoding: about a
// microsecond a frame, 10 ms for a four-minute song. Most files begin with an Info (or Xing) frame
// that gives their frames and bytes; when those bytes are exactly the audio the file holds, the
// file is whole and the frame count was written for this very audio, so it is taken without the
// scan. A file cut short, grown, or whose Info frame lies (half an hour claimed for 0.2 s) does not
// match and is scanned.
#include "music/Mp3Length.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::demo {

namespace {

uint32_t be32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Where the audio ends: before an ID3v1 tag and an APE tag at the end of the file.
long long audioEnd(int fd, long long size)
{
    long long end = size;
    unsigned char tail[32];
    if (end >= 128 && pread(fd, tail, 3, end - 128) == 3 && std::memcmp(tail, "TAG", 3) == 0) end -= 128;
    if (end >= 32 && pread(fd, tail, 32, end - 32) == 32 && std::memcmp(tail, "APETAGEX", 8) == 0) {
        const long long tag = (long long)(tail[12] | tail[13] << 8 | tail[14] << 16 | uint32_t(tail[15]) << 24) +
                              ((tail[23] & 0x80) ? 32 : 0); // items and footer, and the header when there is one
        if (tag > 0 && tag <= end) end -= tag;
    }
    return end;
}

// True when the first frame is an Info or Xing frame whose byte count is the audio between the
// tags, to within one frame: its frame count then describes this file.
bool infoFrameMatches(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    const long long size = st.st_size;
    const long long start = mp3AudioStart(fd, size);
    unsigned char f[64];
    if (pread(fd, f, sizeof f, start) != ssize_t(sizeof f) || f[0] != 0xff || (f[1] & 0xe0) != 0xe0) return false;
    const int version = (f[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const bool layer3 = ((f[1] >> 1) & 3) == 1;
    if (!layer3 || version == 1) return false;
    const bool mono = (f[3] >> 6) == 3;
    const size_t sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const size_t at = 4 + ((f[1] & 1) ? 0 : 2) + sideInfo;
    if (at + 16 > sizeof f || (std::memcmp(f + at, "Xing", 4) != 0 && std::memcmp(f + at, "Info", 4) != 0)) return false;
    const uint32_t flags = be32(f + at + 4);
    if ((flags & 3) != 3 || be32(f + at + 8) == 0) return false;
    const long long bytes = be32(f + at + 12);
    const long long audio = audioEnd(fd, size) - start;
    constexpr long long kLargestFrame = 1441; // MPEG-1 Layer III at 320 kbit/s, 32 kHz, padded
    return std::llabs(bytes - audio) <= kLargestFrame;
}

} // namespace

long long mp3AudioStart(int fd, long long size)
{
    long long at = 0;
    for (int tags = 0; tags < 4; ++tags) {
        unsigned char h[10];
        if (pread(fd, h, sizeof h, at) != ssize_t(sizeof h) || std::memcmp(h, "ID3", 3) != 0 || h[3] == 0xff ||
            h[4] == 0xff || ((h[6] | h[7] | h[8] | h[9]) & 0x80))
            break;
        const long long body = (static_cast<long long>(h[6]) << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
        const long long next = at + 10 + body + ((h[5] & 0x10) ? 10 : 0);
        if (next >= size) break;
        at = next;
    }
    return at;
}

int Mp3Length::seconds() const
{
    return rate > 0 ? std::max(1, int(std::lround(double(frames) / double(rate)))) : 0;
}

std::optional<Mp3Length> measureMp3(const std::string& path, std::string& why)
{
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    if (!handle) {
        why = "cannot be decoded: out of memory";
        return std::nullopt;
    }
    // The tags have been read by the index already; libmpg123 only skips them here. Its own
    // messages would go to the terminal.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0);
    mpg123_param(handle, MPG123_RESYNC_LIMIT, 64 * 1024, 0);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::optional<Mp3Length> length;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (fd < 0) {
        why = "cannot be opened";
    } else if (mpg123_open_fd(handle, fd) != MPG123_OK || mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK) {
        why = "holds no MPEG audio frames";
    } else if (!infoFrameMatches(fd) && mpg123_scan(handle) != MPG123_OK) {
        why = std::string("cannot be decoded: ") + mpg123_strerror(handle);
    } else if (const off_t frames = mpg123_length(handle); frames <= 0 || rate <= 0) {
        why = "holds no MPEG audio frames";
    } else {
        length = Mp3Length{static_cast<long long>(frames), rate};
    }
    mpg123_close(handle);
    mpg123_delete(handle);
    if (fd >= 0) ::close(fd);
    return length;
}

} // namespace orvane::demo
