// The player of one local MP3 file at a time, also of a file that is still being downloaded:
// each playback is a job on the player's own queue, reported to a delegate on the main thread.
#pragma once

#include "AudioFile.h"
#include "AudioQueue.h"
#include "JobQueue.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QByteArray>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class ALocalFilePlayer;

// What a delegate of the player may answer to; every notice arrives on the main thread, queued.
class ALocalFilePlayerDelegate {
public:
    virtual ~ALocalFilePlayerDelegate() = default;
    // Elapsed whole seconds; -1 once the song has played out.
    virtual void updateSongPlayTime(qint32 seconds) {}
    // Once per playback, when its job has ended for whatever reason.
    virtual void localFilePlayerIsDone(ALocalFilePlayer* player) {}
};

constexpr int kNumberBuffers = 3;

// One playback. It lives in the play job's storage for as long as the job runs; the flags are
// read and written from both the play thread and the main thread.
struct PlayerState {
    std::unique_ptr<platform::AudioFile> audioFile;
    std::unique_ptr<platform::AudioQueue> audioQueue;
    platform::AudioQueueBuffer* buffers[kNumberBuffers] = {};
    quint32 bufferByteSize = 0;
    platform::AudioStreamFormat dataFormat;
    std::unique_ptr<platform::AudioStreamPacketDescription[]> packetDescriptions;
    qint64 currentPacket = 0;
    quint32 packetsPerRead = 0;
    quint32 bytesRead = 0;
    QByteArray path;
    std::atomic<bool> running{false};
    std::atomic<bool> waitingForData{false};
    std::atomic<bool> checkingBuffer{false};
    qint32 lastTime = 0; // sent when the queue cannot tell its time (before start, after it stopped)
    std::optional<qint32> lastSentTime; // the time the delegate was told last
};

// Capacity of each buffer and the packets asked for per read, for a format's rate, frames per
// packet and largest packet.
struct BufferSizing {
    quint32 bufferByteSize = 0;
    quint32 packetsPerRead = 0; // 0 when the largest packet is 0: nothing can be read
};
BufferSizing computeBufferSize(double sampleRate, quint32 framesPerPacket, quint32 maxPacketSize);

// The buffer check's verdict for one slice: keep the reader away from the end of a growing file.
enum class BufferCheck { None, Pause, Resume };
BufferCheck checkBuffer(bool waitingForData, quint32 bytesRead, float fileSize);

class ALocalFilePlayer {
public:
    static ALocalFilePlayer* sharedInstance();
    ALocalFilePlayer(const ALocalFilePlayer&) = delete;
    ALocalFilePlayer& operator=(const ALocalFilePlayer&) = delete;

    // A QObject that implements ALocalFilePlayerDelegate; one destroyed meanwhile gets nothing.
    void setDelegate(QObject* delegate);
    QObject* delegate() const;

    void play(const QString& path);
    void pause(QObject* sender = nullptr);
    void resume(QObject* sender = nullptr);
    void stop(QObject* sender = nullptr);
    bool isPlaying() const { return fPlaying.load(); }
    // True from play() until the job's end has been observed and its done notice queued; a
    // stopped playback still winds down for a slice after isPlaying() turned false.
    bool hasPlayJob() const;
    void disableBufferChecking();

    bool interruptedOnPlayback() const { return fInterruptedOnPlayback; }
    void setInterruptedOnPlayback(bool value) { fInterruptedOnPlayback = value; }
    PlayerState* playerState() const;
    void setPlayerState(PlayerState* state);

    static void interruptionListenerCallback(void* clientData, quint32 interruptionState);

private:
    ALocalFilePlayer();
    ~ALocalFilePlayer() = default;

    void playThread(const QString& path, quint64 generation);
    // Opens the file; one that is still being downloaded is tried again until its first whole
    // frame has arrived, the download has finished, or the job was stopped or superseded.
    std::unique_ptr<platform::AudioFile> openWhenFirstFrameArrives(const QString& path, PlayerState& state,
                                                                   quint64 generation);
    void playLoop(PlayerState& state, quint64 generation);
    void playOut(PlayerState& state, quint64 generation);
    void doBufferCheck(PlayerState& state);
    void sendTimeUpdate(PlayerState& state, quint64 generation);
    void observeFinished(platform::Job& job);
    void resumeLocked();
    bool isCurrent(quint64 generation) const { return fGeneration.load() == generation; }
    void sendUpdateSongPlayTime(qint32 seconds);
    void sendIsDone();
    static void handleOutputBuffer(PlayerState* state, platform::AudioQueue* queue,
                                   platform::AudioQueueBuffer* buffer);

    mutable std::mutex fDelegateMutex;
    QPointer<QObject> fDelegate;
    // Guards fPlayerState and every use of its queue from outside the play thread, so the job can
    // withdraw its state and be sure no operation still holds the queue it is about to dispose of.
    mutable std::mutex fStateMutex;
    PlayerState* fPlayerState = nullptr;
    std::atomic<bool> fPlaying{false};
    platform::JobQueue fOpQueue;
    mutable std::mutex fOpMutex; // theOp is set on the main thread and cleared on the job's worker
    std::shared_ptr<platform::Job> theOp;
    bool fInterruptedOnPlayback = false;
    // Every play job has a number; only the newest one may report, publish flags or play on. A
    // stop names the job it was meant for, so one that comes while that job is still opening the
    // file is not lost.
    std::atomic<quint64> fGeneration{0};
    std::atomic<quint64> fStoppedGeneration{0};
    std::atomic<quint64> fUncheckedGeneration{0}; // buffer checking was turned off before that job began
};
