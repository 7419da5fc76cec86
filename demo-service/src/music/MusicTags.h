// Tags of the files in a person's music folder, read with TagLib within fixed bounds: a file whose
// tags are broken or lie gives its fields left out or no tags at all, never unbounded memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace orvane::demo {

// Kept in the index database as numbers: never renumber.
enum class MusicFormat {
    Mp3 = 1, Flac = 2, OggVorbis = 3, Opus = 4, Wav = 5,
    Mp4 = 6, Aiff = 7, WavPack = 8, Musepack = 9, Wma = 10, Ape = 11, // AAC or ALAC in .m4a; .wma holds any ASF audio
};

// The format a file name's extension names (case ignored), or none for any other file.
std::optional<MusicFormat> musicFormatForName(const std::string& fileName);

// Why a file of the folders is not served, in the words the summary line and --verbose use. The
// kinds are told apart by how the text begins; every text comes from here.
namespace skipped {
enum class Kind { NotMusic, OtherFormat, Damaged, Other };
// A file of sound or video by its name, but not one of the formats above.
bool isOtherFormatName(const std::string& fileName);
std::string notMusic();          // "not music"
std::string otherFormat();       // "not a format we read"
// "damaged (its tags say nothing of its audio)"; a detail that says nothing ("No Error.") is left out.
std::string damaged(const std::string& detail);
std::string notAFile(unsigned mode); // "not music (a named pipe)"
Kind kindOf(const std::string& why);
// A reader's or decoder's reason in these words: what is no bound of ours and no missing access is
// damage ("cannot be decoded: Invalid data" becomes "damaged (cannot be decoded: Invalid data)").
std::string fromReader(const std::string& why);
} // namespace skipped

struct TrackTags {
    std::string title, artist, album; // valid UTF-8 without control characters, at most kMaxTextBytes
    // Several artists in the tags (an ID3v2.4 list, repeated Vorbis comments) are named with ", "
    // between them, within the same bound.
    std::string albumArtist;
    int year = 0;                     // 1 to 9999; 0 when the tags name none (or an impossible one)
    int disc = 0;                     // 0 to 9999
    int track = 0;                    // 0 to 9999
    bool compilation = false;         // the tags say the album is one of several artists
    int seconds = 0;                  // at least 1: the header's claim here, counted in the audio by the index
    bool embeddedCover = false;
    std::string buyUrl, pageUrl;      // http(s) addresses from the tags, at most kMaxUrlBytes; else empty
};

struct MusicTagLimits {
    // Titles, names and albums longer than this are cut (at a character boundary).
    static constexpr size_t kMaxTextBytes = 512;
    static constexpr size_t kMaxUrlBytes = 2048;
    // Most TagLib may read from one file while reading its tags: ID3v2 tags, FLAC blocks and Ogg
    // comment packets are read whole, and a tag may claim any size. Real covers of several MB fit.
    static constexpr size_t kMaxTagReading = 48 * 1024 * 1024;
    // Longest song indexed: a song being made is held in memory as it streams.
    static constexpr int kMaxSeconds = 2 * 60 * 60;
};

struct TagReading {
    std::optional<TrackTags> tags; // none: the file is skipped
    std::string whyNot;            // for --verbose
};

TagReading readTrackTags(const std::string& path, MusicFormat format);

// What makes songs one album: its album artist, else (unless it is a compilation) its artist,
// together with its title. Two albums of one title by different artists stay two; the tracks of a
// compilation stay one album although each keeps its own artist. Empty for a song without album.
std::string albumIdentity(const TrackTags& tags);
// The artist part of that identity: the album artist, else empty for a compilation, else the artist.
const std::string& albumOwner(const TrackTags& tags);

// The embedded front cover (else the first picture) as the file holds it, PNG or JPEG bytes; empty
// when there is none or it is over kMaxTagReading.
std::string readEmbeddedCover(const std::string& path, MusicFormat format);

// Tag text made safe for the documents: surrogates that pair up nothing make the whole field
// unreadable (nullopt), control characters become spaces, the text is trimmed and cut at `maxBytes`.
// Takes UTF-16 code units as TagLib keeps them.
std::optional<std::string> cleanTagText(const std::u16string& units, size_t maxBytes);

} // namespace orvane::demo
