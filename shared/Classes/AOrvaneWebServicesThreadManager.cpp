// Requests to the service as jobs on worker threads, retried while their answer is empty, and
// waited for without stopping the caller's event loop.
#include "AOrvaneWebServicesThreadManager.h"

#include "AOrvaneWebServicesManager.h"
#include "HttpConnection.h"
#include "Log.h"
#include "RunLoop.h"
#include "SeamlessListening.h"

#include <QElapsedTimer>

#include <mutex>

namespace {

// Three more tries after the first, each after a pause that lets a busy service recover.
constexpr unsigned kRetries = 3;
constexpr double kPauseBetweenTries = 2.0;
// The caller sees the answer at the end of the step in which its job finished.
constexpr double kWaitStep = 1.0;

// Every try ends by the network layer's deadline at the latest (the idle time-out is shorter), so
// this is the longest a request's job can run; the ceiling must not cut it short.
constexpr double kLongestJob = (kRetries + 1) * platform::DocumentLimits::kDeadline + kRetries * kPauseBetweenTries;
static_assert(AOrvaneWebServicesThreadManager::kCallerWaitCeiling >= kLongestJob + 2 * kWaitStep,
              "the caller's ceiling must leave a request the time its own limits give it");

} // namespace

AOrvaneWebServicesThreadManager* AOrvaneWebServicesThreadManager::sharedInstance()
{
    // Never freed: its queue's workers may still be running when the process ends.
    static std::once_flag once;
    static AOrvaneWebServicesThreadManager* instance = nullptr;
    std::call_once(once, [] { instance = new AOrvaneWebServicesThreadManager; });
    return instance;
}

template <class T>
T AOrvaneWebServicesThreadManager::runAndWait(std::function<T()> work)
{
    const std::shared_ptr<platform::Job> job = std::make_shared<platform::Job>([work = std::move(work)] { return std::any(work()); });
    fOpQueue.addJob(job);
    QElapsedTimer waited;
    waited.start();
    const double ceiling = fWaitCeiling.load();
    if (SeamlessListening::isEnabled()) {
        // Seamless listening takes the answer the moment it is there: a song can sound within
        // half a second of the start, and nothing waits between songs.
        platform::runLoopUntil([&job] { return job->isFinished(); }, int(ceiling * 1000.0));
    } else {
        // The question comes after each step, so even a quick answer waits out one whole step.
        do {
            platform::runLoopFor(kWaitStep);
        } while (!job->isFinished() && waited.elapsed() < ceiling * 1000.0);
    }
    if (!job->isFinished()) {
        // The job keeps its captures alive until it ends; its answer is dropped then.
        platform::nsLog("No answer after %@ seconds: the request counts as failed", ceiling);
        fLastErrorCode = 1;
        return T{};
    }
    return job->resultAs<T>();
}

template <class T>
T AOrvaneWebServicesThreadManager::tryWithRetries(const QString& url, const char* startLine, const char* retryLine,
                                                  const std::function<T()>& call,
                                                  const std::function<bool(const T&)>& passes)
{
    fLastErrorCode = 0;
    platform::nsLog(startLine, url);
    T answer = call();
    unsigned counter = kRetries;
    while (counter > 0) {
        --counter;
        if (passes(answer)) break;
        platform::nsLog(retryLine, counter, url);
        platform::runLoopFor(kPauseBetweenTries);
        answer = call();
    }
    if (!passes(answer)) fLastErrorCode = 1;
    return answer;
}

QList<APlaylistPtr> AOrvaneWebServicesThreadManager::getPlaylistWork(const QString& url)
{
    return tryWithRetries<QList<APlaylistPtr>>(
        url, "Getting list of playlists: %@", "No Response recieved %u getPlaylist: %@ - will retry",
        [&] { return AOrvaneWebServicesManager::sharedInstance()->getTopPlaylists(url); },
        [](const QList<APlaylistPtr>& list) { return !list.isEmpty(); });
}

QList<ASongPtr> AOrvaneWebServicesThreadManager::getPlaylistSongsWork(const QString& url)
{
    return tryWithRetries<QList<ASongPtr>>(
        url, "Getting list of songs for playlist: %@", "No Response recieved %u playlist: %@",
        [&] { return AOrvaneWebServicesManager::sharedInstance()->getSongsForPlaylist(url); },
        [](const QList<ASongPtr>& list) { return !list.isEmpty(); });
}

ASongPtr AOrvaneWebServicesThreadManager::getNextPlaysongWork(const QString& url)
{
    // A song without its MP3 URL cannot be played: it counts as no answer.
    return tryWithRetries<ASongPtr>(
        url, "Getting next song for playlist: %@", "No Response recieved %u getSong for playlist: %@",
        [&] { return AOrvaneWebServicesManager::sharedInstance()->getSongFromPlayUrl(url); },
        [](const ASongPtr& song) { return song && !song->songURL().isEmpty(); });
}

QImage AOrvaneWebServicesThreadManager::getAlbumArtWork(const QString& url)
{
    return tryWithRetries<QImage>(
        url, "Getting album art for song: %@", "No Response recieved %u getting artwork: %@",
        [&] { return AOrvaneWebServicesManager::sharedInstance()->getAlbumArt(url); },
        [](const QImage& image) { return !image.isNull(); });
}

QList<MAppSettingPtr> AOrvaneWebServicesThreadManager::getAppSettingsWork(const QString& url)
{
    return tryWithRetries<QList<MAppSettingPtr>>(
        url, "Getting list of settings: %@", "No Response recieved %u getAppSettings: %@ - will retry",
        [&] { return AOrvaneWebServicesManager::sharedInstance()->getAppSettings(url); },
        [](const QList<MAppSettingPtr>& list) { return !list.isEmpty(); });
}

QList<APlaylistPtr> AOrvaneWebServicesThreadManager::getPlaylist(const QString& url)
{
    return runAndWait<QList<APlaylistPtr>>([this, url] { return getPlaylistWork(url); });
}

QList<ASongPtr> AOrvaneWebServicesThreadManager::getPlaylistSongs(const QString& url)
{
    return runAndWait<QList<ASongPtr>>([this, url] { return getPlaylistSongsWork(url); });
}

ASongPtr AOrvaneWebServicesThreadManager::getNextPlaysong(const QString& url)
{
    return runAndWait<ASongPtr>([this, url] { return getNextPlaysongWork(url); });
}

QImage AOrvaneWebServicesThreadManager::getAlbumArt(const QString& url)
{
    return runAndWait<QImage>([this, url] { return getAlbumArtWork(url); });
}

QList<MAppSettingPtr> AOrvaneWebServicesThreadManager::getAppSettings(const QString& url)
{
    return runAndWait<QList<MAppSettingPtr>>([this, url] { return getAppSettingsWork(url); });
}
