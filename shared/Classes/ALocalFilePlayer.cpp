// The play job reads the file into three buffers, checks every 0.25 s that it stays behind the
// end of a growing file, reports the elapsed time and lets the last audio play out; main-thread
// operations reach its queue only under fLock (see the header).
#include "ALocalFilePlayer.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include "AudioSession.h"
#include "Log.h"
#include "RunLoop.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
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

// Ending at once: a play-loop slice that ends when the next file is due to be heard, so its
// notice follows its first sample at once. Paused, the time to it stands still: a whole slice.
int sliceMsBeforeNextFile(const PlayerState& state)
{
    constexpr int kSliceMs = int(kPlayLoopSlice * 1000);
    if (!state.audioQueue || state.audioQueue->isPaused()) return kSliceMs;
    const qint64 us = state.audioQueue->usecsToNextStream();
    if (us < 0) return kSliceMs;
    return int(std::clamp<qint64>(us / 1000 + 1, 2, kSliceMs));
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
    std::lock_guard lock(fLock);
    fDelegate = delegate;
}

QObject* ALocalFilePlayer::delegate() const
{
    std::lock_guard lock(fLock);
    return fDelegate.data();
}

ALocalFilePlayer::Playback* ALocalFilePlayer::playbackUnderWay() const
{
    return fPlayback && fPlayback->underWay ? fPlayback.get() : nullptr;
}

PlayerState* ALocalFilePlayer::playerState() const
{
    std::lock_guard lock(fLock);
    Playback* playback = playbackUnderWay();
    return playback ? &playback->state : nullptr;
}

bool ALocalFilePlayer::isCurrent(const Playback& playback) const
{
    std::lock_guard lock(fLock);
    return fPlayback.get() == &playback;
}

// The delegate is checked on the main thread, where it lives and dies: looking at it from the
// play thread could race with its destruction.
void ALocalFilePlayer::tellDelegate(std::function<void(ALocalFilePlayerDelegate&)> notice)
{
    QPointer<QObject> target;
    {
        std::lock_guard lock(fLock);
        target = fDelegate;
    }
    if (target.isNull()) return;
    performOnMainThread([target, notice = std::move(notice)] {
        if (auto* d = dynamic_cast<ALocalFilePlayerDelegate*>(target.data())) notice(*d);
    });
}

void ALocalFilePlayer::sendUpdateSongPlayTime(qint32 seconds)
{
    tellDelegate([seconds](ALocalFilePlayerDelegate& d) { d.updateSongPlayTime(seconds); });
}

void ALocalFilePlayer::postIsDone(const QPointer<QObject>& target)
{
    if (target.isNull()) return;
    performOnMainThread([this, target] {
        if (auto* d = dynamic_cast<ALocalFilePlayerDelegate*>(target.data())) d->localFilePlayerIsDone(this);
    });
}

void ALocalFilePlayer::play(const QString& path)
{
    for (int i = 0; i < kStartWaitPasses; ++i) {
        if (!hasPlayJob()) break;
        nsLog("Waiting to play");
        runLoopFor(kStartWaitSlice);
    }
    auto playback = std::make_shared<Playback>(path);
    playback->state.checkingBuffer = true; // until the owner says the file is complete
    auto job = std::make_shared<Job>([this, playback] {
        playThread(*playback);
        return std::any{};
    });
    job->setFinishedObserver([this](Job& j) { observeFinished(j); });
    {
        // From here operations are meant for the new playback; one still winding down (the ten
        // waits ran out) is no longer current, gives way and reports nothing more.
        std::lock_guard lock(fLock);
        fPlayback = playback;
        theOp = job;
        fPlayedUSecs = 0;
        fNextPath.clear();
    }
    fOpQueue.addJob(job);
}

bool ALocalFilePlayer::hasPlayJob() const
{
    std::lock_guard lock(fLock);
    return theOp != nullptr;
}

void ALocalFilePlayer::observeFinished(Job& job)
{
    nsLog("Play Finished observer %i", job.isFinished() ? 1 : 0);
    std::shared_ptr<Job> ended;
    std::lock_guard lock(fLock);
    // A job that a newer one replaced is not the one in theOp: it ends without a word.
    if (!theOp || !theOp->isFinished()) return;
    fPlaying = false;
    postIsDone(fDelegate);
    ended = std::exchange(theOp, nullptr);
}

void ALocalFilePlayer::pause(QObject*)
{
    std::lock_guard lock(fLock);
    if (Playback* playback = playbackUnderWay(); playback && playback->state.audioQueue)
        playback->state.audioQueue->pause();
}

void ALocalFilePlayer::resume(QObject*)
{
    std::lock_guard lock(fLock);
    resumeLocked();
}

