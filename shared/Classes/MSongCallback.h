// One event callback that comes with the song to play: which playback event, how to call back
// and the URL to request.
#pragma once

#include <QString>

#include <memory>

class MSongCallback {
public:
    MSongCallback();
    MSongCallback(const QString& eventName, const QString& callbackType, const QString& url);
    MSongCallback(const MSongCallback& other);
    MSongCallback& operator=(const MSongCallback& other);

    QString eventName() const;
    void setEventName(const QString& eventName);
    QString callbackType() const;
    void setCallbackType(const QString& callbackType);
    QString url() const;
    void setUrl(const QString& url);

    // Only callbacks of the type "http" are ever made.
    bool isHttp() const;
    bool isEvent(const QString& eventName) const;
    // Matches an event name: an "http" callback for exactly that event. This is what the song's
    // callback lookup uses.
    bool isEqual(const QString& eventName) const;
    // A callback is never equal to another callback; equality is only against an event name.
    bool isEqual(const MSongCallback& other) const;

    QString description() const;

private:
    struct Fields {
        QString eventName;
        QString callbackType;
        QString url;
    };
    Fields snapshot() const;

    Fields f_; // guarded by recordLock(this): built on a worker thread, read on the main thread
};

using MSongCallbackPtr = std::shared_ptr<MSongCallback>;
