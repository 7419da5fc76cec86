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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ALocalFilePlayer;

// What a delegate of the player may answer to; every notice arrives on the main thread, queued.
class ALocalFilePlayerDelegate {
public:
    virtual ~ALocalFilePlayerDelegate() = default;
    // Elapsed whole seconds; -1 once the song has played out.
    virtual void updateSongPlayTime(qint32 seconds) {}
    // Once per playback, when its job has ended for whatever reason.
    virtual void localFilePlayerIsDone(ALocalFilePlayer* player) {}
    // A playback that ended without a sound: its file could not be opened, or nothing in it
    // decoded. Comes once, right before that playback's done notice, with the reason (also
    // logged); not for a playback that was stopped or replaced.
    virtual void localFilePlayerCouldNotPlay(ALocalFilePlayer* player, const QString& reason) {}
    // Seamless listening: the file given to playNext has begun to be heard, right after the last
    // sample of the one before. The playback goes on as the next file's: the time updates that
    // follow count from its start, and the one done notice is its end.
    virtual void localFilePlayerBeganNext(ALocalFilePlayer* player) {}
};

constexpr int kNumberBuffers = 3;

// What one playback reads and plays. Its job fills and uses it on the play thread; the flags are
// also read and written from the main thread.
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
    // Play thread: buffers whose read met the current end of the file while it was still
    // arriving; they are read into again each slice until more has come or the file is complete.
    std::vector<platform::AudioQueueBuffer*> starvedBuffers;
    // Seamless listening, play thread: opens the file given to playNext meanwhile, if any (its
    // path into the argument), and how many files that followed have been told to the delegate
    // as begun.
    std::function<std::unique_ptr<platform::AudioFile>(QByteArray* path)> openNextFile;
    int nextFilesTold = 0;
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

// Threads, ownership and how a playback ends:
// - The main thread calls every public operation and runs the interruption listener. The play
//   thread is the one worker of the player's own job queue (fOpQueue, one job at a time): it runs
//   the play job, the buffer callbacks (delivered on its event loop) and the buffer check, and
//   then tells the player of the job's end.
// - Each play() makes a Playback: the path, its PlayerState and its own stop flag. The play job
//   holds it while it runs; the player keeps the newest one in fPlayback. "Is this still the
//   current playback" is fPlayback == this one: a playback that a newer play() has replaced gives
//   way at its next slice and reports nothing more, and the queue starts the newer job only once
//   the older one has ended.
// - A read that meets the current end of a file still being downloaded is no end: its buffer is
//   kept aside and the queue waits for data as the buffer check makes it wait. Only a read that
//   began after the owner said the file is complete (disableBufferChecking) ends the song.
// - A playback that ends without a sound (the file does not open, nothing in it decodes) is
//   logged with the reason and told to the delegate before the done notice; until the first
//   audio has decoded no time update goes out, so such a playback never looks started.
// - A stop reaches a playback through its flag: stop() sets it on the current playback (also on
//   one still opening its file, which then plays nothing) and stops its queue at once; the play
//   job sees the flag at the end of the slice under way, sends one more time update and ends.
// - fLock guards the delegate, fPlayback, theOp and every use of a playback's queue from outside
//   the play thread: pause(), resume(), stop() and disableBufferChecking() act on the queue only
//   while the playback is under way, and the job withdraws it (underWay) under fLock before it
//   disposes of the queue, so none of them can still hold it then.
// - The end of a job: on the play thread, after the job's body, the player clears fPlaying,
//   queues the done notice and only then lets go of theOp, so whoever sees hasPlayJob() false
//   finds every notice of that job already queued. play() waits for that (up to ten 1-second
//   turns of the caller's event loop).
// - Notices are calls queued on the main thread, never waited for; they come from the play thread
//   only, so they arrive in the order they were sent, the done notice last.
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
    // Microseconds of the newest playback heard so far (pauses excluded), as its queue told at
    // the last time update; 0 from play() until then. Finer than the whole seconds the
    // delegate is told; any thread may read it.
    qint64 playedMicroseconds() const { return fPlayedUSecs.load(); }
    // True from play() until the job's end has been observed and its done notice queued; a
    // stopped playback still winds down for a slice after isPlaying() turned false.
    bool hasPlayJob() const;
    void disableBufferChecking();
    // Seamless listening: the play job looks at the end of the play-out the moment it comes
    // instead of at the end of its half-second slices, so the done notice follows the last
    // sample at once. Off (the default), the job keeps its slices.
    void setEndsAtOnce(bool atOnce) { fEndsAtOnce = atOnce; }
    // Seamless listening: `path`, a file that is complete on disk, is played right after the file
    // of the playback under way, in the same output stream, without a break. The delegate hears
    // localFilePlayerBeganNext when its first sample is heard. A file that cannot follow (another
    // rate or channel count, or one given when the current file's end has been read already) is
    // left alone: the playback ends as always and the owner plays the file itself. stop() and
    // play() forget a next file not yet begun.
    void playNext(const QString& path);

    bool interruptedOnPlayback() const { return fInterruptedOnPlayback; }
    void setInterruptedOnPlayback(bool value) { fInterruptedOnPlayback = value; }
    // The state of the playback under way, or nullptr.
    PlayerState* playerState() const;

    static void interruptionListenerCallback(void* clientData, quint32 interruptionState);

