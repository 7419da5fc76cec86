// One song's MP3 fetched over HTTP into a new file of the temporary directory, on a download
// thread of its own, with notices to a delegate on the main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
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

// Owned through std::shared_ptr (start() needs it): the download thread holds the downloader
// while it runs, so an owner that lets go early does not pull it out from under the thread.
// One song only; not restarted. All operations are called on the main thread.
class ASongDownload : public std::enable_shared_from_this<ASongDownload> {
public:
    // Playing may begin once more than this much of the song is on disk (56 KiB); a completed
    // file that never got past it is taken for an error answer.
    static constexpr std::uint32_t kReadyThreshold = 57344;

    explicit ASongDownload(const QString& urlText);
    explicit ASongDownload(const QUrl& url);
    ~ASongDownload();
    ASongDownload(const ASongDownload&) = delete;
    ASongDownload& operator=(const ASongDownload&) = delete;

    // The delegate must be a QObject (see ASongDownloadDelegate); anything else is treated as none.
    void setDelegate(ASongDownloadDelegate* delegate);
    ASongDownloadDelegate* delegate() const;

    // Starts the download thread and returns at once.
    void start();
    // Cancels the transfer, closes the file (a chunk being written is finished first) and lets
    // the download thread end within a slice. Sends no notice, also none already queued; keeps
    // the file. Harmless when the download has ended.
    void stop();

    std::uint32_t bytesReceived() const;
    QString filePath() const; // null until the server's answer has begun

private:
    class ConnectionDelegate;

    void threadMain();
    static QString tempFileName();
    void timerFired();

    void connectionDidReceiveResponse();
    void connectionDidReceiveData(const QByteArray& chunk);
    void connectionDidFinishLoading();
    void connectionDidFailWithError(const QString& localizedDescription);

    bool writeChunk(const QByteArray& chunk);
    void closeFile();
    template <class Call> void notify(Call call);

    // Guards the delegate, the byte count and the path: read from the main thread, written by
    // the download thread.
    mutable std::mutex fLock;
    QPointer<QObject> fDelegate;
    QPointer<QThread> fThread;
    bool fStarted = false; // main thread only; a download is never started twice
    bool fReady = false; // download thread only
    std::atomic<bool> fDone{false};
    // Download thread only: created, cancelled and destroyed there.
    std::unique_ptr<platform::HttpConnection> fConnection;
    std::unique_ptr<ConnectionDelegate> fConnectionDelegate;
    QString fUrl;
    std::uint32_t fBytesReceived = 0;
    // Every connection callback and stop() hold fFileLock, so a chunk is written whole before
    // the file closes, and no callback acts once fStopped is set. Notices still queued when it is
    // set are not delivered either.
    std::mutex fFileLock;
    int fFileOutput = -1;
    std::atomic<bool> fStopped{false};
    QObject* fThreadContext = nullptr; // lives on the download thread; stop() reaches it through it
    QString fFilePath;
};
