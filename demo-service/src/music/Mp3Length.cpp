// The scan reads through the whole file once, frame header to frame header, without decoding: a
// few milliseconds for a song on a warm disk.
#include "music/Mp3Length.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace orvane::demo {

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
    } else if (mpg123_scan(handle) != MPG123_OK) {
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