void ALocalFilePlayer::resumeLocked()
{
    Playback* playback = playbackUnderWay();
    if (!playback) return;
    AudioSession& session = AudioSession::sharedInstance();
    session.setCategory(kAudioSessionCategory_MediaPlayback);
    session.setActive(true);
    if (playback->state.audioQueue) playback->state.audioQueue->start();
}

void ALocalFilePlayer::stop(QObject*)
{
    std::lock_guard lock(fLock);
    fNextPath.clear();
    if (fPlayback) {
        // Also a playback still opening its file: it will play nothing.
        fPlayback->stopped = true;
        if (fPlayback->underWay && fPlayback->state.audioQueue) fPlayback->state.audioQueue->stop(true);
    }
    fPlaying = false;
}

void ALocalFilePlayer::playNext(const QString& path)
{
    std::lock_guard lock(fLock);
    fNextPath = path;
}

void ALocalFilePlayer::disableBufferChecking()
{
    std::lock_guard lock(fLock);
    if (!fPlayback) return;
    // Also before the job has begun (a short song that arrived at once): it starts without
    // checking, instead of pausing for data that will never come.
    fPlayback->state.checkingBuffer = false;
    if (fPlayback->underWay && fPlayback->state.waitingForData) resumeLocked();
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
    // Looked at before the read: the owner turns checking off only once the whole file is on
    // disk, so a read that began with checking off saw the file's real end.
    const bool stillArriving = state->checkingBuffer;
    quint32 bytes = 0;
    const quint32 packets = state->packetsPerRead == 0 ? 0
        : state->audioFile->readPackets(state->currentPacket, state->packetsPerRead, buffer->data(),
                                        buffer->capacity(), state->packetDescriptions.get(), &bytes);
    if (packets > 0) {
        buffer->audioDataByteSize = bytes;
        queue->enqueueBuffer(buffer, state->packetDescriptions ? packets : 0, state->packetDescriptions.get());
        state->currentPacket += packets;
        state->bytesRead += bytes;
    } else if (stillArriving && state->packetsPerRead != 0) {
        // The current end of a file that is still arriving (the download fell behind further than
        // the buffer check foresaw, as when this thread ran late and the output caught up in one
        // go): the song goes on once more has come. The queue waits as the buffer check makes it
        // wait, and is let go by the same rule.
        state->starvedBuffers.push_back(buffer);
        if (!state->waitingForData) {
            queue->pause();
            state->waitingForData = true;
        }
    } else if (continueWithNextFile(*state, queue)) {
        // The next file's first packets go into this buffer, right behind the last of this one.
        handleOutputBuffer(state, queue, buffer);
    } else {
        queue->stop(false);
        state->running = false;
    }
}

bool ALocalFilePlayer::continueWithNextFile(PlayerState& state, AudioQueue* queue)
{
    QByteArray nextPath;
    std::unique_ptr<AudioFile> next = state.openNextFile ? state.openNextFile(&nextPath) : nullptr;
    if (!next) return false;
    // The buffers keep their size: the next file's largest packet has to fit one of them.
    const quint32 maxPacketSize = next->packetSizeUpperBound();
    const quint32 packetsPerRead = maxPacketSize ? state.bufferByteSize / maxPacketSize : 0;
    if (packetsPerRead == 0 || !queue->continueWithNextStream(next->dataFormat(), next->streamHeader())) {
        nsLog("Cannot go on with %@ in the same stream", QString::fromUtf8(nextPath));
        return false;
    }
    state.audioFile = std::move(next); // the file before is closed here: all of it has been read
    state.dataFormat = state.audioFile->dataFormat();
    state.packetsPerRead = packetsPerRead;
    if (state.dataFormat.mBytesPerPacket == 0 || state.dataFormat.mFramesPerPacket == 0)
        state.packetDescriptions = std::make_unique<AudioStreamPacketDescription[]>(packetsPerRead);
    else
        state.packetDescriptions.reset();
    state.currentPacket = 0;
    state.bytesRead = 0;
    state.path = nextPath;
    // A next file is complete on disk: its end is its real end.
    state.checkingBuffer = false;
    return true;
}

std::unique_ptr<AudioFile> ALocalFilePlayer::openNextFile(Playback& playback, QByteArray* openedPath)
{
    QString path;
    {
        std::lock_guard lock(fLock);
        if (fPlayback.get() != &playback || playback.stopped) return nullptr;
        path = std::exchange(fNextPath, {});
    }
    if (path.isEmpty()) return nullptr;
    QString problem;
    std::unique_ptr<AudioFile> file = AudioFile::open(path, &problem);
    // One that does not open is left to the owner, who plays it the usual way once this
    // playback is done.
    if (!file) nsLog("Cannot go on with %@: %@", path, problem);
    else *openedPath = path.toUtf8();
    return file;
}

