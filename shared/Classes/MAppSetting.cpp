// Application setting record.
#include "MAppSetting.h"

#include "Log.h"
#include "RecordLock.h"

// Holds one name/value pair whose reads and writes go through the mutex that recordLock picks from
// the record's address. Copying, comparing and describing work on the strings the locking getters
// return, so no method here holds two record locks at once.
MAppSetting::MAppSetting() = default;

MAppSetting::MAppSetting(const MAppSetting& other) : name_(other.name()), value_(other.value()) {}

MAppSetting& MAppSetting::operator=(const MAppSetting& other)
{
    if (this != &other) {
        // Both texts are read before this record's own lock is taken. The two records may share a
        // mutex, and std::mutex is not recursive, so calling the getters under the lock could
        // deadlock.
        const QString n = other.name();
        const QString v = other.value();
        std::lock_guard lock(recordLock(this));
        name_ = n;
        value_ = v;
    }
    return *this;
}

QString MAppSetting::name() const { std::lock_guard lock(recordLock(this)); return name_; }
void MAppSetting::setName(const QString& v) { std::lock_guard lock(recordLock(this)); name_ = v; }
QString MAppSetting::value() const { std::lock_guard lock(recordLock(this)); return value_; }
void MAppSetting::setValue(const QString& v) { std::lock_guard lock(recordLock(this)); value_ = v; }

namespace {
bool sameText(const QString& a, const QString& b)
{
    // QString's == calls a null and an empty string equal; comparing isNull() as well keeps an
    // absent value apart from "".
    return a.isNull() == b.isNull() && a == b;
}
} // namespace

bool MAppSetting::isEqual(const MAppSetting& other) const
{
    if (this == &other) return true;
    return sameText(value(), other.value()) && sameText(name(), other.name());
}

QString MAppSetting::description() const
{
    return platform::stringWithFormat("%@=%@", name(), value());
}
