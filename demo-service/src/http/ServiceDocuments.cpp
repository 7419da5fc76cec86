// XML written by hand with every text escaped; the element names are the ones the player reads.
#include "http/ServiceDocuments.h"

#include "http/TextEscaping.h"

#include <algorithm>

namespace orvane::demo {

namespace {

// Builds the service's XML answers and HTML pages as strings, from the catalogue and the base
// address passed in, and keeps no state between calls. The XML builders send their text through
// element(), which escapes it, while the HTML builders escape each value themselves and hand the
// finished body to page(). The small URL helpers keep links alike across documents, and several
// choose by whether a song came from a music folder. brokenOff() works on a document that is
// already finished.
std::string element(const std::string& name, const std::string& text, const std::string& indent)
{
    return indent + "<" + name + ">" + escapeXml(text) + "</" + name + ">\n";
}

// `kind` is the whole path up to the id, slashes included: "/charts/" and 7 give base +
// "/charts/7".
std::string chartUrl(const std::string& base, const char* kind, int chartId)
{
    return base + kind + std::to_string(chartId);
}

std::string storeUrl(const std::string& base, int songId) { return base + "/store/song/" + std::to_string(songId); }
std::string pageUrl(const std::string& base, int songId) { return base + "/song/" + std::to_string(songId); }

// A music folder's song is bought and watched where its tags say, or nowhere.
std::string buyUrlOf(const std::string& base, const CatalogueSong& song)
{
    // A folder song without a buy address yields an empty string, so its element is still written,
    // with no text.
    return song.fromMusicFolder ? song.buyUrl : storeUrl(base, song.id);
}
std::string pageUrlOf(const std::string& base, const CatalogueSong& song)
{
    return song.fromMusicFolder ? song.pageUrl : pageUrl(base, song.id);
}

const char* kPageStyle = "<style>body{font-family:sans-serif;max-width:40em;margin:2em auto}</style>";

// Only the title is escaped here. The body goes in as markup, so callers must escape each value
// they put into it.
std::string page(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) + "</title>" +
           kPageStyle + "</head><body>\n" + body + "</body></html>\n";
}

} // namespace

std::string ServiceDocuments::songUrl(const std::string& base, int songId)
{
    return base + "/media/" + std::to_string(songId) + ".mp3";
}

std::string ServiceDocuments::defaultImageUrl(const std::string& base)
{
    return base + "/images/default_image.gif";
}

std::string ServiceDocuments::albumArtUrl(const std::string& base, const CatalogueSong& song)
{
    // The shared image takes precedence over where the song came from. Otherwise song 12 is at
    // /cover/12 when it comes from a music folder, with no extension, and at /art/12.png when it
    // does not.
    if (song.defaultArt) return defaultImageUrl(base);
    return base + (song.fromMusicFolder ? "/cover/" : "/art/") + std::to_string(song.id) + (song.fromMusicFolder ? "" : ".png");
}

std::string ServiceDocuments::chartList(const std::string& base, const Catalogue& catalogue, bool withCharts)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlists>\n";
    // Without charts the answer is still well-formed XML, with an empty playlists element.
    if (withCharts) {
        for (const auto& chart : catalogue.charts()) {
            xml += "  <playlist>\n";
            xml += element("name", chart.name, "    ");
            xml += element("page_url", chartUrl(base, "/charts/", chart.id), "    ");
            xml += element("play_url", chartUrl(base, "/iphone/play/", chart.id), "    ");
            xml += element("songs_url", chartUrl(base, "/iphone/songs/", chart.id), "    ");
            xml += "  </playlist>\n";
        }
    }
    return xml + "</playlists>\n";
}

std::string ServiceDocuments::songList(const std::string& base, const CatalogueChart& chart)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<songs>\n";
    for (const auto& song : chart.songs) {
        // The weight and id are numbers, so these attributes need no escaping, unlike the texts
        // below.
        xml += "  <song weight=\"" + std::to_string(song.weight) + "\" song_id=\"" + std::to_string(song.id) + "\">\n";
        xml += element("song_name", song.title, "    ");
        xml += element("album", song.album, "    ");
        xml += element("artist", song.artist, "    ");
        xml += element("itunes_buy_url", buyUrlOf(base, song), "    ");
        xml += element("song_page", pageUrlOf(base, song), "    ");
        xml += "  </song>\n";
    }
    return xml + "</songs>\n";
}

