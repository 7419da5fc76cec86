// Interruptions on a desktop: the output device going away (the sound server's default sink
// leaving its sink list) and logind's PrepareForSleep. Both begin an interruption only while the
// session is active and end only one they began. The server itself going away is no
// interruption: the output waits for it and plays on when it is back.
#include "AudioSession.h"
#include "Log.h"
#include "PulseEventLoop.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <functional>
#include <mutex>

#include <QDBusConnection>

namespace platform {
namespace {

// The sound server's sinks, for the main thread: a libpulse context on this thread's event loop,
// subscribed to sink and server changes, which hands on the default sink and all sink names after
// each change. Without a server it tries again every second.
class SinkWatch : public QObject {
public:
    using Changed = std::function<void(const QByteArray& defaultSink, const QList<QByteArray>& sinks)>;
    SinkWatch(QObject* parent, Changed changed) : QObject(parent), changed_(std::move(changed))
    {
        retry_.setSingleShot(true);
        retry_.setInterval(1000);
        connect(&retry_, &QTimer::timeout, this, [this] { connectToServer(); });
        connectToServer();
    }
    ~SinkWatch() override { close(); }

private:
    void connectToServer()
    {
        context_ = pa_context_new(loop_.api(), "Zephrola");
        if (!context_) return retry_.start();
        pa_context_set_state_callback(context_, [](pa_context* c, void* self) {
            static_cast<SinkWatch*>(self)->stateChanged(pa_context_get_state(c));
        }, this);
        pa_context_set_subscribe_callback(context_, [](pa_context*, pa_subscription_event_type_t t, uint32_t, void* self) {
            const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SERVER)
                static_cast<SinkWatch*>(self)->refresh();
        }, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) ended();
    }

    void stateChanged(pa_context_state_t state)
    {
        if (state == PA_CONTEXT_READY) {
            up_ = true;
            AudioSession::sharedInstance().soundServerReached();
            if (pa_operation* op = pa_context_subscribe(
                    context_, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER), nullptr,
                    nullptr))
                pa_operation_unref(op);
            refresh();
        } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            ended();
        }
    }

    // Not from inside libpulse's callback, whose context is let go here.
    void ended()
    {
        if (ending_) return;
        ending_ = true;
        const QString reason = QString::fromUtf8(pa_strerror(context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN));
        QMetaObject::invokeMethod(this, [this, reason] {
            ending_ = false;
            // Attempts that fail are the output's to report: it is the one that has audio to play.
            if (std::exchange(up_, false)) AudioSession::sharedInstance().soundServerLost(reason);
            close();
            retry_.start();
        }, Qt::QueuedConnection);
    }

    void refresh()
    {
        if (pa_operation* op = pa_context_get_server_info(context_, [](pa_context* c, const pa_server_info* info, void* self) {
                auto* watch = static_cast<SinkWatch*>(self);
                watch->defaultSink_ = info && info->default_sink_name ? QByteArray(info->default_sink_name) : QByteArray();
                if (pa_operation* list = pa_context_get_sink_info_list(c, &SinkWatch::sinkListed, self))
                    pa_operation_unref(list);
            }, this))
            pa_operation_unref(op);
    }

    static void sinkListed(pa_context*, const pa_sink_info* info, int eol, void* self)
    {
        auto* watch = static_cast<SinkWatch*>(self);
        if (eol < 0) return;
        if (!eol) {
            if (info && info->name) watch->sinks_.append(QByteArray(info->name));
            return;
        }
        watch->changed_(watch->defaultSink_, watch->sinks_);
        watch->sinks_.clear(); // an answer to a later change lists them afresh
    }

    void close()
    {
        if (!context_) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    Changed changed_;
    PulseEventLoop loop_; // before the context, which uses it, and gone after it
    pa_context* context_ = nullptr;
    QTimer retry_;
    bool up_ = false;
    bool ending_ = false;
    QByteArray defaultSink_;
    QList<QByteArray> sinks_;
};

} // namespace

AudioSession& AudioSession::sharedInstance()
{
    static AudioSession* instance = [] {
        auto* s = new AudioSession; // lives as long as the process
        if (QCoreApplication::instance()) s->moveToThread(QCoreApplication::instance()->thread());
        return s;
    }();
    return *instance;
}

bool AudioSession::initialize(AudioSessionInterruptionListener listener, void* clientData)
{
    if (listener_) return false;
    listener_ = listener;
    clientData_ = clientData;
    // The watchers belong to the main thread, where the listener is called.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { watchOutputsAndSleep(); }, Qt::QueuedConnection);
        return true;
    }
    watchOutputsAndSleep();
    return true;
}

void AudioSession::watchOutputsAndSleep()
{
    outputs_ = new SinkWatch(this, [this](const QByteArray& defaultOutput, const QList<QByteArray>& outputs) {
        outputsChanged(defaultOutput, outputs);
    });
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected())
        bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                    "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
}

void AudioSession::setNowPlaying(const QString& title, const QString& artist)
{
    {
        std::lock_guard lock(nowPlayingMutex_);
        if (nowPlaying_.title == title && nowPlaying_.artist == artist) return;
        nowPlaying_ = {title, artist};
    }
    emit nowPlayingChanged();
}

AudioSession::NowPlaying AudioSession::nowPlaying() const
{
    std::lock_guard lock(nowPlayingMutex_);
    return nowPlaying_;
}

void AudioSession::reportInterruption(quint32 state)
{
    QMetaObject::invokeMethod(
        this, [this, state] { if (listener_) listener_(clientData_, state); }, Qt::QueuedConnection);
}

void AudioSession::beginIfActive(bool* flag)
{
    if (*flag || !active_) return;
    *flag = true;
    reportInterruption(kAudioSessionBeginInterruption);
}

void AudioSession::endIfBegun(bool* flag)
{
    if (!*flag) return;
    *flag = false;
    reportInterruption(kAudioSessionEndInterruption);
}

void AudioSession::soundServerReached()
{
    std::lock_guard lock(serverMutex_);
    if (server_ == Server::Down) nsLog(serverEverUp_ ? "The sound server is back" : "Reached the sound server");
    server_ = Server::Up;
    serverEverUp_ = true;
}

void AudioSession::soundServerLost(const QString& reason)
{
    std::lock_guard lock(serverMutex_);
    if (server_ == Server::Up) nsLog("Lost the sound server: %@", reason);
    server_ = Server::Down;
}

void AudioSession::soundServerUnreachable(const QString& reason)
{
    std::lock_guard lock(serverMutex_);
    if (server_ != Server::Unknown) return; // up for another client, or already said
    nsLog("No sound server: %@; trying again every second", reason);
    server_ = Server::Down;
}

void AudioSession::outputsChanged(const QByteArray& now, const QList<QByteArray>& outputs)
{
    const bool lastPresent = outputs.contains(lastOutput_);
    if (!lastOutput_.isEmpty() && !lastPresent)
        beginIfActive(&deviceInterrupted_);
    else if (!now.isEmpty())
        endIfBegun(&deviceInterrupted_);
    if (!now.isEmpty() && (lastPresent || !deviceInterrupted_)) lastOutput_ = now;
}

void AudioSession::prepareForSleep(bool sleeping)
{
    if (sleeping)
        beginIfActive(&sleepInterrupted_);
    else
        endIfBegun(&sleepInterrupted_);
}

} // namespace platform
