// The usage reporter: playback events, song feedback and general notifications sent to the
// service as fire-and-forget GET requests, each tagged with the application's identity tail.
#pragma once

#include "JobQueue.h"

#include <QString>

#include <atomic>

class MOrvaneFeedbackManager {
public:
    static MOrvaneFeedbackManager* sharedInstance();

    MOrvaneFeedbackManager(const MOrvaneFeedbackManager&) = delete;
    MOrvaneFeedbackManager& operator=(const MOrvaneFeedbackManager&) = delete;

    // Queue a report and return at once; a null QString (no callback, no name) queues nothing.
    void addEvent(const QString& callbackUrl);
    void addSongFeedback(const QString& url);
    void addGeneralFeedback(const QString& notificationName);

    // Waits up to `timeoutMs` for the reports queued so far to be sent (at quit, so the last
    // song's events reach the service); false when some were still under way.
    bool waitForReports(int timeoutMs);

    // Run by the queued jobs on a worker thread: build the report's URL and send it.
    void sendEvent(const QString& callbackUrl);
    void sendSongFeedback(const QString& url);
    void sendGeneralFeedback(const QString& notificationName);

    // The report URLs. An event always appends with "?" and song feedback with "&", whatever
    // the given URL already carries.
    QString eventUrl(const QString& callbackUrl) const;
    QString songFeedbackUrl(const QString& url) const;
    QString generalFeedbackUrl(const QString& notificationName) const;

    // "APPNAME&duid=ID&model=MODEL&os=VERSION&name=NAME", built once when the manager is made.
    QString appName() const { return fAppName; }
    // The tail from the bundle and the device as they are now ("unknownApp" without bundle
    // information). Each value is escaped as a query value, so an "&" or "=" in a device name
    // stays part of that name.
    static QString buildIdentityTail();

    // The request's own time-out (30.0 s) and the slices waited after the first (30).
    void setRequestTimeoutForTesting(double seconds) { requestTimeout_ = seconds; }
    void setWaitCountForTesting(int count) { waitCount_ = count; }

private:
    MOrvaneFeedbackManager();

    void callWebService(const QString& url);

    platform::JobQueue fOpQueue;
    // In seamless listening the events go one at a time, in the order they were added: one song's
    // "play_finished" and the next one's "play_started" come a moment apart, and reports that run
    // side by side may reach the service the other way round.
    platform::JobQueue fEventLane{1};
    const QString fAppName;
    std::atomic<double> requestTimeout_;
    std::atomic<int> waitCount_;
};
