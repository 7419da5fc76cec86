// The process's audio session: whether it is active, and the interruption listener, told on the
// main thread when something on the desktop takes playback away (the output device disappears,
// the system prepares to sleep) and when it gives it back. It also keeps what the process's
// sound-server clients have found of the server, so a server that goes away or comes back is
// logged once however many clients notice.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <mutex>

namespace platform {

constexpr quint32 kAudioSessionCategory_MediaPlayback = 0x6D656469; // 'medi'
constexpr quint32 kAudioSessionEndInterruption = 0;
constexpr quint32 kAudioSessionBeginInterruption = 1;

using AudioSessionInterruptionListener = void (*)(void* clientData, quint32 interruptionState);

class AudioSession : public QObject {
    Q_OBJECT
public:
    static AudioSession& sharedInstance();

    // Once, on the main thread: from then on interruptions reach `listener` with `clientData`.
    bool initialize(AudioSessionInterruptionListener listener, void* clientData);
    // Any thread. A desktop has no routing categories: the player names its category as the
    // handheld's did, and nothing follows from it.
    void setCategory(quint32) {}
    void setActive(bool active) { active_ = active; }
    bool isActive() const { return active_; }

    // What plays, as the sound server is told it (the stream's media name). Any thread; the
    // output on the play thread hears of a change through nowPlayingChanged.
    struct NowPlaying {
        QString title;
        QString artist;
    };
    void setNowPlaying(const QString& title, const QString& artist);
    NowPlaying nowPlaying() const;

    // Hands an interruption state to the listener on the main thread, queued. The device and
    // sleep watchers use it; so can anything else that takes the output away (a test, a hook).
    void reportInterruption(quint32 state);

    // Any thread, from the sound-server clients. Reached: a connection is up. Lost: one that was
    // up ended with the server. Unreachable: an attempt to connect failed.
    void soundServerReached();
    void soundServerLost(const QString& reason);
    void soundServerUnreachable(const QString& reason);

signals:
    void nowPlayingChanged();

private slots:
    void prepareForSleep(bool sleeping);

private:
    AudioSession() = default;
    void watchOutputsAndSleep();
    void outputsChanged(const QByteArray& defaultOutput, const QList<QByteArray>& outputs);
    void beginIfActive(bool* flag);
    void endIfBegun(bool* flag);

    AudioSessionInterruptionListener listener_ = nullptr;
    void* clientData_ = nullptr;
    std::atomic<bool> active_{false};
    QObject* outputs_ = nullptr; // the sink watcher
    QByteArray lastOutput_;
    bool deviceInterrupted_ = false; // main thread only, like the two watchers
    bool sleepInterrupted_ = false;
    mutable std::mutex nowPlayingMutex_;
    NowPlaying nowPlaying_;
    enum class Server { Unknown, Up, Down };
    std::mutex serverMutex_;
    Server server_ = Server::Unknown;
    bool serverEverUp_ = false;
};

} // namespace platform
