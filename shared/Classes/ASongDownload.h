// One song's MP3 fetched over HTTP into a new file of the temporary directory, on a download
// thread of its own, with notices to a delegate on the main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class QThread;
namespace platform {
class HttpConnection;
}

class ASongDownload;

// Receiver of a download's notices, always called on the main thread. A delegate is a QObject
// that also derives from this; a notice it does not override is dropped, and one still queued
// when the delegate is destroyed never reaches it.
class ASongDownloadDelegate {
public:
    virtual ~ASongDownloadDelegate() = default;
    virtual void songDownloadHasFilePath(const QString& path) {}
    virtual void songDownloadIsReadyToPlay(ASongDownload* download) {}
    virtual void songDownloadDidFinish(ASongDownload* download) {}
    // The temporary file's path, or null when the download failed before a file was made.
    virtual void songDownloadError(const QString& pathOrNull) {}
};

// One song only; not restarted. Made by create() and owned through the std::shared_ptr it
// returns.
//
// Threads and ownership:
// - The owner's thread (the main thread) calls every public operation and gets every notice, as
//   a call queued on it that the download thread does not wait for.
// - The download thread is the downloader's own: start() makes it, and it runs threadMain(): the
//   HTTP connection (created, called back and destroyed on that thread) writes each chunk to the
//   file, while the thread's event loop runs in 1.0-second slices until fDone. fDone is set by
//   stop(), by the end of the transfer or by a failure that ends it; a failure the service may
//   still mend (a broken transfer) leaves the thread waiting for stop().
// - While its body runs, the thread holds the downloader, so an owner that lets go early does not
//   pull it out from under the thread; the thread's last hold is let go on the main thread, and
//   the destructor, always there, waits for what is left of the thread. threadHasEnded() tells
//   when the body has returned.
// - How a stop reaches the thread: stop() takes fFileLock, which every connection callback holds
//   while it acts, so a chunk under way is written whole first; it sets fStopped (no callback
//   acts and no queued notice is delivered from then on), closes the file, sets fDone and has the
//   connection cancelled on the download thread. The thread leaves its loop at the end of the
//   slice under way, within a second.
// - fLock guards the delegate, the byte count and the path, which the main thread reads.
//
// The temporary file stays marked as this process's own while the downloader lives, so the
// start-up sweep of another instance (platform::removeAbandonedSongFiles) leaves it alone.
class ASongDownload : public std::enable_shared_from_this<ASongDownload> {
public:
    // Playing may begin once more than this much of the song is on disk (56 KiB); a completed
    // file that never got past it is taken for an error answer.
    static constexpr std::uint32_t kReadyThreshold = 57344;

    // The size cap. A second of MP3 takes at most this much: 320 kbit/s, the highest bitrate.
    static constexpr std::uint64_t kMaximumMp3BytesPerSecond = 320000 / 8;
    // Twice the audio a known duration can hold at that bitrate, so a duration the service
    // rounds down or misstates by half still fits ...
    static constexpr std::uint64_t kDurationMargin = 2;
    // ... plus room for tags: embedded cover pictures of several MiB are common.
    static constexpr std::uint64_t kTagAllowance = 16 * 1024 * 1024;
    // With no duration, or when the duration would allow more: over an hour and a half at
    // 320 kbit/s and nearly five hours at 128 kbit/s, where a chart song takes a few MB. It
    // bounds what one answer can put on the disk (often memory: /tmp may be a tmpfs).
    static constexpr std::uint64_t kMaximumSongSize = 256 * 1024 * 1024;

    // The slowest delivery we wait for: 16 kbit/s on average, half the lowest MPEG-1 Layer III
    // bitrate and an eighth of the usual 128 kbit/s, so a song that arrives at half its own
    // bitrate or better never trips it ...
    static constexpr std::uint64_t kMinimumBytesPerSecond = 2000;
    // ... judged over the latest 30 seconds of the answer. A 128 kbit/s song at three quarters
    // of its rate may stall for 25 s of that and still pass; the player rides out stalls of a
    // few seconds by pausing and resuming. A trickle that keeps the idle limit at bay (a byte
    // now and then), or an answer stalled for good, fails half a minute in.
    static constexpr double kRateWindow = 30.0;

    // The size cap for a song of `seconds` (0 or less: unknown).
    static std::uint64_t maximumSizeForDuration(qint32 seconds);

