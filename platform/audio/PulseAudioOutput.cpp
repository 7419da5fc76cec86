// Output to the sound server through libpulse, driven by the play thread's own event loop (see
// PulseEventLoop): the server asks for audio when it has room for half a second, and each ask is
// answered from the queue's device in the same wake-up. The stream carries the application's
// name, icon and the music role, and the song that plays as its media name.
#include "AudioOutput.h"
#include "AudioSession.h"
#include "PulseEventLoop.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QAudioDevice>
#include <algorithm>

namespace platform {
namespace {

// What the server holds for us, and how much room it waits for before it asks for more: the
// play thread and the server wake about twice a second for the stream, and when the server asks
// it still holds a second. The server may set its device's latency from these.
constexpr int kServerBufferMs = 1500;
constexpr int kRequestMs = 500;
// How long the end of a song may take beyond its own length: what the server can hold and a
// second more. A server that stalls, fails or never answers is stopped then.
constexpr int kDrainSlackMs = kServerBufferMs + 1000;
// After the server has taken the song's last sample, its device still has its latency to play;
// a stream ended sooner takes that with it. The margin covers what the estimate is off by.
constexpr int kDrainMarginMs = 50;
// The played position is interpolated from the server's last timing report; asking for one at
// every top-up woke the play thread for each answer. Asking at most this often (every other
// top-up) keeps the estimate a second fresh, which is well within what the interpolation holds.
constexpr int kTimingIntervalMs = 900;

constexpr const char* kApplicationName = "Zephrola";
constexpr const char* kIconName = "zephrola";
constexpr const char* kApplicationId = "com.orvane.zephrola";

QByteArray mediaNameOf(const AudioSession::NowPlaying& song)
{
    if (song.title.isEmpty() && song.artist.isEmpty()) return kApplicationName;
    if (song.artist.isEmpty()) return song.title.toUtf8();
    if (song.title.isEmpty()) return song.artist.toUtf8();
    return (song.title + QStringLiteral(" – ") + song.artist).toUtf8();
}

pa_proplist* songProperties()
{
    const AudioSession::NowPlaying song = AudioSession::sharedInstance().nowPlaying();
    pa_proplist* p = pa_proplist_new();
    pa_proplist_sets(p, PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(p, PA_PROP_MEDIA_NAME, mediaNameOf(song).constData());
    if (!song.title.isEmpty()) pa_proplist_sets(p, PA_PROP_MEDIA_TITLE, song.title.toUtf8().constData());
    if (!song.artist.isEmpty()) pa_proplist_sets(p, PA_PROP_MEDIA_ARTIST, song.artist.toUtf8().constData());
    pa_proplist_sets(p, PA_PROP_MEDIA_ICON_NAME, kIconName);
    return p;
}

class PulseAudioOutput : public QObject, public AudioOutput {
public:
    explicit PulseAudioOutput(const PcmFormat& format) : format_(format)
    {
        QObject::connect(&AudioSession::sharedInstance(), &AudioSession::nowPlayingChanged, this,
                         [this] { updateSongProperties(); });
    }
    ~PulseAudioOutput() override { close(); }

    bool start(QIODevice* source) override
    {
        source_ = source;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kApplicationName);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kIconName);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, kApplicationId);
        context_ = pa_context_new_with_proplist(loop_.api(), kApplicationName, props);
        pa_proplist_free(props);
        if (!context_) return false;
        pa_context_set_state_callback(context_, &PulseAudioOutput::contextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            close();
            return false;
        }
        QObject::connect(source_, &QIODevice::readyRead, this, [this] { feed(); });
        return true;
    }
    void suspend() override
    {
        if (fallback_) return fallback_->suspend();
        suspended_ = true;
        if (streamReady()) cork(true);
    }
    void resume() override
    {
        if (fallback_) return fallback_->resume();
        suspended_ = false;
        if (finishing_) armDrainDeadline(); // a pause does not count against it
        if (streamReady()) {
            cork(false);
            feed();
        }
    }
    void stop() override
    {
        if (fallback_) fallback_->stop();
        if (source_) QObject::disconnect(source_, nullptr, this, nullptr);
        source_ = nullptr;
        close();
    }
    void setVolume(float volume) override { volume_ = volume; }

