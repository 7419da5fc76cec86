// Service answers for the tests: the four documents in their good forms and a few broken ones,
// album art of a chosen size, and a gate that keeps a request unanswered.
#pragma once

#include <QBuffer>
#include <QImage>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace docs {

inline const std::string kChartList = R"(<?xml version="1.0" encoding="UTF-8"?>
<playlists>
  <playlist><name>1999 Top Songs</name><page_url>http://web/charts/11</page_url>
    <play_url>http://api/play/11</play_url><songs_url>http://api/songs/11</songs_url></playlist>
  <playlist><name>2008 Top Songs</name><page_url>http://web/charts/12</page_url>
    <play_url>http://api/play/12</play_url><songs_url>http://api/songs/12</songs_url></playlist>
  <playlist><name>1987 Top Songs</name><page_url>http://web/charts/13</page_url>
    <play_url>http://api/play/13</play_url><songs_url>http://api/songs/13</songs_url></playlist>
</playlists>)";

inline const std::string kSongList = R"(<songs>
  <song weight="3" song_id="301"><song_name>Third</song_name><album>C</album><artist>Z</artist></song>
  <song weight="1" song_id="101"><song_name>First</song_name><album>A</album><artist>X</artist></song>
</songs>)";

inline const std::string kPlayDocument = R"(<play>
  <song><song_id>101</song_id><song_name>First</song_name><name>X</name><album_name>A</album_name>
    <song_url>http://media/first song.mp3</song_url><duration>215</duration>
    <callbacks>
      <callback><event>play_started</event><callback_type>http</callback_type><url>http://cb/start?id=1</url></callback>
    </callbacks>
  </song>
</play>)";

inline const std::string kPlayDocumentWithoutSongUrl =
    "<play><song><song_id>101</song_id><song_name>First</song_name></song></play>";
inline const std::string kPlayDocumentWithoutSong = "<play><message>none left</message></play>";

inline const std::string kSettings = R"(<appsettings>
  <appsetting><setting>tell_a_friend_url</setting><value> http://web/friend </value></appsetting>
  <appsetting><setting>app_id</setting><value>unknown</value></appsetting>
</appsettings>)";
inline const std::string kEmptySettings = "<appsettings></appsettings>";

inline const std::string kNotFoundPage = "<html><head><title>404</title></head><body>Not Found</body></html>";
// Two complete charts, then the answer breaks off.
inline const std::string kTruncatedChartList = kChartList.substr(0, kChartList.find("<playlist><name>1987"));

inline std::string png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data().toStdString();
}

} // namespace docs


