// Song record.
#include "ASong.h"

#include "Log.h"
#include "RecordLock.h"

ASong::ASong() = default; // every text at its initial value, the three names "" among them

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
        std::lock_guard lock(recordLock(this));
        f_ = std::move(copy);
    }
    return *this;
}

ASong::Fields ASong::snapshot() const
{
    std::lock_guard lock(recordLock(this));
    return f_;
}

ASong::Fields::Fields(const Fields& other)
    : extras(other.extras ? std::make_unique<Extras>(*other.extras) : nullptr), weight(other.weight),
      songId(other.songId), duration(other.duration), currentPlayTime(other.currentPlayTime)
{
}

ASong::Fields& ASong::Fields::operator=(const Fields& other)
{
    if (this != &other) *this = Fields(other);
    return *this;
}

namespace {

// What a new song holds: "" in every text but the explicit flag, which is "N".
QString initialText(bool explicitFlag)
{
    return explicitFlag ? QStringLiteral("N") : QStringLiteral("");
}

bool sameText(const QString& a, const QString& b)
{
    return a.isNull() == b.isNull() && a == b;
}

} // namespace

QString ASong::Fields::text(Text which) const
{
    if (extras) {
        for (const SetText& t : extras->texts)
            if (t.which == which) return t.value;
    }
    return initialText(which == Text::ExplicitFlag);
}

void ASong::Fields::setText(Text which, const QString& value)
{
    if (extras) {
        for (SetText& t : extras->texts) {
            if (t.which == which) {
                t.value = value;
                return;
            }
        }
    }
    if (sameText(value, initialText(which == Text::ExplicitFlag))) return;
    if (!extras) extras = std::make_unique<Extras>();
    extras->texts.push_back({which, value});
}

#define ASONG_TEXT_ACCESSORS(getter, setter, which)                                                            \
    QString ASong::getter() const { std::lock_guard lock(recordLock(this)); return f_.text(Text::which); }     \
    void ASong::setter(const QString& v) { std::lock_guard lock(recordLock(this)); f_.setText(Text::which, v); }
#define ASONG_NUMBER_ACCESSORS(getter, setter, field)                                               \
    qint32 ASong::getter() const { std::lock_guard lock(recordLock(this)); return f_.field; }       \
    void ASong::setter(qint32 v) { std::lock_guard lock(recordLock(this)); f_.field = v; }

ASONG_TEXT_ACCESSORS(songName, setSongName, SongName)
ASONG_TEXT_ACCESSORS(songURL, setSongURL, SongUrl)
ASONG_TEXT_ACCESSORS(albumName, setAlbumName, AlbumName)
ASONG_TEXT_ACCESSORS(artistName, setArtistName, ArtistName)
ASONG_TEXT_ACCESSORS(albumArtURL, setAlbumArtURL, AlbumArtUrl)
ASONG_NUMBER_ACCESSORS(weight, setWeight, weight)
ASONG_NUMBER_ACCESSORS(songId, setSongId, songId)
ASONG_NUMBER_ACCESSORS(duration, setDuration, duration)
ASONG_NUMBER_ACCESSORS(currentPlayTime, setCurrentPlayTime, currentPlayTime)
ASONG_TEXT_ACCESSORS(explicitFlag, setExplicitFlag, ExplicitFlag)
ASONG_TEXT_ACCESSORS(buyURL, setBuyURL, BuyUrl)
ASONG_TEXT_ACCESSORS(songFeedbackURL, setSongFeedbackURL, SongFeedbackUrl)
ASONG_TEXT_ACCESSORS(songPageURL, setSongPageURL, SongPageUrl)

#undef ASONG_TEXT_ACCESSORS
#undef ASONG_NUMBER_ACCESSORS

std::optional<ASong::CallbackList> ASong::eventCallbacks() const
{
    std::lock_guard lock(recordLock(this));
    return f_.extras ? f_.extras->eventCallbacks : std::nullopt;
}

void ASong::setEventCallbacks(const std::optional<CallbackList>& v)
{
    std::lock_guard lock(recordLock(this));
    if (!f_.extras && !v) return;
    if (!f_.extras) f_.extras = std::make_unique<Extras>();
    f_.extras->eventCallbacks = v;
}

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
    return platform::stringWithFormat("%@ by %@ (%@)", f.text(Text::SongName), f.text(Text::ArtistName),
                                      f.text(Text::AlbumName));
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
