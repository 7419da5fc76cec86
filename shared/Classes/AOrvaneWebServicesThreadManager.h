// The background request manager: each request runs the service client on a worker with up to
// three retries, while the calling (main) thread keeps its event loop running in 1-second steps.
#pragma once

#include "APlaylist.h"
#include "ASong.h"
#include "JobQueue.h"
#include "MAppSetting.h"

#include <QImage>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

class AOrvaneWebServicesThreadManager {
public:
    // The longest a caller waits for one request: well past the slowest a request can take by
    // its own limits (four tries at the network layer's deadline and three pauses: 486 s), so
    // it only ends a wait on a job that something below failed to bound. The answer is then
    // the failed one and the job's own end, whenever it comes, is not waited for.
    static constexpr double kCallerWaitCeiling = 600.0;

    static AOrvaneWebServicesThreadManager* sharedInstance();

    AOrvaneWebServicesThreadManager(const AOrvaneWebServicesThreadManager&) = delete;
    AOrvaneWebServicesThreadManager& operator=(const AOrvaneWebServicesThreadManager&) = delete;

    // Each returns the final answer, empty (none, a null image) when every try failed. While it
    // waits, the caller's timers, queued calls and input are handled; a request made from inside
    // that handling returns before the outer one does.
    QList<APlaylistPtr> getPlaylist(const QString& url);
    QList<ASongPtr> getPlaylistSongs(const QString& url);
    ASongPtr getNextPlaysong(const QString& url);
    QImage getAlbumArt(const QString& url);
    QList<MAppSettingPtr> getAppSettings(const QString& url);

    // 0 when the request that finished last passed its test (and while one runs), 1 when every
    // try failed. With overlapping requests it holds the value written last.
    quint32 lastErrorCode() const { return fLastErrorCode.load(); }

    // Shortens the caller's wait ceiling, so a test need not outwait a real one.
    void setWaitCeilingForTesting(double seconds) { fWaitCeiling = seconds; }

private:
    AOrvaneWebServicesThreadManager() = default;

    QList<APlaylistPtr> getPlaylistWork(const QString& url);
    QList<ASongPtr> getPlaylistSongsWork(const QString& url);
    ASongPtr getNextPlaysongWork(const QString& url);
    QImage getAlbumArtWork(const QString& url);
    QList<MAppSettingPtr> getAppSettingsWork(const QString& url);

    // The work routines' shared scheme: a first try, then while tries are left and the answer
    // fails `passes`, the retry line, a 2.0-second pause and another try.
    template <class T>
    T tryWithRetries(const QString& url, const char* startLine, const char* retryLine,
                     const std::function<T()>& call, const std::function<bool(const T&)>& passes);
    // Runs `work` as a job and waits for it in 1.0-second steps of the caller's event loop.
    template <class T> T runAndWait(std::function<T()> work);

    std::atomic<quint32> fLastErrorCode{0};
    std::atomic<double> fWaitCeiling{kCallerWaitCeiling};
    platform::JobQueue fOpQueue;
};
