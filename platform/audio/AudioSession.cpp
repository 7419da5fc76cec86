// Interruptions on a desktop: the output device going away (QMediaDevices) and logind's
// PrepareForSleep. Both begin an interruption only while the session is active
// and end only one they began.
#include "AudioSession.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>
#include <mutex>

#include <QDBusConnection>

namespace platform {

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
    devices_ = new QMediaDevices(this);
    lastOutput_ = QMediaDevices::defaultAudioOutput().id();
    connect(devices_, &QMediaDevices::audioOutputsChanged, this, &AudioSession::outputsChanged);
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

void AudioSession::outputsChanged()
{
    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    const bool lastPresent = std::any_of(outputs.begin(), outputs.end(),
                                         [this](const QAudioDevice& d) { return d.id() == lastOutput_; });
    const QByteArray now = QMediaDevices::defaultAudioOutput().id();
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