    // The server's played position (its read position less its device's latency, interpolated
    // between its reports), never beyond what was written.
    qint64 playedUSecs() const override
    {
        if (fallback_) return playedBeforeFallback_ + fallback_->playedUSecs();
        pa_usec_t usec = 0;
        if (streamReady() && pa_stream_get_time(stream_, &usec) == 0)
            lastPlayed_ = std::max(lastPlayed_, std::min<qint64>(qint64(usec), usecsOf(songBytes_)));
        return lastPlayed_;
    }

    void finish() override
    {
        if (fallback_) return fallback_->finish();
        finishing_ = true;
        armDrainDeadline();
        feed();
    }

    bool drained() override
    {
        if (fallback_) return fallback_->drained();
        if (drainDeadline_.hasExpired()) return true;
        feed();
        if (!drainAcked_) return false;
        return sinceDrainAck_.elapsed() >= deviceLatencyAtAckMs_ + kDrainMarginMs;
    }

private:
    bool streamReady() const { return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY; }

    qint64 usecsOf(qint64 bytes) const
    {
        return bytes * 1000000 / (qint64(format_.sampleRate) * format_.bytesPerFrame());
    }
    uint32_t bytesOf(int ms) const
    {
        return uint32_t(qint64(format_.sampleRate) * format_.bytesPerFrame() * ms / 1000);
    }

    void armDrainDeadline()
    {
        const qint64 left = source_ ? source_->bytesAvailable() : 0;
        drainDeadline_.setRemainingTime(usecsOf(left) / 1000 + kDrainSlackMs);
    }

