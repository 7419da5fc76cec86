// Play document reading. The song URL is the one value that is escaped, because it goes to the
// network as it stands.
#include "APlayUrlParser.h"

#include "ANSStringUtils.h"
#include "Strings.h"

void APlayUrlParser::didStartElement(const QString& name, const QXmlStreamAttributes&)
{
    if (name == QLatin1String("song")) {
        fSong = std::make_shared<ASong>();
    } else if (name == QLatin1String("callbacks")) {
        fCallbacks = QList<MSongCallbackPtr>();
    } else if (name == QLatin1String("callback")) {
        fCurrentCallback = std::make_shared<MSongCallback>();
    }
}

void APlayUrlParser::endSongField(const QString& name, const QString& text)
{
    if (!fSong) return;
    if (name == QLatin1String("song_id")) {
        fSong->setSongId(platform::intValue(text));
    } else if (name == QLatin1String("song_name")) {
        fSong->setSongName(text);
    } else if (name == QLatin1String("name")) {
        fSong->setArtistName(text);
    } else if (name == QLatin1String("album_name")) {
        fSong->setAlbumName(text);
    } else if (name == QLatin1String("album_art")) {
        fSong->setAlbumArtURL(text);
    } else if (name == QLatin1String("song_url")) {
        fSong->setSongURL(text.isNull() ? QStringLiteral("") : platform::addPercentEscapes(text));
    } else if (name == QLatin1String("duration")) {
        fSong->setDuration(platform::intValue(text));
    } else if (name == QLatin1String("explicit")) {
        fSong->setExplicitFlag(text);
    } else if (name == QLatin1String("buy_it_url")) {
        fSong->setBuyURL(text);
    } else if (name == QLatin1String("feedback_url")) {
        fSong->setSongFeedbackURL(text);
    } else if (name == QLatin1String("page_url")) {
        fSong->setSongPageURL(text);
    }
}

void APlayUrlParser::didEndElement(const QString& name)
{
    const QString text = trimWhitespace(fCurrentText);
    if (name == QLatin1String("callbacks")) {
        // The song keeps its own copy: callbacks that end later reach only the reader's list.
        if (fCallbacks && fSong) fSong->setEventCallbacks(*fCallbacks);
    } else if (name == QLatin1String("callback")) {
        if (fCurrentCallback && fCallbacks && admitRecord(fCallbacks->size())) fCallbacks->append(fCurrentCallback);
    } else if (name == QLatin1String("event")) {
        if (fCurrentCallback) fCurrentCallback->setEventName(text);
    } else if (name == QLatin1String("callback_type")) {
        if (fCurrentCallback) fCurrentCallback->setCallbackType(text);
    } else if (name == QLatin1String("url")) {
        if (fCurrentCallback) fCurrentCallback->setUrl(text);
    } else {
        endSongField(name, text);
    }
    fCurrentText = QString();
}

void APlayUrlParser::foundCharacters(const QString& text)
{
    appendCharacters(fCurrentText, text);
}