void ALocalFilePlayer::tellNextFilesHeard(Playback& playback)
{
    PlayerState& state = playback.state;
    if (!state.audioQueue) return;
    const int heard = state.audioQueue->continuedStreamsHeard();
    while (state.nextFilesTold < heard) {
        const int ended = state.nextFilesTold++;
        if (playback.stopped || !isCurrent(playback)) continue;
        // The song before has been heard to its last sample: its whole length is the last time
        // told of it, as at the end of a playback, and the time starts again from zero.
        if (state.dataFormat.mSampleRate > 0) {
            const auto whole = qint32(double(state.audioQueue->streamFrames(ended)) / state.dataFormat.mSampleRate);
            if (state.lastSentTime != whole) sendUpdateSongPlayTime(whole);
        }
        sendUpdateSongPlayTime(-1);
        state.lastTime = 0;
        state.lastSentTime.reset();
        fPlayedUSecs = 0;
        tellDelegate([this](ALocalFilePlayerDelegate& d) { d.localFilePlayerBeganNext(this); });
    }
}

void ALocalFilePlayer::refillStarvedBuffers(PlayerState& state)
{
    std::vector<AudioQueueBuffer*> starved;
    starved.swap(state.starvedBuffers);
    for (AudioQueueBuffer* buffer : starved) handleOutputBuffer(&state, state.audioQueue.get(), buffer);
}

std::unique_ptr<AudioFile> ALocalFilePlayer::openWhenFirstFrameArrives(Playback& playback, QString* whyNot)
{
    std::unique_ptr<AudioFile> file = AudioFile::open(playback.path, whyNot);
    int slice = 0;
    for (; !file && slice < kFirstFrameWaitSlices; ++slice) {
        // Only a file that is still arriving can still become playable.
        if (!playback.state.checkingBuffer || !QFileInfo::exists(playback.path) || !isCurrent(playback)
            || playback.stopped)
            break;
        runLoopFor(kPlayLoopSlice);
        file = AudioFile::open(playback.path, whyNot);
    }
    if (!file && slice == kFirstFrameWaitSlices)
        *whyNot = QStringLiteral("%1 after %2 seconds").arg(*whyNot).arg(int(kFirstFrameWaitSlices * kPlayLoopSlice));
    return file;
}

bool ALocalFilePlayer::beginPlaying(Playback& playback)
{
    // Under the lock stop() takes: a stop comes either before (nothing plays) or after (it ends
    // the play loop), never in between.
    std::lock_guard lock(fLock);
    if (playback.stopped || fPlayback.get() != &playback) return false;
    fPlaying = true;
    return true;
}

