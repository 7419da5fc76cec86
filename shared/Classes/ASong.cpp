// Song record.
#include "ASong.h"

#include "Log.h"

ASong::ASong() : ASong(QStringLiteral(""), QStringLiteral(""), QStringLiteral("")) {}

ASong::ASong(const QString& songName, const QString& albumName, const QString& artistName)
{
    setSongName(songName);
    setAlbumName(albumName);
    setArtistName(artistName);
}

ASong::ASong(const ASong& other) : f_(other.snapshot()) {}

ASong& ASong::operator=(const ASong& other)
{
    if (this != &other) {
        Fields copy = other.snapshot();
        std::lock_guard lock(mutex_);
        f_ = std::move(copy);
    }
    return *this;
}

ASong::Fields ASong::snapshot() const
{
    std::lock_guard lock(mutex_);
    return f_;
}

#define ASONG_ACCESSORS(Type, getter, setter, field)                                   \
    Type ASong::getter() const { std::lock_guard lock(mutex_); return f_.field; }      \
    void ASong::setter(const Type& v) { std::lock_guard lock(mutex_); f_.field = v; }
#define ASONG_NUMBER_ACCESSORS(getter, setter, field)                                  \
    qint32 ASong::getter() const { std::lock_guard lock(mutex_); return f_.field; }    \
    void ASong::setter(qint32 v) { std::lock_guard lock(mutex_); f_.field = v; }

ASONG_ACCESSORS(QString, songName, setSongName, songName)
ASONG_ACCESSORS(QString, songURL, setSongURL, songUrl)
ASONG_ACCESSORS(QString, albumName, setAlbumName, albumName)
ASONG_ACCESSORS(QString, artistName, setArtistName, artistName)
ASONG_ACCESSORS(QString, albumArtURL, setAlbumArtURL, albumArtUrl)
ASONG_NUMBER_ACCESSORS(weight, setWeight, weight)
ASONG_NUMBER_ACCESSORS(songId, setSongId, songId)
ASONG_NUMBER_ACCESSORS(duration, setDuration, duration)
ASONG_NUMBER_ACCESSORS(currentPlayTime, setCurrentPlayTime, currentPlayTime)
ASONG_ACCESSORS(QString, explicitFlag, setExplicitFlag, explicitFlag)
ASONG_ACCESSORS(QString, buyURL, setBuyURL, buyUrl)
ASONG_ACCESSORS(QString, songFeedbackURL, setSongFeedbackURL, songFeedbackUrl)
ASONG_ACCESSORS(QString, songPageURL, setSongPageURL, songPageUrl)
ASONG_ACCESSORS(std::optional<ASong::CallbackList>, eventCallbacks, setEventCallbacks, eventCallbacks)

#undef ASONG_ACCESSORS
#undef ASONG_NUMBER_ACCESSORS

bool ASong::isEqual(const std::shared_ptr<ASong>& other) const
{
    return other && isEqual(*other);
}

bool ASong::isEqual(const ASong& other) const
{
    return songId() == other.songId();
}

bool ASong::isExplicit() const
{
    const QString flag = explicitFlag();
    return !flag.isNull() && flag == QLatin1String("Y");
}

QString ASong::description() const
{
    const Fields f = snapshot();
    return platform::stringWithFormat("%@ by %@ (%@)", f.songName, f.artistName, f.albumName);
}

QString ASong::getCallbackForEvent(const QString& eventName) const
{
    const std::optional<CallbackList> callbacks = eventCallbacks();
    if (!callbacks) return QString();
    for (const MSongCallbackPtr& callback : *callbacks) {
        if (callback && callback->isEqual(eventName)) return callback->url();
    }
    platform::nsLog("Event %@ not found", eventName);
    return QString();
}
