// The song download: a download thread running its event loop in one-second slices while the
// connection writes every chunk to the temporary file as it arrives, within a size cap and above
// a delivery rate.
#include "ASongDownload.h"

#include "HttpConnection.h"
#include "Log.h"
#include "RunLoop.h"
#include "TemporaryDirectory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <algorithm>
#include <vector>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

constexpr double kThreadLoopSlice = 1.0;   // seconds; bounds how long the thread outlives the end
constexpr qint64 kReferenceDateMSecs = 978307200000LL; // 1 January 2001, 00:00:00 GMT

// Read by each download thread as it starts; 0: the platform's default.
std::atomic<double> idleTimeoutForTesting{0};

// Threads whose last hold could not reach the main thread (the application object was going away
// with the process): they cannot wait for themselves, so they are waited for at exit.
class EndingThreads {
public:
    void add(std::unique_ptr<QThread> thread)
    {
        std::lock_guard guard(lock_);
        threads_.push_back(std::move(thread));
    }
    ~EndingThreads()
    {
        for (const auto& thread : threads_) thread->wait();
    }

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<QThread>> threads_;
};

EndingThreads& endingThreads()
{
    static EndingThreads threads;
    return threads;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// The connection's callbacks, handed on to the downloader on the download thread.
class ASongDownload::ConnectionDelegate final : public platform::HttpConnectionDelegate {
public:
    explicit ConnectionDelegate(ASongDownload& owner) : owner_(owner) {}
    void connectionDidReceiveResponse(platform::HttpConnection&, int) override
    {
        owner_.connectionDidReceiveResponse();
    }
    void connectionDidReceiveData(platform::HttpConnection&, const QByteArray& chunk) override
    {
        owner_.connectionDidReceiveData(chunk);
    }
    void connectionDidFinishLoading(platform::HttpConnection&) override { owner_.connectionDidFinishLoading(); }
    void connectionDidFailWithError(platform::HttpConnection&, const QString& description) override
    {
        owner_.connectionDidFailWithError(description);
    }

private:
    ASongDownload& owner_;
};

ASongDownload::DeliveryRateWatch::DeliveryRateWatch(double windowSeconds, std::uint64_t bytesPerSecond)
    : window_(windowSeconds), bytesPerSecond_(bytesPerSecond)
{
}

bool ASongDownload::DeliveryRateWatch::tooSlow(double seconds, std::uint64_t bytesReceived)
{
    samples_.push_back({seconds, bytesReceived});
    // Judged from the newest sample that is at least a window old.
    while (samples_.size() >= 2 && seconds - samples_[1].at >= window_) samples_.pop_front();
    const Sample& from = samples_.front();
    const double span = seconds - from.at;
    if (span < window_) return false;
    return static_cast<double>(bytesReceived - from.bytes) < static_cast<double>(bytesPerSecond_) * span;
}

std::uint64_t ASongDownload::maximumSizeForDuration(qint32 seconds)
{
    if (seconds <= 0) return kMaximumSongSize;
    const std::uint64_t audio = static_cast<std::uint64_t>(seconds) * kMaximumMp3BytesPerSecond * kDurationMargin;
    return std::min(kTagAllowance + audio, kMaximumSongSize);
}

ASongDownload::ASongDownload(QString urlText) : fUrl(std::move(urlText)) {}

std::shared_ptr<ASongDownload> ASongDownload::create(const QString& urlText)
{
    return std::shared_ptr<ASongDownload>(new ASongDownload(urlText));
}

std::shared_ptr<ASongDownload> ASongDownload::create(const QUrl& url)
{
    return create(url.toString(QUrl::FullyEncoded));
}

ASongDownload::~ASongDownload()
{
    // Only after the thread's body has let go of the downloader (see start()): what is left of
    // the thread ends at once.
    if (fThread && QThread::currentThread() != fThread.get()) fThread->wait();
    else if (fThread) endingThreads().add(std::move(fThread));
    closeFile();
    if (fFileMark >= 0) ::close(fFileMark);
}

void ASongDownload::setExpectedDuration(qint32 seconds)
{
    fExpectedDuration = seconds;
}

void ASongDownload::setRateWindowForTesting(double seconds)
{
    fRateWindow = seconds;
}

void ASongDownload::setIdleTimeoutForTesting(double seconds)
{
    idleTimeoutForTesting = seconds > 0 ? seconds : 0;
}

void ASongDownload::setDelegate(ASongDownloadDelegate* delegate)
{
    std::lock_guard lock(fLock);
    fDelegate = dynamic_cast<QObject*>(delegate);
}

ASongDownloadDelegate* ASongDownload::delegate() const
{
    std::lock_guard lock(fLock);
    return dynamic_cast<ASongDownloadDelegate*>(fDelegate.data());
}

std::uint64_t ASongDownload::bytesReceived() const
{
    std::lock_guard lock(fLock);
    return fBytesReceived;
}

QString ASongDownload::filePath() const
{
    std::lock_guard lock(fLock);
    return fFilePath;
}

void ASongDownload::start()
{
    if (fStarted) return;
    // Always there: create() is the only way to make a downloader.
    std::shared_ptr<ASongDownload> self = shared_from_this();
    fStarted = true;
    fThread.reset(QThread::create([self]() mutable {
        self->threadMain();
        self->fThreadEnded = true;
        // The thread's hold may be the last one, and the destructor waits for the thread: it is
        // let go on the main thread.
        platform::performOnMainThread([last = std::move(self)] {});
    }));
    fThread->start();
}

bool ASongDownload::threadHasEnded() const
{
    return !fStarted || fThreadEnded;
}

void ASongDownload::stop()
{
    std::lock_guard fileLock(fFileLock);
    fStopped = true;
    closeFile();
    fDone = true;
    // The connection belongs to the download thread's loop, so it is cancelled there; no callback
    // gets past fStopped meanwhile. A stop before the connection exists only ends the loop.
    if (fThreadContext) {
        QMetaObject::invokeMethod(
            fThreadContext, [this] { if (fConnection) fConnection->cancel(); }, Qt::QueuedConnection);
    }
}

void ASongDownload::threadMain()
{
    QObject context;
    {
        std::lock_guard fileLock(fFileLock);
        fThreadContext = &context;
    }
    fStartedAt = std::chrono::steady_clock::now();
    fConnectionDelegate = std::make_unique<ConnectionDelegate>(*this);
    const double idleTimeout = idleTimeoutForTesting.load();
    fConnection = platform::HttpConnection::start(fUrl, fConnectionDelegate.get(),
                                                  idleTimeout > 0 ? idleTimeout : platform::kDefaultRequestTimeout,
                                                  maximumSizeForDuration(fExpectedDuration));

    // A Qt event loop waits out its slice with nothing pending, so no keep-alive timer is needed.
    while (!fDone) {
        platform::runLoopFor(kThreadLoopSlice);
        checkDeliveryRate();
    }

    {
        std::lock_guard fileLock(fFileLock);
        fThreadContext = nullptr;
    }
    fConnection.reset();
    fConnectionDelegate.reset();
}

QString ASongDownload::tempFileName()
{
    const double seconds = (QDateTime::currentMSecsSinceEpoch() - kReferenceDateMSecs) / 1000.0;
    return platform::stringWithFormat("%d.mp3", static_cast<int>(std::round(seconds)));
}

double ASongDownload::secondsSinceStart() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - fStartedAt).count();
}

