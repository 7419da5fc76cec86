// Event callback record.
#include "MSongCallback.h"

#include "Log.h"
#include "RecordLock.h"

// Keeps a callback's three texts in one Fields struct under the record's mutex. Copying and
// describing take all three in a single locked snapshot, so they cannot pair an old event name
// with a new URL, while getters and setters lock for one field at a time. Matching by event name
// combines isHttp and isEvent, which compare copies outside the lock.
MSongCallback::MSongCallback() : MSongCallback(QStringLiteral(""), QStringLiteral(""), QStringLiteral("")) {}

MSongCallback::MSongCallback(const QString& eventName, const QString& callbackType, const QString& url)
{
    setEventName(eventName);
    setCallbackType(callbackType);
    setUrl(url);
}

MSongCallback::MSongCallback(const MSongCallback& other) : f_(other.snapshot()) {}

MSongCallback& MSongCallback::operator=(const MSongCallback& other)
{
    if (this != &other) {
        // The other record's lock is released again before this one's is taken; both addresses may
        // map to the same mutex, and locking it twice would deadlock.
        Fields copy = other.snapshot();
        std::lock_guard lock(recordLock(this));
        f_ = std::move(copy);
    }
    return *this;
}

MSongCallback::Fields MSongCallback::snapshot() const
{
    std::lock_guard lock(recordLock(this));
    return f_;
}

QString MSongCallback::eventName() const { std::lock_guard lock(recordLock(this)); return f_.eventName; }
void MSongCallback::setEventName(const QString& v) { std::lock_guard lock(recordLock(this)); f_.eventName = v; }
QString MSongCallback::callbackType() const { std::lock_guard lock(recordLock(this)); return f_.callbackType; }
void MSongCallback::setCallbackType(const QString& v) { std::lock_guard lock(recordLock(this)); f_.callbackType = v; }
QString MSongCallback::url() const { std::lock_guard lock(recordLock(this)); return f_.url; }
void MSongCallback::setUrl(const QString& v) { std::lock_guard lock(recordLock(this)); f_.url = v; }

bool MSongCallback::isHttp() const
{
    const QString type = callbackType();
    return !type.isNull() && type == QLatin1String("http");
}

bool MSongCallback::isEvent(const QString& name) const
{
    const QString mine = eventName();
    // The null checks are needed because == would match a null name with an empty one. Two empty,
    // non-null names do match.
    return !mine.isNull() && !name.isNull() && mine == name;
}

bool MSongCallback::isEqual(const QString& name) const
{
    // With type "http" and event "play_started", only "play_started" matches; type "HTTP" matches
    // nothing, as the comparison is case-sensitive.
    return !name.isNull() && isHttp() && isEvent(name);
}

bool MSongCallback::isEqual(const MSongCallback&) const
{
    return false;
}

QString MSongCallback::description() const
{
    const Fields f = snapshot();
    return platform::stringWithFormat("%@ %@ %@", f.eventName, f.callbackType, f.url);
}
