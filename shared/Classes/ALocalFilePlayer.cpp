// The play job reads the file into three buffers, checks every 0.25 s that it stays behind the
// end of a growing file, reports the elapsed time and lets the last audio play out; main-thread
// operations reach its queue only under fStateMutex.
#include "ALocalFilePlayer.h"

#include <QFileInfo>

#include "AudioSession.h"
#include "Log.h"
#include "RunLoop.h"

#include <QCoreApplication>
#include <sys/stat.h>

using namespace platform;

namespace {

constexpr quint32 kLargestBuffer = 327680;
constexpr quint32 kSmallestBuffer = 16384;
constexpr double kBufferSeconds = 0.5;
constexpr double kPauseRatio = 0.9;
constexpr double kResumeRatio = 0.65;
constexpr double kPlayLoopSlice = 0.25;
constexpr double kPlayOutSlice = 0.5;
constexpr int kPlayOutPasses = 10;
constexpr double kStartWaitSlice = 1.0;
constexpr int kStartWaitPasses = 10;
// How long a file still being downloaded may take to bring its first whole frame. Playing starts
// at 56 KiB, but tags in front of the music (embedded cover art) are often larger; a download
// that stalls meanwhile fails by its own minimum rate well within this.
constexpr int kFirstFrameWaitSlices = 240; // of kPlayLoopSlice: one minute

float fileSizeAt(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return 0.0f;
    return float(st.st_size);
}

} // namespace

BufferSizing computeBufferSize(double sampleRate, quint32 framesPerPacket, quint32 maxPacketSize)
{
    quint32 size = 0;
    if (framesPerPacket != 0) {
        const double packetsForTime = sampleRate / framesPerPacket * kBufferSeconds;
        const double bytes = packetsForTime * maxPacketSize;
        size = bytes >= 4294967295.0 ? 0xFFFFFFFFu : bytes > 0 ? quint32(bytes) : 0;
    } else {
        size = std::max(kLargestBuffer, maxPacketSize);
    }
    // Above the bound only when a single packet needs it.
    if (size > kLargestBuffer && maxPacketSize < size)
        size = kLargestBuffer;
    else if (size < kSmallestBuffer)
        size = kSmallestBuffer;
    return {size, maxPacketSize ? size / maxPacketSize : 0};
}

BufferCheck checkBuffer(bool waitingForData, quint32 bytesRead, float fileSize)
{
    // Single-precision quotient, compared in double: 90,000 of 100,000 bytes is 0.8999999761...
    const double quotient = double(float(bytesRead) / fileSize);
    if (!waitingForData) return quotient > kPauseRatio ? BufferCheck::Pause : BufferCheck::None;
    return quotient < kResumeRatio ? BufferCheck::Resume : BufferCheck::None;
}

ALocalFilePlayer* ALocalFilePlayer::sharedInstance()
{
    static ALocalFilePlayer* instance = new ALocalFilePlayer; // never freed: lives with the process
    return instance;
}

ALocalFilePlayer::ALocalFilePlayer()
{
    AudioSession::sharedInstance().initialize(&ALocalFilePlayer::interruptionListenerCallback, this);
}

void ALocalFilePlayer::setDelegate(QObject* delegate)
{
    std::lock_guard lock(fDelegateMutex);
    fDelegate = delegate;
}

QObject* ALocalFilePlayer::delegate() const
{
    std::lock_guard lock(fDelegateMutex);
    return fDelegate.data();
}

PlayerState* ALocalFilePlayer::playerState() const
{
    std::lock_guard lock(fStateMutex);
    return fPlayerState;
}

void ALocalFilePlayer::setPlayerState(PlayerState* state)
{
    std::lock_guard lock(fStateMutex);
    fPlayerState = state;
}

// The delegate is checked on the main thread, where it lives and dies: looking at it from the
// play thread could race with its destruction.
void ALocalFilePlayer::sendUpdateSongPlayTime(qint32 seconds)
{
    QPointer<QObject> target;
    {
        std::lock_guard lock(fDelegateMutex);
        target = fDelegate;
    }
    if (target.isNull()) return;
    performOnMainThread([target, seconds] {
        if (auto* d = dynamic_cast<ALocalFilePlayerDelegate*>(target.data())) d->updateSongPlayTime(seconds);
    });
}

void ALocalFilePlayer::sendIsDone()
{
    QPointer<QObject> target;
    {
        std::lock_guard lock(fDelegateMutex);
        target = fDelegate;
    }
    if (target.isNull()) return;
    performOnMainThread([this, target] {
        if (auto* d = dynamic_cast<ALocalFilePlayerDelegate*>(target.data())) d->localFilePlayerIsDone(this);
    });
}