void ASongDownload::checkDeliveryRate()
{
    std::lock_guard fileLock(fFileLock);
    if (fStopped || fFailed || fDone || !fRateWatch) return;
    const std::uint64_t received = bytesReceived();
    if (!fRateWatch->tooSlow(secondsSinceStart(), received)) return;
    // Ended here like a broken transfer: the same line, the same notice, and the thread waits
    // for the owner's stop().
    fConnection->cancel();
    reportFailure(QStringLiteral("Fewer than %1 bytes a second arrived in the last %2 seconds")
                      .arg(kMinimumBytesPerSecond)
                      .arg(fRateWindow));
}

void ASongDownload::connectionDidReceiveResponse()
{
    std::lock_guard fileLock(fFileLock);
    if (fStopped) return;
    const QString directory = platform::temporaryDirectory();
    if (directory.isNull()) {
        // Already logged: there is nowhere safe to put the song.
        fConnection->cancel();
        fDone = true;
        notify([](ASongDownloadDelegate& d, ASongDownload*) { d.songDownloadError(QString()); });
        return;
    }
    // Another instance may hold this name (a song begun in the same second); then ours differs.
    QString path = platform::stringWithFormat("%@/%@", directory, tempFileName());
    int mark = -1;
    const int fd = platform::openOwnedFileForWriting(&path, &mark, fKeepsOwnFiles);
    if (fd < 0) {
        platform::nsLog("Could not open %@: %@", path, errnoText(errno));
        fConnection->cancel();
        fDone = true;
        notify([](ASongDownloadDelegate& d, ASongDownload*) { d.songDownloadError(QString()); });
        return;
    }
    fFileOutput = fd;
    if (fFileMark >= 0) ::close(fFileMark);
    fFileMark = mark;
    {
        std::lock_guard lock(fLock);
        fFilePath = path;
    }
    // Delivery is judged from here: before the answer (redirects too), the connection's idle
    // limit stands guard.
    fRateWatch = std::make_unique<DeliveryRateWatch>(fRateWindow, kMinimumBytesPerSecond);
    fRateWatch->tooSlow(secondsSinceStart(), 0);
    notify([path](ASongDownloadDelegate& d, ASongDownload*) { d.songDownloadHasFilePath(path); });
}

