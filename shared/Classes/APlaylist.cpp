// Chart record and its year.
#include "APlaylist.h"

#include "RecordLock.h"
#include "Strings.h"

APlaylist::APlaylist() : APlaylist(QStringLiteral(""), QStringLiteral(""), QStringLiteral("")) {}

APlaylist::APlaylist(const QString& name, const QString& playURL, const QString& songsURL)
{
    setName(name);
    setPlayUrl(playURL);
    setSongsUrl(songsURL);
}

APlaylist::APlaylist(const APlaylist& other) : f_(other.snapshot()) {}

APlaylist& APlaylist::operator=(const APlaylist& other)
{
    if (this != &other) {
        Fields copy = other.snapshot();
        std::lock_guard lock(recordLock(this));
        f_ = std::move(copy);
    }
    return *this;
}

APlaylist::Fields APlaylist::snapshot() const
{
    std::lock_guard lock(recordLock(this));
    return f_;
}

QString APlaylist::name() const { std::lock_guard lock(recordLock(this)); return f_.name; }
void APlaylist::setName(const QString& v) { std::lock_guard lock(recordLock(this)); f_.name = v; }
QString APlaylist::playUrl() const { std::lock_guard lock(recordLock(this)); return f_.playUrl; }
void APlaylist::setPlayUrl(const QString& v) { std::lock_guard lock(recordLock(this)); f_.playUrl = v; }
QString APlaylist::songsUrl() const { std::lock_guard lock(recordLock(this)); return f_.songsUrl; }
void APlaylist::setSongsUrl(const QString& v) { std::lock_guard lock(recordLock(this)); f_.songsUrl = v; }
std::optional<qint32> APlaylist::playlistId() const { std::lock_guard lock(recordLock(this)); return f_.playlistId; }
void APlaylist::setPlaylistId(std::optional<qint32> v) { std::lock_guard lock(recordLock(this)); f_.playlistId = v; }

qint32 APlaylist::year() const
{
    const QString n = name();
    if (n.size() <= 4) return 0; // UTF-16 code units, as the string class counts them
    return platform::intValue(n.left(4));
}

int APlaylist::compare(const APlaylist& other) const
{
    const qint32 mine = year();
    const qint32 theirs = other.year();
    if (mine < theirs) return -1;
    if (mine > theirs) return 1;
    return 0;
}

QString APlaylist::description() const
{
    return name();
}
