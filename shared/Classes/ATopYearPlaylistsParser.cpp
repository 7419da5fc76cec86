// Chart list reading: every element end takes the text collected since the previous end.
#include "ATopYearPlaylistsParser.h"

#include "ANSStringUtils.h"
#include "Strings.h"

#include <algorithm>

QList<APlaylistPtr> ATopYearPlaylistsParser::getPlaylists() const
{
    QList<APlaylistPtr> sorted = fPlaylists.value_or(QList<APlaylistPtr>());
    // Years are read once per chart: the sort compares many times and each read parses the name.
    QList<std::pair<qint32, APlaylistPtr>> keyed;
    keyed.reserve(sorted.size());
    for (const APlaylistPtr& p : sorted) keyed.append({p->year(), p});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (qsizetype i = 0; i < keyed.size(); ++i) sorted[i] = keyed[i].second;
    return sorted;
}

void ATopYearPlaylistsParser::didStartElement(const QString& name, const QXmlStreamAttributes&)
{
    if (name == QLatin1String("playlists")) {
        fPlaylists = QList<APlaylistPtr>();
    } else if (name == QLatin1String("playlist")) {
        fCurrentPlaylist = std::make_shared<APlaylist>();
    }
}

void ATopYearPlaylistsParser::didEndElement(const QString& name)
{
    const QString text = trimWhitespace(fCurrentText);
    if (name == QLatin1String("playlist")) {
        if (fCurrentPlaylist && fPlaylists && admitRecord(fPlaylists->size())) fPlaylists->append(fCurrentPlaylist);
    } else if (fCurrentPlaylist) {
        if (name == QLatin1String("name")) {
            fCurrentPlaylist->setName(text);
        } else if (name == QLatin1String("page_url")) {
            // The chart's identifier is the last path piece of its page URL.
            const QStringList pieces = text.split(QLatin1Char('/'));
            fCurrentPlaylist->setPlaylistId(platform::intValue(pieces.isEmpty() ? QString() : pieces.last()));
        } else if (name == QLatin1String("play_url")) {
            fCurrentPlaylist->setPlayUrl(text);
        } else if (name == QLatin1String("songs_url")) {
            fCurrentPlaylist->setSongsUrl(text);
        }
    }
    fCurrentText = QString();
}

void ATopYearPlaylistsParser::foundCharacters(const QString& text)
{
    appendCharacters(fCurrentText, text);
}
