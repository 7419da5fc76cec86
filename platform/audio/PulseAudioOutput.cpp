// Output to the sound server through libpulse, driven by the play thread's own event loop (see
// PulseEventLoop): the server asks for audio when it has room for half a second, and each ask is
// answered from the queue's device in the same wake-up. The stream carries the application's
// name, icon and the music role, and the song that plays as its media name.
//
// Losing the server (it stops, restarts after an update, or is not there yet): the output keeps
// what it wrote until the server has played it, so a new stream on a new context, made every
// second until one is up, starts where the old server stopped playing. What the old server had
// not played is played again; the only loss or repeat is the error of the played position at the
// moment of the loss (interpolated from the last timing report).
#include "AudioOutput.h"
#include "AudioSession.h"
#include "PulseEventLoop.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstring>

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
// A server that went away, or was not there, is tried again this often.
constexpr int kRetryMs = 1000;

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
        retry_.setSingleShot(true);
        retry_.setInterval(kRetryMs);
        QObject::connect(&retry_, &QTimer::timeout, this, [this] { connectToServer(); });
    }
    ~PulseAudioOutput() override { close(); }

    // Always succeeds: without a server the output waits for one, trying again every second.
    bool start(QIODevice* source) override
    {
        source_ = source;
        QObject::connect(source_, &QIODevice::readyRead, this, [this] { feed(); });
        connectToServer();
        return true;
    }
    void suspend() override
    {
        suspended_ = true;
        if (streamReady()) cork(true);
    }
    void resume() override
    {
        suspended_ = false;
        if (finishing_ && streamReady()) armDrainDeadline(); // a pause does not count against it
        if (streamReady()) {
            cork(false);
            feed();
        }
    }
    void stop() override
    {
        retry_.stop();
        if (source_) QObject::disconnect(source_, nullptr, this, nullptr);
        source_ = nullptr;
        close();
    }
    void setVolume(float volume) override { volume_ = volume; }

    // The server's played position (its read position less its device's latency, interpolated
    // between its reports), never beyond what was written. Without a server it stands still.
    qint64 playedUSecs() const override
    {
        pa_usec_t usec = 0;
        if (streamReady() && pa_stream_get_time(stream_, &usec) == 0) {
            const qint64 now = std::min<qint64>(usecsOf(streamStart_) + qint64(usec), usecsOf(written_));
            lastPlayed_ = std::max(lastPlayed_, now);
            const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
            serverPlaying_ = timing && timing->playing;
            sinceSample_.start();
        }
        return lastPlayed_;
    }

    void finish() override
    {
        finishing_ = true;
        if (streamReady()) armDrainDeadline();
        feed();
    }

    // Waits for the server to play the song out, bounded by the drain deadline, which runs only
    // while a stream is up: a song whose server went away ends once a server has played it.
    bool drained() override
    {
        if (!streamReady()) return false;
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
    // Whole frames only.
    qint64 bytesAtUSecs(qint64 usecs) const
    {
        return usecs * format_.sampleRate / 1000000 * format_.bytesPerFrame();
    }
    uint32_t bytesOf(int ms) const
    {
        return uint32_t(qint64(format_.sampleRate) * format_.bytesPerFrame() * ms / 1000);
    }
    qint64 keptEnd() const { return keptFrom_ + kept_.size(); }
    // Audio taken from the source or kept for a new stream that the current stream has not had.
    qint64 unwritten() const { return keptEnd() - written_ + (source_ ? source_->bytesAvailable() : 0); }

    void armDrainDeadline() { drainDeadline_.setRemainingTime(usecsOf(unwritten()) / 1000 + kDrainSlackMs); }

    void connectToServer()
    {
        if (!source_ || context_) return;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kApplicationName);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kIconName);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, kApplicationId);
        context_ = pa_context_new_with_proplist(loop_.api(), kApplicationName, props);
        pa_proplist_free(props);
        if (!context_) return connectionEnded(QStringLiteral("no connection could be made"));
        pa_context_set_state_callback(context_, &PulseAudioOutput::contextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            connectionEnded(QString::fromUtf8(pa_strerror(pa_context_errno(context_))));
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
            out->connectionEnded(QString::fromUtf8(pa_strerror(pa_context_errno(c))));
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
            out->streamUp();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            out->connectionEnded(QString::fromUtf8(pa_strerror(pa_context_errno(pa_stream_get_context(s)))));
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
        if (!stream_) return connectionEnded(QString::fromUtf8(pa_strerror(pa_context_errno(context_))));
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
        corkedAtConnect_ = suspended_;
        const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY
                                             | (suspended_ ? PA_STREAM_START_CORKED : 0));
        pa_cvolume volume;
        pa_cvolume_set(&volume, spec.channels, pa_sw_volume_from_linear(double(volume_)));
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, volume_ == 1.0f ? nullptr : &volume, nullptr) < 0)
            connectionEnded(QString::fromUtf8(pa_strerror(pa_context_errno(context_))));
    }

    void streamUp()
    {
        streamWasReady_ = true;
        AudioSession::sharedInstance().soundServerReached();
        // A pause or resume while the stream was being made.
        if (suspended_ != corkedAtConnect_) cork(suspended_);
        updateSongProperties();
        if (finishing_) armDrainDeadline();
        feed();
    }

    // Writes what the server has room for: first what a lost server had not played yet, then the
    // queue's device; once the song has all been written at its end, asks the server to play it
    // out. What is written stays kept until the server has played it, for a stream that has to
    // take over from a lost one.
    void feed()
    {
        if (!streamReady() || !source_ || suspended_) return;
        playedUSecs();
        forgetPlayed();
        const size_t frame = size_t(format_.bytesPerFrame());
        size_t room = pa_stream_writable_size(stream_);
        bool wrote = false;
        while (room >= frame) {
            take(qint64(room));
            size_t n = size_t(std::min<qint64>(qint64(room), keptEnd() - written_));
            n -= n % frame;
            void* data = nullptr;
            if (n == 0 || pa_stream_begin_write(stream_, &data, &n) < 0 || !data) break;
            n -= n % frame;
            if (n == 0) {
                pa_stream_cancel_write(stream_);
                break;
            }
            std::memcpy(data, kept_.constData() + (written_ - keptFrom_), n);
            if (pa_stream_write(stream_, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return connectionEnded(QString::fromUtf8(pa_strerror(pa_context_errno(context_))));
            written_ += qint64(n);
            room -= n;
            wrote = true;
        }
        // The position is interpolated from the server's last report: about one a second.
        if (wrote && (!sinceTiming_.isValid() || sinceTiming_.elapsed() >= kTimingIntervalMs)) requestTiming();
        if (finishing_ && !drainAsked_ && unwritten() == 0) {
            drainAsked_ = true;
            requestTiming(); // the device's latency at the drain's answer is read from a fresh report
            if (pa_operation* op = pa_stream_drain(stream_, &PulseAudioOutput::drainDone, this))
                pa_operation_unref(op);
        }
    }

    // Moves up to `wanted` bytes beyond what was written from the source into what is kept.
    void take(qint64 wanted)
    {
        const qint64 frame = format_.bytesPerFrame();
        qint64 n = std::min(wanted - (keptEnd() - written_), source_->bytesAvailable());
        n -= n % frame;
        if (n <= 0) return;
        const qsizetype had = kept_.size();
        kept_.resize(had + qsizetype(n));
        const qint64 got = std::max<qint64>(0, source_->read(kept_.data() + had, n));
        kept_.resize(had + qsizetype(got - got % frame));
    }

    // What the server has played need not be kept.
    void forgetPlayed()
    {
        const qint64 drop = std::min(bytesAtUSecs(lastPlayed_), written_) - keptFrom_;
        if (drop <= 0) return;
        kept_.remove(0, qsizetype(drop));
        keptFrom_ += drop;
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
        playedUSecs(); // a position sampled while playing is not carried on while corked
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

    // Where the song stood when the stream broke: the last sampled position, carried on for the
    // time since while the server was playing, never beyond what it had been given.
    qint64 playedAtLoss() const
    {
        playedUSecs();
        qint64 at = lastPlayed_;
        if (serverPlaying_ && !suspended_ && sinceSample_.isValid()) at += sinceSample_.nsecsElapsed() / 1000;
        return std::min(at, usecsOf(written_));
    }

    // The server went away, refused us or could not be reached. The stream's played position is
    // kept, what it had not played yet is written again to the next stream, and a new context
    // tries again in a second; meanwhile nothing plays and the song's clock stands still. Not
    // from inside libpulse's callback, whose stream and context are let go here.
    void connectionEnded(const QString& reason)
    {
        if (ending_) return;
        ending_ = true;
        const bool played = streamWasReady_;
        // A stream the server ended on a connection that stays up is only made again.
        const bool serverGone = !context_ || pa_context_get_state(context_) != PA_CONTEXT_READY;
        if (played) {
            lastPlayed_ = std::max(lastPlayed_, playedAtLoss());
            serverPlaying_ = false;
        }
        QMetaObject::invokeMethod(this, [this, played, serverGone, reason] {
            ending_ = false;
            close();
            if (!source_) return;
            AudioSession& session = AudioSession::sharedInstance();
            if (serverGone && played)
                session.soundServerLost(reason);
            else if (serverGone)
                session.soundServerUnreachable(reason);
            // The next stream starts where the server stopped playing.
            forgetPlayed();
            written_ = streamStart_ = std::max(keptFrom_, std::min(bytesAtUSecs(lastPlayed_), written_));
            drainAsked_ = drainAcked_ = timingPending_ = false;
            drainDeadline_.setRemainingTime(-1); // re-armed when a stream is up again
            retry_.start();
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
        streamWasReady_ = false;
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
    QTimer retry_;
    float volume_ = 1.0f;
    bool suspended_ = false;
    bool finishing_ = false; // no audio beyond what the source holds will come
    bool drainAsked_ = false;
    bool drainAcked_ = false;
    bool timingPending_ = false;
    bool ending_ = false;    // the end of a connection is being handled
    bool streamWasReady_ = false; // the current stream has played
    bool corkedAtConnect_ = false;
    QByteArray sentMediaName_; // the song the server was told of last
    // Positions in bytes of the song's audio: kept_ holds [keptFrom_, keptEnd()), what was
    // taken from the source and not yet known to be played; the current stream began at
    // streamStart_ and has had everything before written_.
    QByteArray kept_;
    qint64 keptFrom_ = 0;
    qint64 streamStart_ = 0;
    qint64 written_ = 0;
    mutable qint64 lastPlayed_ = 0;
    mutable bool serverPlaying_ = false; // at the last sample of the position
    mutable QElapsedTimer sinceSample_;
    QElapsedTimer sinceDrainAck_;
    QElapsedTimer sinceTiming_; // since the last timing report was asked for
    qint64 deviceLatencyAtAckMs_ = 0;
    QDeadlineTimer drainDeadline_{QDeadlineTimer::Forever};
};

} // namespace

bool pulseAudioOutputAvailable()
{
    // A server that is not there yet is waited for: the output plays once it appears.
    return true;
}

std::unique_ptr<AudioOutput> createPulseAudioOutput(const PcmFormat& format)
{
    return std::make_unique<PulseAudioOutput>(format);
}

} // namespace platform
