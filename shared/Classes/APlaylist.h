// One year chart of the chart list: its name (which starts with the year), its next-song and
// song-list URLs and its identifier at the service.
#pragma once

#include <QString>

#include <memory>
#include <optional>

class APlaylist {
public:
    APlaylist();
    APlaylist(const QString& name, const QString& playURL, const QString& songsURL);
    APlaylist(const APlaylist& other);
    APlaylist& operator=(const APlaylist& other);

    QString name() const;
    void setName(const QString& v);
    QString playUrl() const;
    void setPlayUrl(const QString& v);
    QString songsUrl() const;
    void setSongsUrl(const QString& v);
    std::optional<qint32> playlistId() const;
    void setPlaylistId(std::optional<qint32> v);

    // The integer value of the name's first four characters; 0 for a name of four characters or
    // fewer, so a bare "1999" has no year.
    qint32 year() const;
    qint32 getYear() const { return year(); }
    // -1, 0 or +1 as this chart's year is smaller than, equal to or larger than the other's.
    int compare(const APlaylist& other) const;
    QString description() const;

private:
    struct Fields {
        QString name;
        QString playUrl;
        QString songsUrl;
        std::optional<qint32> playlistId;
    };
    Fields snapshot() const;

    Fields f_; // guarded by recordLock(this): built on a worker thread, read on the main thread
};

using APlaylistPtr = std::shared_ptr<APlaylist>;