    // Judges delivery from the byte count sampled now and then: too slow once, over the latest
    // window (or a little more, by the sampling), fewer bytes arrived than the rate asks.
    class DeliveryRateWatch {
    public:
        DeliveryRateWatch(double windowSeconds, std::uint64_t bytesPerSecond);
        // `seconds` from any fixed point, never decreasing; the first sample starts the watch.
        bool tooSlow(double seconds, std::uint64_t bytesReceived);

    private:
        struct Sample {
            double at;
            std::uint64_t bytes;
        };
        double window_;
        std::uint64_t bytesPerSecond_;
        std::deque<Sample> samples_; // about one per sampling step of the window
    };

    static std::shared_ptr<ASongDownload> create(const QString& urlText);
    static std::shared_ptr<ASongDownload> create(const QUrl& url);
    ~ASongDownload();
    ASongDownload(const ASongDownload&) = delete;
    ASongDownload& operator=(const ASongDownload&) = delete;

    // The delegate must be a QObject (see ASongDownloadDelegate); anything else is treated as none.
    void setDelegate(ASongDownloadDelegate* delegate);
    ASongDownloadDelegate* delegate() const;

    // The song's length in seconds from its record, to size the cap; 0 (the default) is
    // unknown. Call before start().
    void setExpectedDuration(qint32 seconds);
    // Shortens the rate window for tests (before start()); the rate itself stays.
    void setRateWindowForTesting(double seconds);
    // The idle limit of every download started from now on, for tests that run whole sessions:
    // nothing arriving for this long (before the answer, behind a redirect or mid-body) fails
    // the download. 0 or less restores the default, platform::kDefaultRequestTimeout.
    static void setIdleTimeoutForTesting(double seconds);

    // The song is fetched while another of this process's songs is still in use: a file of ours
    // with the same name is left alone and this one gets a name of its own. Call before start().
    void setKeepsOwnFiles(bool keep) { fKeepsOwnFiles = keep; }
    // Starts the download thread and returns at once.
    void start();
    // Cancels the transfer, closes the file (a chunk being written is finished first) and lets
    // the download thread end within a slice. Sends no notice, also none already queued; keeps
    // the file. Harmless when the download has ended.
    void stop();

    // True once the download thread has left its loop for good (or when it never started).
    bool threadHasEnded() const;

    std::uint64_t bytesReceived() const;
    QString filePath() const; // null until the server's answer has begun

private:
    class ConnectionDelegate;

    explicit ASongDownload(QString urlText);

    void threadMain();
    static QString tempFileName();

    void connectionDidReceiveResponse();
    void connectionDidReceiveData(const QByteArray& chunk);
    void connectionDidFinishLoading();
    void connectionDidFailWithError(const QString& localizedDescription);

    double secondsSinceStart() const;
    // Sampled after each slice of the download thread's loop, once the answer has begun.
    void checkDeliveryRate();
    void reportFailure(const QString& localizedDescription);
    bool writeChunk(const QByteArray& chunk);
    void closeFile();
    template <class Call> void notify(Call call);

    // Guards the delegate, the byte count and the path: read from the main thread, written by
    // the download thread.
    mutable std::mutex fLock;
    QPointer<QObject> fDelegate;
    std::unique_ptr<QThread> fThread; // created by start(), waited for by the destructor
    bool fStarted = false; // main thread only; a download is never started twice
    bool fReady = false; // download thread only
    bool fFailed = false; // download thread only: the error notice went out; nothing more follows
    qint32 fExpectedDuration = 0; // set before start()
    double fRateWindow = kRateWindow; // set before start()
    bool fKeepsOwnFiles = false; // set before start()
    // Download thread only: created when the answer begins.
    std::unique_ptr<DeliveryRateWatch> fRateWatch;
    std::chrono::steady_clock::time_point fStartedAt; // download thread only
    std::atomic<bool> fDone{false};
    std::atomic<bool> fThreadEnded{false}; // the thread's body has returned
    // Download thread only: created, cancelled and destroyed there.
    std::unique_ptr<platform::HttpConnection> fConnection;
    std::unique_ptr<ConnectionDelegate> fConnectionDelegate;
    QString fUrl;
    std::uint64_t fBytesReceived = 0;
    // Every connection callback and stop() hold fFileLock, so a chunk is written whole before
    // the file closes, and no callback acts once fStopped is set. Notices still queued when it is
    // set are not delivered either.
    std::mutex fFileLock;
    int fFileOutput = -1;
    int fFileMark = -1; // keeps the file ours (see above) until the downloader is destroyed
    std::atomic<bool> fStopped{false};
    QObject* fThreadContext = nullptr; // lives on the download thread; stop() reaches it through it
    QString fFilePath;
};