std::string ServiceDocuments::play(const std::string& base, const PlayAnswer& answer)
{
    // `answer.song` starts out null and is dereferenced unchecked, so the caller must set it
    // first.
    const CatalogueSong& song = *answer.song;
    const std::string id = std::to_string(song.id);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<play>\n  <song>\n";
    xml += element("song_id", id, "    ");
    xml += element("song_name", song.title, "    ");
    // In this document "name" is the artist; the title is in "song_name".
    xml += element("name", song.artist, "    ");
    xml += element("album_name", song.album, "    ");
    xml += element("album_art", albumArtUrl(base, song), "    ");
    // When the address is withheld the element stays, but empty, so the rest of the document keeps
    // its shape.
    xml += element("song_url", answer.withSongUrl ? songUrl(base, song.id) : "", "    ");
    // Taken from the answer, not the song, because it must match the MP3 that song_url names.
    xml += element("duration", std::to_string(answer.seconds), "    ");
    xml += element("explicit", song.explicitContent ? "Y" : "N", "    ");
    xml += element("buy_it_url", buyUrlOf(base, song), "    ");
    xml += element("feedback_url", base + "/iphone/feedback?song_id=" + id, "    ");
    xml += element("page_url", pageUrlOf(base, song), "    ");
    xml += "  </song>\n  <callbacks>\n";
    // One callback for each stage of playing. Chart 3, song 12 and play 7 give
    // /iphone/event/play_started/3/12/7, so a report can be traced to the very answer that caused
    // it.
    for (const char* event : {"play_started", "play_thirty", "play_finished"}) {
        // No query of its own: the player appends "?app=" and its identity to the URL as it stands.
        const std::string url = base + "/iphone/event/" + event + "/" + std::to_string(song.chartId) + "/" + id + "/" +
                                std::to_string(answer.play);
        xml += "    <callback>\n" + element("event", event, "      ") + element("callback_type", "http", "      ") +
               element("url", url, "      ") + "    </callback>\n";
    }
    return xml + "  </callbacks>\n</play>\n";
}

std::string ServiceDocuments::settings(const std::string& base, bool known)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<appsettings>\n";
    // When `known` is false the settings list is empty but well formed.
    if (known) {
        auto setting = [&](const std::string& name, const std::string& value) {
            xml += "  <appsetting>\n" + element("setting", name, "    ") + element("value", value, "    ") +
                   "  </appsetting>\n";
        };
        setting("tell_a_friend_url", base + "/");
        setting("app_id", kAppId);
        setting("service_name", "Orvane demo service");
    }
    return xml + "</appsettings>\n";
}

std::string ServiceDocuments::brokenOff(const std::string& document)
{
    // Looks for the first tag that opens in the second half. In "<a>hello</a>", 12 characters
    // long, the search starts at 6 and finds the closing tag at 8, so 11 characters are kept and
    // the final ">" is lost.
    size_t cut = document.find('<', document.size() / 2);
    // With no tag left in the second half, the cut falls near the middle of the text instead.
    if (cut == std::string::npos) cut = document.size() / 2;
    // Keeps "<" and two more characters. The shortest tag in the XML built above, <url>, has five,
    // so it is left open. The minimum keeps the length within a short document.
    return document.substr(0, std::min(document.size(), cut + 3));
}

std::string ServiceDocuments::rootPage(const std::string& base, const Catalogue& catalogue)
{
    // The first song of the first chart decides the wording for the whole catalogue. Both
    // emptiness tests must come first, since front() on an empty container is undefined; an empty
    // first chart reads as made-up music.
    const bool music = !catalogue.charts().empty() && !catalogue.charts().front().songs.empty() &&
                       catalogue.charts().front().songs.front().fromMusicFolder;
    std::string body = std::string("<h1>Orvane demo service</h1>\n<p>A stand-in for the Orvane service: it serves the "
                                   "year charts, the next song to play and the songs themselves, ") +
                       (music ? "the songs of your music folders by the years their tags name"
                              : "all made up and synthesized on this machine") +
                       ", and keeps the usage reports the player sends.</p>\n<h2>Charts</h2>\n<ul>\n";
    for (const auto& chart : catalogue.charts())
        body += "<li><a href=\"" + escapeHtml(chartUrl(base, "/charts/", chart.id)) + "\">" + escapeHtml(chart.name) +
                "</a> (" + std::to_string(chart.songs.size()) + " songs)</li>\n";
    body += "</ul>\n<p><a href=\"" + escapeHtml(base + "/reports") + "\">Reports received</a></p>\n";
    return page("Orvane demo service", body);
}

std::string ServiceDocuments::chartPage(const std::string& base, const CatalogueChart& chart)
{
    std::string body = "<h1>" + escapeHtml(chart.name) + "</h1>\n<ol>\n";
    // Links to this server's own song page even for folder songs, whereas the XML lists give the
    // address from their tags.
    for (const auto& song : chart.songs)
        body += "<li><a href=\"" + escapeHtml(pageUrl(base, song.id)) + "\">" + escapeHtml(song.title) + "</a> by " +
                escapeHtml(song.artist) + (song.explicitContent ? " (explicit)" : "") + "</li>\n";
    return page(chart.name, body + "</ol>\n");
}

std::string ServiceDocuments::songPage(const std::string& base, const CatalogueSong& song, bool store)
{
    std::string body = "<h1>" + escapeHtml(song.title) + "</h1>\n<p>by " + escapeHtml(song.artist) + ", from <i>" +
                       escapeHtml(song.album) + "</i></p>\n";
    // A song with only the shared default image gets no picture here, though play() does send that
    // image's address.
    if (!song.defaultArt)
        body += "<p><img src=\"" + escapeHtml(albumArtUrl(base, song)) + "\" width=\"250\" height=\"250\" alt=\"\"></p>\n";
    // The store page and the song page differ only in this lead-in; both end with the same MP3
    // link.
    body += store ? "<p>This demo store sells nothing; the song is free to hear: "
                  : "<p>Listen: ";
    body += "<a href=\"" + escapeHtml(songUrl(base, song.id)) + "\">MP3</a></p>\n";
    return page(song.title, body);
}

} // namespace orvane::demo