void ALocalFilePlayer::play(const QString& path)
{
    for (int i = 0; i < kStartWaitPasses; ++i) {
        {
            std::lock_guard lock(fOpMutex);
            if (!theOp) break;
        }
        nsLog("Waiting to play");
        runLoopFor(kStartWaitSlice);
    }
    // From here an older job still running is superseded: it stops itself and reports nothing.
    const quint64 generation = ++fGeneration;
    {
        // Operations from now on are meant for the new playback, not for the one giving way.
        std::lock_guard lock(fStateMutex);
        fPlayerState = nullptr;
    }
    auto job = std::make_shared<Job>([this, path, generation] {
        playThread(path, generation);
        return std::any{};
    });
    job->setFinishedObserver([this](Job& j) { observeFinished(j); });
    {
        std::lock_guard lock(fOpMutex);
        theOp = job;
    }
    fOpQueue.addJob(job);
}

bool ALocalFilePlayer::hasPlayJob() const
{
    std::lock_guard lock(fOpMutex);
    return theOp != nullptr;
}

void ALocalFilePlayer::observeFinished(Job& job)
{
    nsLog("Play Finished observer %i", job.isFinished() ? 1 : 0);
    std::shared_ptr<Job> ended;
    {
        std::lock_guard lock(fOpMutex);
        if (theOp && theOp->isFinished()) ended = std::exchange(theOp, nullptr);
    }
    if (!ended) return;
    fPlaying = false;
    sendIsDone();
}

void ALocalFilePlayer::pause(QObject*)
{
    std::lock_guard lock(fStateMutex);
    if (fPlayerState && fPlayerState->audioQueue) fPlayerState->audioQueue->pause();
}

void ALocalFilePlayer::resume(QObject*)
{
    std::lock_guard lock(fStateMutex);
    resumeLocked();
}

void ALocalFilePlayer::resumeLocked()
{
    if (!fPlayerState) return;
    AudioSession& session = AudioSession::sharedInstance();
    session.setCategory(kAudioSessionCategory_MediaPlayback);
    session.setActive(true);
    if (fPlayerState->audioQueue) fPlayerState->audioQueue->start();
}

void ALocalFilePlayer::stop(QObject*)
{
    {
        std::lock_guard lock(fStateMutex);
        if (fPlayerState && fPlayerState->audioQueue) fPlayerState->audioQueue->stop(true);
    }
    // Meant for the newest job even if it has not set fPlaying yet (it is still opening).
    fStoppedGeneration = fGeneration.load();
    fPlaying = false;
}

void ALocalFilePlayer::disableBufferChecking()
{
    std::lock_guard lock(fStateMutex);
    if (!fPlayerState) {
        // The file is complete before the newest job has published its state (a short song that
        // arrived at once): the job starts without checking, instead of pausing for data that
        // will never come.
        std::lock_guard opLock(fOpMutex);
        if (theOp) fUncheckedGeneration = fGeneration.load();
        return;
    }
    fPlayerState->checkingBuffer = false;
    if (fPlayerState->waitingForData) resumeLocked();
}

void ALocalFilePlayer::interruptionListenerCallback(void* clientData, quint32 interruptionState)
{
    auto* player = static_cast<ALocalFilePlayer*>(clientData);
    if (interruptionState == kAudioSessionBeginInterruption) {
        nsLog("Interrupted. Stopping playback or recording.");
        player->pause();
        player->setInterruptedOnPlayback(true);
    } else if (interruptionState == kAudioSessionEndInterruption) {
        if (player->interruptedOnPlayback()) {
            player->resume();
            player->setInterruptedOnPlayback(false);
        }
    }
}

void ALocalFilePlayer::handleOutputBuffer(PlayerState* state, AudioQueue* queue, AudioQueueBuffer* buffer)
{
    if (!state->running) return;
    quint32 bytes = 0;
    const quint32 packets = state->packetsPerRead == 0 ? 0
        : state->audioFile->readPackets(state->currentPacket, state->packetsPerRead, buffer->data(),
                                        buffer->capacity(), state->packetDescriptions.get(), &bytes);
    if (packets > 0) {
        buffer->audioDataByteSize = bytes;
        queue->enqueueBuffer(buffer, state->packetDescriptions ? packets : 0, state->packetDescriptions.get());
        state->currentPacket += packets;
        state->bytesRead += bytes;
    } else {
        // The current end of a growing file looks the same as the real end: the song ends here.
        queue->stop(false);
        state->running = false;
    }
}

std::unique_ptr<AudioFile> ALocalFilePlayer::openWhenFirstFrameArrives(const QString& path, PlayerState& state,
                                                                       quint64 generation)
{
    std::unique_ptr<AudioFile> file = AudioFile::open(path);
    for (int slice = 0; !file && slice < kFirstFrameWaitSlices; ++slice) {
        // Only a file that is still arriving can still become playable.
        if (!state.checkingBuffer || !QFileInfo::exists(path) || !isCurrent(generation)
            || fStoppedGeneration.load() == generation)
            break;
        runLoopFor(kPlayLoopSlice);
        file = AudioFile::open(path);
    }
    return file;
}

