// One song: an entry of a chart's song list or the song the service chose to play next.
#pragma once

#include "MSongCallback.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class ASong {
public:
    using CallbackList = QList<std::shared_ptr<MSongCallback>>;

    ASong();
    ASong(const QString& songName, const QString& albumName, const QString& artistName);
    ASong(const ASong& other);
    ASong& operator=(const ASong& other);

    // A null QString is none; a new song has "" in every text but the explicit flag, "N".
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
    enum class Text : quint8 {
        SongName, SongUrl, AlbumName, ArtistName, AlbumArtUrl, ExplicitFlag, BuyUrl, SongFeedbackUrl, SongPageUrl
    };
    struct SetText {
        Text which;
        QString value;
    };
    // What a song holds beyond its numbers, made when the first text or the callbacks are set.
    struct Extras {
        std::vector<SetText> texts; // only the texts set to other than their initial value
        std::optional<CallbackList> eventCallbacks;
    };
    // A song list may hold a million songs, most of which set a few of the nine texts, so a song
    // keeps only what was set on it and reads every other text as its initial value: an empty
    // song costs its numbers and a pointer.
    struct Fields {
        Fields() = default;
        Fields(const Fields& other);
        Fields& operator=(const Fields& other);
        Fields(Fields&&) noexcept = default;
        Fields& operator=(Fields&&) noexcept = default;

        QString text(Text which) const;
        void setText(Text which, const QString& value);

        std::unique_ptr<Extras> extras;
        qint32 weight = 0;
        qint32 songId = 0;
        qint32 duration = 0;
        qint32 currentPlayTime = 0;
    };
    Fields snapshot() const;

    Fields f_; // guarded by recordLock(this): built on a worker thread, read on the main thread
};

using ASongPtr = std::shared_ptr<ASong>;
