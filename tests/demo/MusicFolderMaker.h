// Real music files made at test time: MP3 encoded by libmp3lame, WAV written here, the other
// formats by their real encoders (ffmpeg for FLAC, Ogg Vorbis, Opus, AAC and ALAC in .m4a, AIFF and
// WMA; flac for 32-bit FLAC; wavpack; mpcenc), all of them tagged by TagLib, in a temporary folder
// that goes away with the maker.
#pragma once

#include <QColor>
#include <QImage>

#include <string>
#include <vector>

namespace musictest {

enum class Kind { Mp3, Flac, Ogg, Opus, Wav, Aac, Alac, Aiff, WavPack, Musepack, Wma, Flac32 };

struct Song {
    std::string file; // relative to the folder, e.g. "2008/a.mp3"
    Kind kind = Kind::Mp3;
    std::string title, artist, album;
    int year = 0;  // 0: no year tag
    int track = 0;
    double seconds = 2.0;
    QColor cover;             // invalid: no embedded cover
    QSize coverSize{600, 400};
    std::string buyUrl, pageUrl;
    bool tagged = true;       // false: no tags at all
    // Further fields by TagLib's names, each with one or more values: {"DISCNUMBER", {"2/2"}},
    // {"ALBUMARTIST", {"Someone"}}, {"COMPILATION", {"1"}}, {"ARTIST", {"Alice", "Bob"}} (an
    // ID3v2.4 list in an MP3, repeated comments in Vorbis and FLAC).
    std::vector<std::pair<std::string, std::vector<std::string>>> properties;
};

// A tagged song without cover or addresses.
inline Song song(std::string file, Kind kind, std::string title = {}, std::string artist = {}, std::string album = {},
                 int year = 0, int track = 0)
{
    Song s;
    s.file = std::move(file);
    s.kind = kind;
    s.title = std::move(title);
    s.artist = std::move(artist);
    s.album = std::move(album);
    s.year = year;
    s.track = track;
    return s;
}

// A picture of one colour, as JPEG (or PNG) bytes.
std::string pictureBytes(const QColor& color, QSize size, const char* format = "JPEG");
// The colour in the middle of a picture's bytes; invalid when they are no picture.
QColor middleColour(const std::string& bytes, QSize* size = nullptr);

class MusicFolder {
public:
    MusicFolder();
    ~MusicFolder();
    MusicFolder(const MusicFolder&) = delete;
    MusicFolder& operator=(const MusicFolder&) = delete;

    const std::string& path() const { return fPath; }
    std::string pathOf(const std::string& file) const { return fPath + "/" + file; }
    // A private place beside the folder for the index database.
    std::string databasePath() const { return fScratch + "/index.sqlite"; }
    const std::string& scratch() const { return fScratch; }

    void add(const Song& song);
    void addFile(const std::string& file, const std::string& bytes);
    // The tags of an existing file rewritten (title and year), as a tag editor would.
    static void retag(const std::string& path, Kind kind, const std::string& title, int year);
    // A front cover of these bytes (PNG or JPEG) put into an MP3's ID3v2 tag.
    static void embedCover(const std::string& mp3Path, const std::string& pictureBytes);

private:
    std::string fPath, fScratch;
};

// A 440 Hz tone of `seconds` as an MP3 (44.1 kHz stereo, 128 kbit/s), without tags.
std::string toneMp3(double seconds);
// The same tone as a 16-bit PCM WAV file's bytes.
std::string toneWav(double seconds, int rate, int channels);
// Runs an encoder to its end; throws with its output when it fails.
void run(const std::string& program, const std::vector<std::string>& arguments);
// `mp3` with an ID3v2.3 tag in front holding the song's title, artist, album, year and track:
// thousands of files from one encoded body, each with tags of its own.
std::string taggedMp3(const std::string& mp3, const Song& tags);

} // namespace musictest