void ALocalFilePlayer::playThread(const QString& path, quint64 generation)
{
    PlayerState state;
    AudioSession& session = AudioSession::sharedInstance();
    session.setCategory(kAudioSessionCategory_MediaPlayback);
    // Fields first, then publish: an operation that finds the state must find it ready.
    state.waitingForData = false;
    state.bytesRead = 0;
    {
        // Under the lock that disableBufferChecking takes, so its word is seen either here or later.
        std::lock_guard lock(fStateMutex);
        state.checkingBuffer = fUncheckedGeneration.load() != generation;
        if (isCurrent(generation)) fPlayerState = &state;
    }
    state.path = path.toUtf8();
    std::unique_ptr<AudioFile> file = openWhenFirstFrameArrives(path, state, generation);
    const bool opened = file != nullptr;
    if (opened) {
        state.audioFile = std::move(file);
        session.setActive(true);
        state.dataFormat = state.audioFile->dataFormat();
        auto queue = AudioQueue::newOutput(state.dataFormat, [&state](AudioQueue* q, AudioQueueBuffer* b) {
            handleOutputBuffer(&state, q, b);
        });
        {
            std::lock_guard lock(fStateMutex);
            state.audioQueue = std::move(queue);
        }
        const quint32 maxPacketSize = state.audioFile->packetSizeUpperBound();
        const BufferSizing sizing = computeBufferSize(state.dataFormat.mSampleRate,
                                                      state.dataFormat.mFramesPerPacket, maxPacketSize);
        state.bufferByteSize = sizing.bufferByteSize;
        state.packetsPerRead = sizing.packetsPerRead;
        if (state.dataFormat.mBytesPerPacket == 0 || state.dataFormat.mFramesPerPacket == 0)
            state.packetDescriptions = std::make_unique<AudioStreamPacketDescription[]>(state.packetsPerRead);
        quint32 cookieSize = 0;
        if (state.audioFile->magicCookieSize(&cookieSize) && cookieSize != 0 && state.audioQueue)
            state.audioQueue->setMagicCookie(QByteArray(qsizetype(cookieSize), '\0'));
        state.currentPacket = 0;
        state.running = true;

        // A stop that came while the file was being opened is honoured here: nothing plays.
        const bool stoppedEarly = fStoppedGeneration.load() == generation;
        if (!stoppedEarly && isCurrent(generation) && state.audioQueue) {
            fPlaying = true;
            for (auto& buffer : state.buffers) {
                buffer = state.audioQueue->allocateBuffer(state.bufferByteSize);
                handleOutputBuffer(&state, state.audioQueue.get(), buffer);
            }
            state.audioQueue->setVolume(1.0f);
            state.audioQueue->start();
            playLoop(state, generation);
            if (fPlaying && isCurrent(generation) && fStoppedGeneration.load() != generation)
                playOut(state, generation);
        }
    }
    {
        std::lock_guard lock(fStateMutex);
        if (fPlayerState == &state) fPlayerState = nullptr;
    }
    // No operation can reach the queue any more: dispose of it at once.
    if (opened) {
        state.audioQueue.reset();
        state.packetDescriptions.reset();
        if (isCurrent(generation)) session.setActive(false);
        state.audioFile.reset();
    }
}

void ALocalFilePlayer::playLoop(PlayerState& state, quint64 generation)
{
    do {
        runLoopFor(kPlayLoopSlice);
        if (!fPlaying || fStoppedGeneration.load() == generation) state.running = false;
        if (!isCurrent(generation)) {
            // A newer job has started: this one gives way at once and reports nothing more.
            state.audioQueue->stop(true);
            state.running = false;
            return;
        }
        if (state.checkingBuffer) doBufferCheck(state);
        sendTimeUpdate(state, generation);
    } while (state.running);
}

void ALocalFilePlayer::doBufferCheck(PlayerState& state)
{
    switch (checkBuffer(state.waitingForData, state.bytesRead, fileSizeAt(state.path))) {
    case BufferCheck::Pause:
        state.audioQueue->pause();
        state.waitingForData = true;
        break;
    case BufferCheck::Resume:
        state.waitingForData = false;
        state.audioQueue->start();
        break;
    case BufferCheck::None:
        break;
    }
}

void ALocalFilePlayer::sendTimeUpdate(PlayerState& state, quint64 generation)
{
    double sampleTime = 0;
    if (state.audioQueue && state.audioQueue->currentTime(&sampleTime) && state.dataFormat.mSampleRate > 0)
        state.lastTime = qint32(sampleTime / state.dataFormat.mSampleRate);
    if (!isCurrent(generation)) return;
    // While the queue is paused (by the user or for data) the time holds still: telling it again
    // each slice would only wake the main thread to show the same text.
    const bool paused = state.audioQueue && state.audioQueue->isPaused();
    if (paused && state.lastSentTime == state.lastTime) return;
    state.lastSentTime = state.lastTime;
    sendUpdateSongPlayTime(state.lastTime);
}

void ALocalFilePlayer::playOut(PlayerState& state, quint64 generation)
{
    quint32 stillRunning = 999; // no answer yet counts as running
    for (int pass = 0; pass < kPlayOutPasses; ++pass) {
        runLoopFor(kPlayOutSlice);
        if (!isCurrent(generation)) {
            state.audioQueue->stop(true);
            return;
        }
        sendTimeUpdate(state, generation);
        stillRunning = state.audioQueue->isRunning() ? 1 : 0;
        if (stillRunning == 0) break;
    }
    sendUpdateSongPlayTime(-1);
}
