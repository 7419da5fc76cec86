// Reader of the chart list document ("playlists" of "playlist" elements) into APlaylist records.
#pragma once

#include "APlaylist.h"
#include "XmlParser.h"

#include <QList>
#include <QString>

#include <optional>

class ATopYearPlaylistsParser : public platform::XmlParserDelegate {
public:
    ATopYearPlaylistsParser() = default;
    ATopYearPlaylistsParser(const ATopYearPlaylistsParser&) = delete;
    ATopYearPlaylistsParser& operator=(const ATopYearPlaylistsParser&) = delete;

    // A new list of the charts read, newest year first, charts without a year last; empty when
    // the document had no "playlists" element.
    QList<APlaylistPtr> getPlaylists() const;
    QList<APlaylistPtr> playlists() const { return getPlaylists(); }

    // The chart that field elements fill: the one started last.
    APlaylistPtr currentPlaylist() const { return fCurrentPlaylist; }
    void setCurrentPlaylist(const APlaylistPtr& playlist) { fCurrentPlaylist = playlist; }

    void didStartElement(const QString& name, const QXmlStreamAttributes& attributes) override;
    void didEndElement(const QString& name) override;
    void foundCharacters(const QString& text) override;

private:
    QString fCurrentText; // null until character data arrives after the last element end
    std::optional<QList<APlaylistPtr>> fPlaylists;
    APlaylistPtr fCurrentPlaylist;
};