void ASongDownload::connectionDidReceiveData(const QByteArray& chunk)
{
    std::lock_guard fileLock(fFileLock);
    if (fStopped) return;
    std::uint64_t received;
    {
        std::lock_guard lock(fLock);
        fBytesReceived += static_cast<std::uint64_t>(chunk.size());
        received = fBytesReceived;
    }
    if (!fReady && received > kReadyThreshold) {
        fReady = true;
        notify([](ASongDownloadDelegate& d, ASongDownload* self) { d.songDownloadIsReadyToPlay(self); });
    }
    if (!writeChunk(chunk)) {
        // A song with a hole in it is no song: end here rather than go on without the rest.
        const int error = errno;
        const QString path = filePath();
        platform::nsLog("Could not write %@: %@", path, errnoText(error));
        fConnection->cancel();
        closeFile();
        fDone = true;
        notify([path](ASongDownloadDelegate& d, ASongDownload*) { d.songDownloadError(path); });
    }
}

void ASongDownload::connectionDidFinishLoading()
{
    std::lock_guard fileLock(fFileLock);
    if (fStopped) return;
    fDone = true;
    closeFile();
    if (fReady) {
        notify([](ASongDownloadDelegate& d, ASongDownload* self) { d.songDownloadDidFinish(self); });
    } else {
        platform::nsLog("Too Small File...probably an error return!...attempt to kick over the system");
        const QString path = filePath();
        notify([path](ASongDownloadDelegate& d, ASongDownload*) { d.songDownloadError(path); });
    }
}

void ASongDownload::connectionDidFailWithError(const QString& localizedDescription)
{
    std::lock_guard fileLock(fFileLock);
    if (fStopped) return;
    reportFailure(localizedDescription);
}

// Called with fFileLock held. The thread and the file stay until the owner stops the download.
void ASongDownload::reportFailure(const QString& localizedDescription)
{
    fFailed = true;
    // Which server failed matters once songs come from elsewhere than the service itself.
    const QUrl url(fUrl);
    const QString server = url.port() > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
    platform::nsLog("Connection failed: %@ (%@)", localizedDescription, server);
    const QString path = filePath();
    notify([path](ASongDownloadDelegate& d, ASongDownload*) { d.songDownloadError(path); });
}

bool ASongDownload::writeChunk(const QByteArray& chunk)
{
    if (fFileOutput < 0) {
        errno = EBADF;
        return false;
    }
    const char* data = chunk.constData();
    qsizetype left = chunk.size();
    while (left > 0) {
        const ssize_t n = ::write(fFileOutput, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

void ASongDownload::closeFile()
{
    if (fFileOutput >= 0) {
        ::close(fFileOutput);
        fFileOutput = -1;
    }
}

// Queued on the main thread and not waited for; the call holds the downloader until it has run.
// The delegate is looked at there, where it lives and dies.
template <class Call>
void ASongDownload::notify(Call call)
{
    QPointer<QObject> target;
    {
        std::lock_guard lock(fLock);
        target = fDelegate;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (target.isNull() || !app) return;
    std::shared_ptr<ASongDownload> self = shared_from_this();
    QMetaObject::invokeMethod(
        app,
        [self, target, call] {
            if (self->fStopped) return;
            if (auto* d = dynamic_cast<ASongDownloadDelegate*>(target.data())) call(*d, self.get());
        },
        Qt::QueuedConnection);
}