    static void contextState(pa_context* c, void* self)
    {
        auto* out = static_cast<PulseAudioOutput*>(self);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            out->openStream();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            out->failLater();
            break;
        default:
            break;
        }
    }

    static void streamState(pa_stream* s, void* self)
    {
        auto* out = static_cast<PulseAudioOutput*>(self);
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            out->updateSongProperties();
            out->feed();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            out->failLater();
            break;
        default:
            break;
        }
    }

    void openStream()
    {
        pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(format_.sampleRate), uint8_t(format_.channels)};
        pa_proplist* props = songProperties();
        sentMediaName_ = mediaNameOf(AudioSession::sharedInstance().nowPlaying());
        stream_ = pa_stream_new_with_proplist(context_, sentMediaName_.constData(), &spec, nullptr, props);
        pa_proplist_free(props);
        if (!stream_) return failLater();
        pa_stream_set_state_callback(stream_, &PulseAudioOutput::streamState, this);
        pa_stream_set_write_callback(stream_, [](pa_stream*, size_t, void* self) {
            static_cast<PulseAudioOutput*>(self)->feed();
        }, this);
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = bytesOf(kServerBufferMs);
        // The server starts once it holds all it may (a song shorter than that: once it is told to
        // play it out). Starting on less made the server redo what it had already mixed when the
        // rest arrived, which a recording of its monitor heard as the song's first 40 ms missing.
        attr.prebuf = uint32_t(-1);
        attr.minreq = bytesOf(kRequestMs);
        attr.fragsize = uint32_t(-1);
        const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY
                                             | (suspended_ ? PA_STREAM_START_CORKED : 0));
        pa_cvolume volume;
        pa_cvolume_set(&volume, spec.channels, pa_sw_volume_from_linear(double(volume_)));
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, volume_ == 1.0f ? nullptr : &volume, nullptr) < 0)
            failLater();
    }

    // Writes what the server has room for, straight from the queue's device into the server's
    // memory; once the song has all been written at its end, asks the server to play it out.
    void feed()
    {
        if (!streamReady() || !source_ || suspended_) return;
        size_t room = pa_stream_writable_size(stream_);
        bool wrote = false;
        while (room > 0 && source_->bytesAvailable() > 0) {
            size_t n = std::min<size_t>(room, size_t(source_->bytesAvailable()));
            n -= n % size_t(format_.bytesPerFrame());
            void* data = nullptr;
            if (n == 0 || pa_stream_begin_write(stream_, &data, &n) < 0 || !data) break;
            n -= n % size_t(format_.bytesPerFrame());
            const qint64 got = std::max<qint64>(0, source_->read(static_cast<char*>(data), qint64(n)));
            if (got == 0) {
                pa_stream_cancel_write(stream_);
                break;
            }
            if (pa_stream_write(stream_, data, size_t(got), nullptr, 0, PA_SEEK_RELATIVE) < 0) return failLater();
            songBytes_ += got;
            room -= size_t(got);
            wrote = true;
        }
        // The position is interpolated from the server's last report: about one a second.
        if (wrote && (!sinceTiming_.isValid() || sinceTiming_.elapsed() >= kTimingIntervalMs)) requestTiming();
        if (finishing_ && !drainAsked_ && source_->bytesAvailable() == 0) {
            drainAsked_ = true;
            requestTiming(); // the device's latency at the drain's answer is read from a fresh report
            if (pa_operation* op = pa_stream_drain(stream_, &PulseAudioOutput::drainDone, this))
                pa_operation_unref(op);
        }
    }

    static void drainDone(pa_stream* s, int success, void* self)
    {
        auto* out = static_cast<PulseAudioOutput*>(self);
        if (!success) return; // the deadline ends the song
        out->drainAcked_ = true;
        out->sinceDrainAck_.start();
        int negative = 0;
        pa_usec_t latency = 0;
        if (pa_stream_get_latency(s, &latency, &negative) == 0 && !negative)
            out->deviceLatencyAtAckMs_ = qint64(std::min<pa_usec_t>(latency, 2000000) / 1000);
    }

    void requestTiming()
    {
        if (timingPending_ || !streamReady()) return;
        sinceTiming_.start();
        if (pa_operation* op = pa_stream_update_timing_info(stream_, [](pa_stream*, int, void* self) {
                static_cast<PulseAudioOutput*>(self)->timingPending_ = false;
            }, this)) {
            timingPending_ = true;
            pa_operation_unref(op);
        }
    }

    void cork(bool corked)
    {
        if (pa_operation* op = pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
        requestTiming();
    }

    // A change while the stream is still being made is sent once it is ready.
    void updateSongProperties()
    {
        if (!streamReady()) return;
        const QByteArray name = mediaNameOf(AudioSession::sharedInstance().nowPlaying());
        if (name == sentMediaName_) return;
        sentMediaName_ = name;
        pa_proplist* props = songProperties();
        if (pa_operation* op = pa_stream_proplist_update(stream_, PA_UPDATE_REPLACE, props, nullptr, nullptr))
            pa_operation_unref(op);
        pa_proplist_free(props);
    }

    // The server went away or refused us: the song plays on silently at real pace, as the null
    // output plays, rather than never giving its buffers back. Not from inside libpulse's callback,
    // whose stream and context are let go here.
    void failLater()
    {
        if (failing_) return;
        failing_ = true;
        QMetaObject::invokeMethod(this, [this] {
            if (fallback_ || !source_) return;
            playedBeforeFallback_ = playedUSecs();
            close();
            fallback_ = createNullAudioOutput(format_);
            fallback_->start(source_);
            if (suspended_) fallback_->suspend();
            if (finishing_) fallback_->finish();
        }, Qt::QueuedConnection);
    }

    void close()
    {
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }

    PcmFormat format_;
    PulseEventLoop loop_; // before the context and stream, which use it, and gone after them
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    QIODevice* source_ = nullptr;
    float volume_ = 1.0f;
    bool suspended_ = false;
    bool finishing_ = false; // no audio beyond what the source holds will come
    bool drainAsked_ = false;
    bool drainAcked_ = false;
    bool timingPending_ = false;
    bool failing_ = false;
    QByteArray sentMediaName_; // the song the server was told of last
    qint64 songBytes_ = 0;
    mutable qint64 lastPlayed_ = 0;
    QElapsedTimer sinceDrainAck_;
    QElapsedTimer sinceTiming_; // since the last timing report was asked for
    qint64 deviceLatencyAtAckMs_ = 0;
    QDeadlineTimer drainDeadline_{QDeadlineTimer::Forever};
    std::unique_ptr<AudioOutput> fallback_;
    qint64 playedBeforeFallback_ = 0;
};

} // namespace

bool pulseAudioOutputAvailable()
{
    // Qt Multimedia's view of the sound server, which the audio session watches anyway.
    return !QMediaDevices::defaultAudioOutput().isNull();
}

std::unique_ptr<AudioOutput> createPulseAudioOutput(const PcmFormat& format)
{
    return std::make_unique<PulseAudioOutput>(format);
}

} // namespace platform
