// One song: an entry of a chart's song list or the song the service chose to play next.
#pragma once

#include "MSongCallback.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class ASong {
public:
    using CallbackList = QList<std::shared_ptr<MSongCallback>>;

    ASong();
    ASong(const QString& songName, const QString& albumName, const QString& artistName);
    ASong(const ASong& other);
    ASong& operator=(const ASong& other);

    // A null QString is none; a new song has "" in every text but the three names.
    QString songName() const;
    void setSongName(const QString& v);
    QString songURL() const;
    void setSongURL(const QString& v);
    QString albumName() const;
    void setAlbumName(const QString& v);
    QString artistName() const;
    void setArtistName(const QString& v);
    QString albumArtURL() const;
    void setAlbumArtURL(const QString& v);
    qint32 weight() const;
    void setWeight(qint32 v);
    qint32 songId() const;
    void setSongId(qint32 v);
    qint32 duration() const;
    void setDuration(qint32 v);
    qint32 currentPlayTime() const;
    void setCurrentPlayTime(qint32 v);
    QString explicitFlag() const;
    void setExplicitFlag(const QString& v);
    QString buyURL() const;
    void setBuyURL(const QString& v);
    QString songFeedbackURL() const;
    void setSongFeedbackURL(const QString& v);
    QString songPageURL() const;
    void setSongPageURL(const QString& v);
    std::optional<CallbackList> eventCallbacks() const;
    void setEventCallbacks(const std::optional<CallbackList>& v);

    // Songs are the same song when their service identifiers match; names and URLs do not count.
    bool isEqual(const std::shared_ptr<ASong>& other) const;
    bool isEqual(const ASong& other) const;
    bool isExplicit() const;
    // "title by artist (album)"
    QString description() const;
    // URL of the first "http" callback for the event, or none (logged when a callback list exists).
    QString getCallbackForEvent(const QString& eventName) const;

private:
    struct Fields {
        QString songName;
        QString songUrl = QStringLiteral("");
        QString albumName;
        QString artistName;
        QString albumArtUrl = QStringLiteral("");
        qint32 weight = 0;
        qint32 songId = 0;
        qint32 duration = 0;
        qint32 currentPlayTime = 0;
        QString explicitFlag = QStringLiteral("N");
        QString buyUrl = QStringLiteral("");
        QString songFeedbackUrl = QStringLiteral("");
        QString songPageUrl = QStringLiteral("");
        std::optional<CallbackList> eventCallbacks;
    };
    Fields snapshot() const;

    // Built on a worker thread and read on the main thread; each accessor takes this lock so a
    // getter never sees a half-replaced value.
    mutable std::mutex mutex_;
    Fields f_;
};

using ASongPtr = std::shared_ptr<ASong>;
