// The decoder is fixed to the file's format so libmpg123 never converts or resamples; the sound
// server does whatever the device needs.
#include "Mp3Decoder.h"

#include <mpg123.h>
#include <mutex>

namespace platform {

Mp3Decoder::Mp3Decoder(long sampleRate, int channels)
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) {
        setUpError_ = QString::fromUtf8(mpg123_plain_strerror(err));
        return;
    }
    // Gapless: with the stream's Info frame fed first, the encoder delay and padding it names are
    // cut, so the song lasts exactly as long as its source and the next one follows without them.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    mpg123_format_none(mh);
    if (mpg123_format(mh, sampleRate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16)
            != MPG123_OK
        || mpg123_open_feed(mh) != MPG123_OK) {
        setUpError_ = QStringLiteral("libmpg123 cannot decode %1 Hz with %2 channels: %3")
                          .arg(sampleRate)
                          .arg(channels)
                          .arg(QString::fromUtf8(mpg123_strerror(mh)));
        mpg123_delete(mh);
        return;
    }
    handle_ = mh;
}

Mp3Decoder::~Mp3Decoder()
{
    if (handle_) mpg123_delete(handle_);
}

void Mp3Decoder::decode(const char* data, qsizetype size, QByteArray* pcm)
{
    if (!handle_) return;
    ++packetsFed_;
    if (mpg123_feed(handle_, reinterpret_cast<const unsigned char*>(data), size_t(size)) != MPG123_OK)
        lastError_ = QString::fromUtf8(mpg123_strerror(handle_));
    unsigned char chunk[16384];
    for (;;) {
        size_t done = 0;
        const int rc = mpg123_read(handle_, chunk, sizeof chunk, &done);
        if (done) {
            pcm->append(reinterpret_cast<const char*>(chunk), qsizetype(done));
            decodedBytes_ += qint64(done);
        }
        if (rc == MPG123_NEW_FORMAT || (rc == MPG123_OK && done)) continue;
        // MPG123_NEED_MORE, or an error that the next frames may get past.
        if (rc != MPG123_NEED_MORE && rc != MPG123_OK && rc != MPG123_DONE)
            lastError_ = QString::fromUtf8(mpg123_strerror(handle_));
        break;
    }
}

QString Mp3Decoder::problem() const
{
    if (!handle_) return setUpError_;
    if (!lastError_.isEmpty()) return QStringLiteral("libmpg123: %1").arg(lastError_);
    return QStringLiteral("libmpg123 found no sound in %1 %2").arg(packetsFed_).arg(packetsFed_ == 1 ? "frame" : "frames");
}

} // namespace platform