private:
    // One play() call, from its job's start to its end.
    struct Playback {
        explicit Playback(const QString& file) : path(file) {}
        const QString path;
        PlayerState state;
        std::atomic<bool> stopped{false}; // stop() was meant for this playback
        bool underWay = false; // under fLock: the job has begun and not yet withdrawn its state
    };

    ALocalFilePlayer();
    ~ALocalFilePlayer() = default;

    void playThread(Playback& playback);
    // Opens the file; one that is still being downloaded is tried again until its first whole
    // frame has arrived, the download has finished, or the playback was stopped or replaced.
    std::unique_ptr<platform::AudioFile> openWhenFirstFrameArrives(Playback& playback, QString* whyNot);
    // Sets fPlaying for a playback that is still current and not stopped; false otherwise.
    bool beginPlaying(Playback& playback);
    void playLoop(Playback& playback);
    void playOut(Playback& playback);
    void doBufferCheck(PlayerState& state);
    // Play thread: opens the file given to playNext, at the end of the current one; null when
    // none was given or it does not open.
    std::unique_ptr<platform::AudioFile> openNextFile(Playback& playback, QByteArray* path);
    // Tells the delegate of the files that followed and have begun to be heard meanwhile.
    void tellNextFilesHeard(Playback& playback);
    // At the end of the current file: the next one's packets follow in the same queue; false
    // when there is none that can.
    static bool continueWithNextFile(PlayerState& state, platform::AudioQueue* queue);
    static void refillStarvedBuffers(PlayerState& state);
    // Why a playback that was neither stopped nor replaced made no sound; empty when it did.
    QString noSoundReason(Playback& playback, bool opened, const QString& openProblem) const;
    void reportCouldNotPlay(Playback& playback, const QString& reason);
    void sendTimeUpdate(Playback& playback);
    void observeFinished(platform::Job& job);
    // With fLock held.
    Playback* playbackUnderWay() const;
    void resumeLocked();
    bool isCurrent(const Playback& playback) const;
    // Queues a notice for the delegate on the main thread.
    void tellDelegate(std::function<void(ALocalFilePlayerDelegate&)> notice);
    void sendUpdateSongPlayTime(qint32 seconds);
    void postIsDone(const QPointer<QObject>& target);
    static void handleOutputBuffer(PlayerState* state, platform::AudioQueue* queue,
                                   platform::AudioQueueBuffer* buffer);

    mutable std::mutex fLock;
    QPointer<QObject> fDelegate;
    std::shared_ptr<Playback> fPlayback; // the newest playback; held by its job too
    std::shared_ptr<platform::Job> theOp; // the newest job, until its end has been observed
    QString fNextPath; // given to playNext, not yet taken by the play job
    std::atomic<bool> fPlaying{false};
    std::atomic<bool> fEndsAtOnce{false};
    std::atomic<qint64> fPlayedUSecs{0}; // written by the play thread, at each time update
    platform::JobQueue fOpQueue{1};
    bool fInterruptedOnPlayback = false; // main thread only
};