void ALocalFilePlayer::playThread(Playback& playback)
{
    PlayerState& state = playback.state;
    AudioSession& session = AudioSession::sharedInstance();
    session.setCategory(kAudioSessionCategory_MediaPlayback);
    // Fields first, then publish: an operation that finds the playback must find it ready.
    state.waitingForData = false;
    state.bytesRead = 0;
    {
        std::lock_guard lock(fLock);
        if (fPlayback.get() == &playback) playback.underWay = true;
    }
    state.path = playback.path.toUtf8();
    QString problem; // why the file does not open, or why it has no queue
    std::unique_ptr<AudioFile> file = openWhenFirstFrameArrives(playback, &problem);
    const bool opened = file != nullptr;
    if (opened) {
        state.audioFile = std::move(file);
        session.setActive(true);
        state.dataFormat = state.audioFile->dataFormat();
        auto queue = AudioQueue::newOutput(state.dataFormat, [&state](AudioQueue* q, AudioQueueBuffer* b) {
            handleOutputBuffer(&state, q, b);
        }, &problem);
        if (queue) queue->setStreamHeader(state.audioFile->streamHeader());
        {
            std::lock_guard lock(fLock);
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
        // Looked for when the end of the file is read, which may come before the first slice
        // ends (the output takes what the server has room for at once).
        state.openNextFile = [this, &playback](QByteArray* path) { return openNextFile(playback, path); };

        // A stop that came while the file was being opened is honoured here: nothing plays.
        if (state.audioQueue && beginPlaying(playback)) {
            for (auto& buffer : state.buffers) {
                buffer = state.audioQueue->allocateBuffer(state.bufferByteSize);
                handleOutputBuffer(&state, state.audioQueue.get(), buffer);
            }
            state.audioQueue->setVolume(1.0f);
            state.audioQueue->start();
            playLoop(playback);
            if (!playback.stopped && isCurrent(playback)) playOut(playback);
        }
    }
    const QString noSound = noSoundReason(playback, opened, problem);
    {
        std::lock_guard lock(fLock);
        playback.underWay = false;
    }
    if (!noSound.isEmpty()) reportCouldNotPlay(playback, noSound);
    // No operation can reach the queue any more: dispose of it at once.
    if (opened) {
        state.audioQueue.reset();
        state.packetDescriptions.reset();
        if (isCurrent(playback)) session.setActive(false);
        state.audioFile.reset();
    }
}

void ALocalFilePlayer::playLoop(Playback& playback)
{
    PlayerState& state = playback.state;
    do {
        // Even when ending at once the slices stay: the file's end is read well before its audio
        // has played (the queue holds three buffers), so only the play-out decides the notice.
        // Ending at once, a slice ends early for a stop (its queued call wakes this thread) and
        // for the first sample of a file that followed.
        if (fEndsAtOnce)
            runLoopUntilWoken([&] { return playback.stopped.load(); }, sliceMsBeforeNextFile(state));
        else
            runLoopFor(kPlayLoopSlice);
        if (playback.stopped) state.running = false;
        if (!isCurrent(playback)) {
            // A newer playback waits for this job: it gives way at once and reports nothing more.
            state.audioQueue->stop(true);
            state.running = false;
            return;
        }
        if (!state.starvedBuffers.empty()) refillStarvedBuffers(state);
        if (state.checkingBuffer) doBufferCheck(state);
        tellNextFilesHeard(playback);
        sendTimeUpdate(playback);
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

void ALocalFilePlayer::sendTimeUpdate(Playback& playback)
{
    PlayerState& state = playback.state;
    double sampleTime = 0;
    const bool timed = state.audioQueue && state.audioQueue->currentTime(&sampleTime) && state.dataFormat.mSampleRate > 0;
    if (timed) state.lastTime = qint32(sampleTime / state.dataFormat.mSampleRate);
    if (!isCurrent(playback)) return;
    if (timed) fPlayedUSecs = std::llround(sampleTime / state.dataFormat.mSampleRate * 1e6);
    // Before anything has decoded there is nothing to hear: a file whose frames do not decode
    // must not look as if it had started.
    if (!state.audioQueue || state.audioQueue->decodedFrames() == 0) return;
    // While the queue is paused (by the user or for data) the time holds still: telling it again
    // each slice would only wake the main thread to show the same text.
    const bool paused = state.audioQueue && state.audioQueue->isPaused();
    if (paused && state.lastSentTime == state.lastTime) return;
    state.lastSentTime = state.lastTime;
    sendUpdateSongPlayTime(state.lastTime);
}

void ALocalFilePlayer::playOut(Playback& playback)
{
    PlayerState& state = playback.state;
    // Nothing decoded is nothing to play out, and no end of a song to tell.
    if (state.audioQueue->decodedFrames() == 0) return;
    // The bound is on the play-out of what was queued: a pause does not count (the song's last
    // second waits for the listener), and a file that followed and began meanwhile has a play-out
    // of its own.
    constexpr qint64 kPlayOutMs = qint64(kPlayOutPasses * kPlayOutSlice * 1000);
    qint64 leftMs = kPlayOutMs;
    while (leftMs > 0) {
        QElapsedTimer waited;
        waited.start();
        // Ending at once wakes with the queue's own check of the play-out (its timer runs on this
        // thread) and for the first sample of a file that followed.
        if (fEndsAtOnce)
            runLoopUntilWoken([&] {
                return !state.audioQueue->isRunning() || state.audioQueue->continuedStreamsHeard() > state.nextFilesTold;
            }, std::min(int(kPlayOutSlice * 1000), sliceMsBeforeNextFile(state)));
        else
            runLoopFor(kPlayOutSlice);
        if (!isCurrent(playback)) {
            state.audioQueue->stop(true);
            return;
        }
        const int toldBefore = state.nextFilesTold;
        tellNextFilesHeard(playback);
        sendTimeUpdate(playback);
        if (!state.audioQueue->isRunning()) break;
        if (state.nextFilesTold != toldBefore)
            leftMs = kPlayOutMs;
        else if (!state.audioQueue->isPaused())
            leftMs -= waited.elapsed();
    }
    tellNextFilesHeard(playback);
    sendUpdateSongPlayTime(-1);
}

QString ALocalFilePlayer::noSoundReason(Playback& playback, bool opened, const QString& openProblem) const
{
    if (playback.stopped || !isCurrent(playback)) return {};
    if (!opened || !playback.state.audioQueue) return openProblem;
    // Of a file that followed another, its own frames count.
    if (playback.state.audioQueue->streamDecodedFrames() > 0) return {};
    return playback.state.audioQueue->decoderProblem();
}

void ALocalFilePlayer::reportCouldNotPlay(Playback& playback, const QString& reason)
{
    nsLog("Could not play %@: %@", QString::fromUtf8(playback.state.path), reason);
    tellDelegate([this, reason](ALocalFilePlayerDelegate& d) { d.localFilePlayerCouldNotPlay(this, reason); });
}
