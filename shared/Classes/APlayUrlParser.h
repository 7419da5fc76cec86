// Reader of the play document: the one song the service chose to play next, with its event
// callbacks attached from the "callbacks" element.
#pragma once

#include "ASong.h"
#include "MSongCallback.h"
#include "XmlParser.h"

#include <QList>
#include <QString>

#include <optional>

class APlayUrlParser : public platform::XmlParserDelegate {
public:
    APlayUrlParser() = default;
    APlayUrlParser(const APlayUrlParser&) = delete;
    APlayUrlParser& operator=(const APlayUrlParser&) = delete;

    // The document's song (the last "song" element wins), or null when none started.
    ASongPtr getSong() const { return fSong; }
    ASongPtr song() const { return fSong; }
    // The callbacks read so far, or none before a "callbacks" element started.
    std::optional<QList<MSongCallbackPtr>> callbacks() const { return fCallbacks; }

    MSongCallbackPtr currentCallback() const { return fCurrentCallback; }
    void setCurrentCallback(const MSongCallbackPtr& callback) { fCurrentCallback = callback; }

    void didStartElement(const QString& name, const QXmlStreamAttributes& attributes) override;
    void didEndElement(const QString& name) override;
    void foundCharacters(const QString& text) override;

private:
    void endSongField(const QString& name, const QString& text);

    QString fCurrentText; // null until character data arrives after the last element end
    ASongPtr fSong;
    std::optional<QList<MSongCallbackPtr>> fCallbacks;
    MSongCallbackPtr fCurrentCallback;
};
