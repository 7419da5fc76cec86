// Reader of a chart's song list document ("songs" of "song" elements) into ASong records.
#pragma once

#include "ASong.h"
#include "XmlParser.h"

#include <QList>
#include <QString>

#include <optional>

class ASongsUrlParser : public platform::XmlParserDelegate {
public:
    ASongsUrlParser() = default;
    ASongsUrlParser(const ASongsUrlParser&) = delete;
    ASongsUrlParser& operator=(const ASongsUrlParser&) = delete;

    // A new list of the songs in document order (never sorted); empty without a "songs" element.
    QList<ASongPtr> getSongs() const { return fSongs.value_or(QList<ASongPtr>()); }
    QList<ASongPtr> songs() const { return getSongs(); }

    // The song that field elements fill: the one started last.
    ASongPtr currentSong() const { return fCurrentSong; }
    void setCurrentSong(const ASongPtr& song) { fCurrentSong = song; }

    void didStartElement(const QString& name, const QXmlStreamAttributes& attributes) override;
    void didEndElement(const QString& name) override;
    void foundCharacters(const QString& text) override;

private:
    QString fCurrentText; // null until character data arrives after the last element end
    std::optional<QList<ASongPtr>> fSongs;
    ASongPtr fCurrentSong;
};
