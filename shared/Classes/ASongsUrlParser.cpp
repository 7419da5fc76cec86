// Song list reading: the chart position and identifier come as attributes of "song".
#include "ASongsUrlParser.h"

#include "ANSStringUtils.h"
#include "Strings.h"

// Turns parser events into song records: a "song" start makes the record, character data gathers
// in fCurrentText, and each element end trims that text into the matching field. The record joins
// the list only at its own end, and only if "songs" was started before it.
void ASongsUrlParser::didStartElement(const QString& name, const QXmlStreamAttributes& attributes)
{
    if (name == QLatin1String("songs")) {
        // A further "songs" element starts over, dropping the songs gathered so far.
        fSongs = QList<ASongPtr>();
    } else if (name == QLatin1String("song")) {
        fCurrentSong = std::make_shared<ASong>();
        // A missing attribute reads as the empty text, which converts to 0.
        fCurrentSong->setWeight(platform::intValue(attributes.value(QLatin1String("weight")).toString()));
        fCurrentSong->setSongId(platform::intValue(attributes.value(QLatin1String("song_id")).toString()));
    }
}

void ASongsUrlParser::didEndElement(const QString& name)
{
    const QString text = trimWhitespace(fCurrentText);
    if (name == QLatin1String("song")) {
        if (fCurrentSong && fSongs && admitRecord(fSongs->size())) fSongs->append(fCurrentSong);
    } else if (fCurrentSong) {
        if (name == QLatin1String("song_name")) {
            fCurrentSong->setSongName(text);
        } else if (name == QLatin1String("album")) {
            fCurrentSong->setAlbumName(text);
        } else if (name == QLatin1String("artist")) {
            fCurrentSong->setArtistName(text);
        } else if (name == QLatin1String("itunes_buy_url")) {
            fCurrentSong->setBuyURL(text);
        } else if (name == QLatin1String("song_page")) {
            fCurrentSong->setSongPageURL(text);
        }
    }
    // Cleared at unknown elements too, so their text cannot run into the next field.
    fCurrentText = QString();
}

void ASongsUrlParser::foundCharacters(const QString& text)
{
    // Appended, since one element's text may arrive in several pieces.
    appendCharacters(fCurrentText, text);
}
