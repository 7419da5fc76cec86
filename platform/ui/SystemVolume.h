// The system's output volume: the default sink of the sound server (PulseAudio or PipeWire),
// reached through libpulse on a thread of its own. Changes made elsewhere (another mixer, the
// keyboard) arrive as volumeChanged on the main thread. Without a sound server the player's own
// output volume stands in for it.
#pragma once

#include <QObject>

#include <atomic>

namespace platform {

class SystemVolume : public QObject {
    Q_OBJECT
public:
    static SystemVolume& sharedInstance();

    // 0 to 1; the last value heard from the server, or the player's own volume without one.
    float volume() const;
    void setVolume(float volume);
    // True while the default sink of a sound server is what the volume drives.
    bool isSystemVolume() const;
    // Waits (running the event loop) until the server connection has succeeded or failed.
    bool waitUntilSettled(double seconds);

    SystemVolume(const SystemVolume&) = delete;
    SystemVolume& operator=(const SystemVolume&) = delete;

signals:
    void volumeChanged(float volume);

private:
    SystemVolume();
    struct Pulse;

    // Called on the server's thread with the sink's new volume; hands it to the main thread.
    void heard(float volume);
    void deliver(float volume);

    Pulse* pulse_;
    std::atomic<float> known_{1.0f};
    std::atomic<bool> connected_{false};
    std::atomic<bool> settled_{false};
};

} // namespace platform
