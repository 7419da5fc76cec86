// Decoding is fed the whole input at once: what comes out is what libmpg123 makes of the
// complete stream, whatever the player does with packets as they arrive.
#include "Mp3Reference.h"

#include <QFile>
#include <mpg123.h>
#include <mutex>

namespace mp3reference {
namespace {

mpg123_handle* newHandle()
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    if (mh) mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    return mh;
}

} // namespace

Decoded decode(const QByteArray& mp3)
{
    Decoded out;
    mpg123_handle* mh = newHandle();
    if (!mh) return out;
    // Signed 16-bit at whatever rate and channel count the stream has: nothing is converted.
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    bool failed = mpg123_open_feed(mh) != MPG123_OK
        || mpg123_feed(mh, reinterpret_cast<const unsigned char*>(mp3.constData()), size_t(mp3.size())) != MPG123_OK;
    std::vector<unsigned char> buffer(65536);
    while (!failed) {
        size_t done = 0;
        const int rc = mpg123_read(mh, buffer.data(), buffer.size(), &done);
        if (rc == MPG123_NEW_FORMAT) {
            long rate = 0;
            int encoding = 0;
            mpg123_getformat(mh, &rate, &out.channels, &encoding);
            out.sampleRate = int(rate);
        }
        const auto* s = reinterpret_cast<const short*>(buffer.data());
        out.samples.insert(out.samples.end(), s, s + done / 2);
        if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) break;
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) failed = true;
    }
    out.ok = !failed && !out.samples.empty();
    mpg123_delete(mh);
    return out;
}

Decoded decodeFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return decode(f.readAll());
}

std::vector<int> frameSizes(const QString& path)
{
    std::vector<int> sizes;
    mpg123_handle* mh = newHandle();
    if (!mh) return sizes;
    if (mpg123_open(mh, QFile::encodeName(path).constData()) == MPG123_OK) {
        for (;;) {
            const int rc = mpg123_framebyframe_next(mh);
            if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
            unsigned long header = 0;
            unsigned char* body = nullptr;
            size_t bodyBytes = 0;
            if (mpg123_framedata(mh, &header, &body, &bodyBytes) != MPG123_OK) break;
            sizes.push_back(int(bodyBytes) + 4);
        }
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    return sizes;
}

} // namespace mp3reference
