// TagLib reads through a stream of ours that refuses to read past a budget, so a tag that claims
// gigabytes costs at most the budget; every text that comes out is checked before it is kept.
#include "music/MusicTags.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

namespace orvane::demo {

namespace {

// Counts the bytes TagLib asks for over the stream's whole life, so a part of the file that is
// read twice is charged twice. A refused block comes back empty, which a parser sees as the end of
// the data. The refusal is remembered, so that readTrackTags can tell an oversized tag from a
// broken file.
class BoundedStream : public TagLib::FileStream {
public:
    // The second argument opens the file read-only.
    explicit BoundedStream(const std::string& path) : TagLib::FileStream(path.c_str(), true) {}

    TagLib::ByteVector readBlock(unsigned long length) override
    {
        // Written as a subtraction because fRead stays at or below the limit, so the right side
        // cannot wrap, while fRead + length could for a huge claimed size. With 40 MB already
        // charged, a request for 9 MB is refused whole. The count then stays at 40 MB, so a later
        // request for 8 MB or less still goes through.
        if (length > MusicTagLimits::kMaxTagReading - fRead) {
            fExceeded = true;
            return {};
        }
        // Charges what was asked for, even when the file ends earlier and fewer bytes come back.
        fRead += length;
        return TagLib::FileStream::readBlock(length);
    }
    bool exceeded() const { return fExceeded; }

private:
    size_t fRead = 0;
    bool fExceeded = false;
};

// The returned file reads through `stream` without owning it, so the stream must outlive it. Both
// callers declare the stream first, which destroys it last. Parsing happens in these constructors,
// so the caller checks isValid() next. Without `audioProperties` the length is not worked out.
std::unique_ptr<TagLib::File> openTagged(TagLib::IOStream* stream, MusicFormat format, bool audioProperties)
{
    auto* frames = TagLib::ID3v2::FrameFactory::instance();
    switch (format) {
    case MusicFormat::Mp3: return std::make_unique<TagLib::MPEG::File>(stream, frames, audioProperties);
    case MusicFormat::Flac: return std::make_unique<TagLib::FLAC::File>(stream, frames, audioProperties);
    case MusicFormat::OggVorbis: return std::make_unique<TagLib::Ogg::Vorbis::File>(stream, audioProperties);
    case MusicFormat::Opus: return std::make_unique<TagLib::Ogg::Opus::File>(stream, audioProperties);
    case MusicFormat::Wav: return std::make_unique<TagLib::RIFF::WAV::File>(stream, audioProperties);
    case MusicFormat::Mp4: return std::make_unique<TagLib::MP4::File>(stream, audioProperties);
    case MusicFormat::Aiff: return std::make_unique<TagLib::RIFF::AIFF::File>(stream, audioProperties);
    case MusicFormat::WavPack: return std::make_unique<TagLib::WavPack::File>(stream, audioProperties);
    case MusicFormat::Musepack: return std::make_unique<TagLib::MPC::File>(stream, audioProperties);
    case MusicFormat::Wma: return std::make_unique<TagLib::ASF::File>(stream, audioProperties);
    case MusicFormat::Ape: return std::make_unique<TagLib::APE::File>(stream, audioProperties);
    }
    // Reached only by a number that is none of the enum's values; both callers treat null as an
    // unreadable file.
    return nullptr;
}

std::u16string unitsOf(const TagLib::String& text)
{
    std::u16string units;
    // One more than the limit, because the loop pushes a unit before it compares the size.
    units.reserve(std::min<size_t>(text.size(), MusicTagLimits::kMaxTextBytes + 1));
    for (wchar_t c : text) {
        units.push_back(char16_t(c));
        // Cut long before the end: the UTF-8 bound is reached within this many units anyway.
        if (units.size() > MusicTagLimits::kMaxTextBytes) break;
    }
    return units;
}

// Text that cleanTagText finds unreadable becomes empty here, so callers cannot tell it from a
// missing field; joinedTextOf relies on this to pass over such a value.
std::string textOf(const TagLib::String& text)
{
    return cleanTagText(unitsOf(text), MusicTagLimits::kMaxTextBytes).value_or(std::string());
}

// Earlier keys win, and within a key the first acceptable value. One that fails a check is passed
// over whole, not shortened, since a cut address would lead somewhere else; the search goes on
// with the next value, then the next key.
std::string urlOf(const TagLib::PropertyMap& properties, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const auto found = properties.find(key);
        if (found == properties.end()) continue;
        for (const TagLib::String& value : found->second) {
            const std::string url = value.to8Bit(true);
            const bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
            // Lets through printable ASCII without the space. Where char is signed, bytes from
            // 0x80 up are negative and fail the first comparison; where it is unsigned they fail
            // the second.
            const bool plain = std::all_of(url.begin(), url.end(), [](char c) { return c > 0x20 && c < 0x7f; });
            if (web && plain && url.size() <= MusicTagLimits::kMaxUrlBytes) return url;
        }
    }
    return {};
}

// Every value of a field, as several artists are kept: "Alice, Bob".
std::string joinedTextOf(const TagLib::PropertyMap& properties, const char* key)
{
    const auto found = properties.find(key);
    if (found == properties.end()) return {};
    std::u16string units;
    for (const TagLib::String& value : found->second) {
        const std::string one = textOf(value);
        // A value with nothing to show is left out before the separator is added, so it cannot
        // leave a stray ", " behind.
        if (one.empty()) continue;
        if (!units.empty()) units += u", ";
        units += unitsOf(value);
        // unitsOf gives at most 513 units, so the joined text stops growing at 512 + 2 + 513 =
        // 1027 units, however many values the tags list. The final cleaning then applies the byte
        // bound to all the names together.
        if (units.size() > MusicTagLimits::kMaxTextBytes) break;
    }
    return cleanTagText(units, MusicTagLimits::kMaxTextBytes).value_or(std::string());
}

// The number in front of a "1/2" (disc 1 of 2), within 0 to 9999; 0 for anything else.
int leadingNumberOf(const TagLib::PropertyMap& properties, const char* key)
{
    const auto found = properties.find(key);
    if (found == properties.end() || found->second.isEmpty()) return 0;
    // Only the first value of the field counts.
    const std::string text = found->second.front().to8Bit(true);
    int n = 0;
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return 0;
    const size_t start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + (text[i] - '0');
        // Leaving at once keeps n far from overflow (at most 9999 * 10 + 9 = 99999) and rejects a
        // long number instead of shortening it: "12345" gives 0, not 1234.
        if (n > 9999) return 0;
    }
    // Without a digit at the start, as in "A1", i never moved and the result is 0. In " 2/3" the
    // loop starts behind the space, reads 2 and stops at the slash.
    return i > start ? n : 0;
}

// The flag is set by the number 1 only: "1" and "01" count, while "2", "true" and a missing field
// do not.
bool flagOf(const TagLib::PropertyMap& properties, const char* key)
{
    return leadingNumberOf(properties, key) == 1;
}

// The year a date gives: four digits, alone or followed by the rest of a date ("2008-05-01"). TagLib's
// own year takes the first four digits of anything, so "99999" would be the year 9999.
int yearOf(const TagLib::PropertyMap& properties)
{
    // YEAR is looked at only when DATE is missing or has no value. A DATE that is there but does
    // not start with a year ends the search with 0.
    for (const char* key : {"DATE", "YEAR"}) {
        const auto found = properties.find(key);
        if (found == properties.end() || found->second.isEmpty()) continue;
        const std::string date = found->second.front().to8Bit(true);
        const size_t start = date.find_first_not_of(' ');
        if (start == std::string::npos || date.size() < start + 4) return 0;
        for (size_t i = start; i < start + 4; ++i)
            if (date[i] < '0' || date[i] > '9') return 0;
        // A fifth digit means the first four were no year on their own, so "20080501" gives 0
        // while "2008-05-01" gives 2008.
        if (date.size() > start + 4 && date[start + 4] >= '0' && date[start + 4] <= '9') return 0;
        // std::stoi cannot throw here, because the four characters were checked to be digits.
        // "0000" passes that check and gives 0, the same as no year.
        const int year = std::stoi(date.substr(start, 4));
        return year >= 1 ? year : 0;
    }
    return 0;
}

// The front cover if there is one, else the first picture.
template <typename List, typename IsFront, typename Bytes>
TagLib::ByteVector pick(const List& pictures, IsFront isFront, Bytes bytes)
{
    // The list holds pointers, and its order decides between several front covers: the first one
    // wins.
    for (auto* picture : pictures)
        if (isFront(picture)) return bytes(picture);
    return pictures.isEmpty() ? TagLib::ByteVector() : bytes(pictures.front());
}

TagLib::ByteVector id3Picture(TagLib::ID3v2::Tag* tag)
{
    if (!tag) return {};
    TagLib::List<TagLib::ID3v2::AttachedPictureFrame*> pictures;
    // The frame list hands out base-class pointers; the cast drops an APIC frame that TagLib did
    // not parse into a picture. The frames still belong to the tag, and the list only points at
    // them.
    for (auto* frame : tag->frameList("APIC"))
        if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) pictures.append(picture);
    return pick(
        pictures, [](auto* p) { return p->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover; },
        [](auto* p) { return p->picture(); });
}

// Serves both the picture blocks of a FLAC file and the pictures inside a Xiph comment, which
// TagLib presents as the same type.
TagLib::ByteVector flacPicture(const TagLib::List<TagLib::FLAC::Picture*>& pictures)
{
    return pick(
        pictures, [](auto* p) { return p->type() == TagLib::FLAC::Picture::FrontCover; },
        [](auto* p) { return p->data(); });
}

// APE tags (WavPack, Musepack, APE) keep a cover as a binary item: a file name, a zero, the bytes.
TagLib::ByteVector apePicture(TagLib::APE::Tag* tag)
{
    if (!tag) return {};
    const auto& items = tag->itemListMap();
    // TagLib keys this map in upper case, hence the spelling. The front cover is tried first; an
    // item that is not binary or has no zero byte is passed over for the next key.
    for (const char* key : {"COVER ART (FRONT)", "COVER ART (OTHER)"}) {
        const auto found = items.find(key);
        if (found == items.end() || found->second.type() != TagLib::APE::Item::Binary) continue;
        const TagLib::ByteVector data = found->second.binaryData();
        const int zero = data.find('\0');
        // The picture starts right after the zero: behind the nine characters of "cover.jpg" the
        // zero is at 9 and the bytes are taken from 10 on.
        if (zero >= 0) return data.mid(unsigned(zero) + 1);
    }
    return {};
}

// The covers in "covr" carry no front or back mark, so the first one is taken.
TagLib::ByteVector mp4Picture(TagLib::MP4::Tag* tag)
{
    if (!tag || !tag->contains("covr")) return {};
    const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
    return covers.isEmpty() ? TagLib::ByteVector() : covers.front().data();
}

// Makes the same choice as pick(), the front cover or else the first, but written out, since these
// pictures are held by value and pick() walks pointers. Attributes that do not parse as a picture
// are dropped first, so they cannot become the fallback.
TagLib::ByteVector asfPicture(TagLib::ASF::Tag* tag)
{
    if (!tag || !tag->contains("WM/Picture")) return {};
    TagLib::List<TagLib::ASF::Picture> pictures;
    for (const TagLib::ASF::Attribute& attribute : tag->attribute("WM/Picture")) {
        const TagLib::ASF::Picture picture = attribute.toPicture();
        if (picture.isValid()) pictures.append(picture);
    }
    for (const TagLib::ASF::Picture& picture : pictures)
        if (picture.type() == TagLib::ASF::Picture::FrontCover) return picture.picture();
    return pictures.isEmpty() ? TagLib::ByteVector() : pictures.front().picture();
}

// The static_casts hold only if `format` is the value openTagged created `file` with; any other
// value is undefined behaviour. The has...Tag() checks come first because TagLib may hand out an
// empty tag object for a tag the file does not have.
TagLib::ByteVector coverOf(TagLib::File& file, MusicFormat format)
{
    switch (format) {
    case MusicFormat::Mp3: {
        auto& mpeg = static_cast<TagLib::MPEG::File&>(file);
        return mpeg.hasID3v2Tag() ? id3Picture(mpeg.ID3v2Tag()) : TagLib::ByteVector();
    }
    case MusicFormat::Wav: {
        auto& wav = static_cast<TagLib::RIFF::WAV::File&>(file);
        return wav.hasID3v2Tag() ? id3Picture(wav.ID3v2Tag()) : TagLib::ByteVector();
    }
    case MusicFormat::Flac: {
        auto& flac = static_cast<TagLib::FLAC::File&>(file);
        TagLib::ByteVector bytes = flacPicture(flac.pictureList());
        // Some FLAC files carry their cover in the comment instead of a picture block; it is
        // looked at only when the blocks gave no bytes.
        if (bytes.isEmpty() && flac.hasXiphComment()) bytes = flacPicture(flac.xiphComment()->pictureList());
        return bytes;
    }
    case MusicFormat::OggVorbis:
    case MusicFormat::Opus:
        if (auto* comment = dynamic_cast<TagLib::Ogg::XiphComment*>(file.tag())) return flacPicture(comment->pictureList());
        return {};
    case MusicFormat::Mp4: return mp4Picture(static_cast<TagLib::MP4::File&>(file).tag());
    case MusicFormat::Aiff: {
        auto& aiff = static_cast<TagLib::RIFF::AIFF::File&>(file);
        return aiff.hasID3v2Tag() ? id3Picture(aiff.tag()) : TagLib::ByteVector();
    }
    case MusicFormat::WavPack: {
        auto& wavPack = static_cast<TagLib::WavPack::File&>(file);
        return wavPack.hasAPETag() ? apePicture(wavPack.APETag()) : TagLib::ByteVector();
    }
    case MusicFormat::Musepack: {
        auto& mpc = static_cast<TagLib::MPC::File&>(file);
        return mpc.hasAPETag() ? apePicture(mpc.APETag()) : TagLib::ByteVector();
    }
    case MusicFormat::Ape: {
        auto& ape = static_cast<TagLib::APE::File&>(file);
        return ape.hasAPETag() ? apePicture(ape.APETag()) : TagLib::ByteVector();
    }
    case MusicFormat::Wma: return asfPicture(static_cast<TagLib::ASF::File&>(file).tag());
    }
    return {};
}

// Expects a code point up to 0x10ffff that is no surrogate and checks neither; cleanTagText sorts
// those out before calling. Example: 0x20ac takes the three-byte branch and becomes e2 82 ac.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

} // namespace

// Expects a bare file name, not a path: the test for a leading dot, which makes ".mp3" a hidden
// file without an extension, works only at position 0. The last dot decides, and a name ending in
// a dot gives an empty extension that matches nothing.
std::optional<MusicFormat> musicFormatForName(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = fileName.substr(dot + 1);
    // The cast matters: std::tolower is undefined for negative values, which bytes of a UTF-8 name
    // can be where char is signed.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "mp3") return MusicFormat::Mp3;
    if (ext == "flac") return MusicFormat::Flac;
    if (ext == "ogg" || ext == "oga") return MusicFormat::OggVorbis;
    if (ext == "opus") return MusicFormat::Opus;
    if (ext == "wav") return MusicFormat::Wav;
    if (ext == "m4a") return MusicFormat::Mp4;
    if (ext == "aif" || ext == "aiff" || ext == "aifc") return MusicFormat::Aiff;
    if (ext == "wv") return MusicFormat::WavPack;
    if (ext == "mpc") return MusicFormat::Musepack;
    if (ext == "wma") return MusicFormat::Wma;
    if (ext == "ape") return MusicFormat::Ape;
    return std::nullopt;
}

namespace skipped {

// The list also holds extensions that musicFormatForName accepts, such as "m4a" and "wma". A true
// answer therefore means an unread format only for a name that musicFormatForName has already
// turned down.
bool isOtherFormatName(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = fileName.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kSoundAndVideo[] = {"aac", "ac3", "aif", "aifc", "aiff", "alac", "amr", "ape", "au",
                                                 "avi", "caf", "dff", "dsf", "dts", "flv", "m4a", "m4b", "m4p",
                                                 "m4v", "mid", "midi", "mka", "mkv", "mod", "mov", "mp2", "mp4",
                                                 "mpc", "mpeg", "mpg", "ogv", "ra", "rm", "s3m", "shn", "spx",
                                                 "tak", "tta", "voc", "w64", "weba", "webm", "wma", "wmv", "wv",
                                                 "xm"};
    return std::any_of(std::begin(kSoundAndVideo), std::end(kSoundAndVideo), [&](const char* e) { return ext == e; });
}

std::string notMusic() { return "not music"; }
std::string otherFormat() { return "not a format we read"; }

// The result starts with "damaged" whatever the detail, which is what kindOf goes by.
std::string damaged(const std::string& detail)
{
    std::string said = detail;
    // A library that reports a failure with the text of success ("No Error.") says nothing.
    for (const char* empty : {"No Error.", "No error", "Success"}) {
        // A phrase is removed only where it ends the text. "cannot be decoded: No error" loses the
        // phrase, then the loop below takes off the space and the colon, leaving "damaged (cannot
        // be decoded)".
        const size_t at = said.find(empty);
        if (at != std::string::npos && at + std::string(empty).size() == said.size()) said.erase(at);
    }
    while (!said.empty() && (said.back() == ' ' || said.back() == ':')) said.pop_back();
    return said.empty() ? "damaged" : "damaged (" + said + ")";
}

// `mode` is the st_mode of a stat call. Each answer begins with notMusic(), so kindOf files them
// all under the same kind.
std::string notAFile(unsigned mode)
{
    if (S_ISFIFO(mode)) return notMusic() + " (a named pipe)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return notMusic() + " (a device)";
    if (S_ISSOCK(mode)) return notMusic() + " (a socket)";
    return notMusic();
}

// rfind(text, 0) == 0 asks whether `why` begins with the text. Rewording a reason at its start
// therefore changes its kind, and a beginning not known here counts as Other.
Kind kindOf(const std::string& why)
{
    if (why.rfind(notMusic(), 0) == 0) return Kind::NotMusic;
    if (why.rfind(otherFormat(), 0) == 0) return Kind::OtherFormat;
    if (why.rfind("damaged", 0) == 0) return Kind::Damaged;
    return Kind::Other;
}

std::string fromReader(const std::string& why)
{
    if (why.empty()) return damaged({});
    // A reason already in these words is returned as it is, so passing one through twice does not
    // wrap it as "damaged (damaged (...))".
    if (kindOf(why) != Kind::Other) return why;
    // These beginnings must match the reasons as they are written: readTrackTags sets the first
    // and the third. If one is reworded there but not here, a file that is merely locked or over a
    // bound would be reported as damaged.
    for (const char* ours : {"cannot be opened", "longer than", "its tags are larger"})
        if (why.rfind(ours, 0) == 0) return why;
    return damaged(why);
}

} // namespace skipped

// Nullopt and the empty string differ: the first means broken surrogates, the second a field with
// nothing but spaces or no text. A broken surrogate counts only if the loop reaches it; behind a
// zero unit or past the byte bound it goes unseen.
std::optional<std::string> cleanTagText(const std::u16string& units, size_t maxBytes)
{
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xd800 && c <= 0xdbff) {
            if (i + 1 >= units.size() || units[i + 1] < 0xdc00 || units[i + 1] > 0xdfff) return std::nullopt;
            // Joins the two halves and steps over the second. For d83c dfb5: 0x3c << 10 is 0xf000,
            // plus 0x10000 is 0x1f000, plus 0x3b5 gives 0x1f3b5.
            c = 0x10000 + ((c - 0xd800) << 10) + (units[++i] - 0xdc00);
        } else if (c >= 0xdc00 && c <= 0xdfff) {
            return std::nullopt;
        }
        if (c == 0) break; // a C string's end inside the frame: what follows is padding
        if (c == 0xfffe || c == 0xffff) continue; // not characters, and not allowed in XML
        if (c < 0x20 || c == 0x7f) c = ' ';
        // The character is appended whole and taken back if it does not fit, so the cut never
        // leaves half a UTF-8 sequence. With a bound of 512 and 511 bytes written, a two-byte
        // character would make 513; the text goes back to 511 and ends there.
        const size_t before = out.size();
        appendUtf8(out, c);
        if (out.size() > maxBytes) {
            out.resize(before);
            break;
        }
    }
    // Trimming comes after the cut, so a space left at the end by the cut goes too. Spaces inside
    // the text stay as they are.
    const size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Gives either tags or a reason: every early return sets whyNot and leaves tags empty.
TagReading readTrackTags(const std::string& path, MusicFormat format)
{
    TagReading reading;
    BoundedStream stream(path);
    if (!stream.isOpen()) {
        reading.whyNot = "cannot be opened";
        return reading;
    }
    std::unique_ptr<TagLib::File> file = openTagged(&stream, format, true);
    if (!file || !file->isValid()) {
        // A refused read shows up as an invalid file, so the stream is asked which of the two it
        // was. The budget matters only here: a file that is still valid after a refusal goes on
        // with what TagLib could read.
        reading.whyNot = stream.exceeded() ? "its tags are larger than the service reads"
                                           : skipped::damaged("no music in it that can be read");
        return reading;
    }
    const TagLib::AudioProperties* audio = file->audioProperties();
    const int ms = audio ? audio->lengthInMilliseconds() : 0;
    // A song without a known length is turned away, whatever its tags say.
    if (ms <= 0) {
        reading.whyNot = skipped::damaged("no audio length");
        return reading;
    }
    // From here on nothing turns the file away; a field that is missing or out of bounds keeps its
    // empty or zero default. The length is at least one second: 400 ms rounds to 0 and is raised
    // to 1, while 2500 ms rounds to 3.
    TrackTags tags;
    // What the header claims; the index counts the audio itself and keeps that instead.
    tags.seconds = std::max(1, int(std::lround(ms / 1000.0)));
    const TagLib::PropertyMap properties = file->properties();
    if (const TagLib::Tag* tag = file->tag()) {
        tags.title = textOf(tag->title());
        tags.album = textOf(tag->album());
        // track() is unsigned, so the bound is checked before the conversion to int; a larger
        // number leaves the track at 0.
        if (tag->track() <= 9999) tags.track = int(tag->track());
        // TagLib's own artist glues several with a space.
        tags.artist = joinedTextOf(properties, "ARTIST");
        // Falls back to the plain tag when the property map has no usable artist.
        if (tags.artist.empty()) tags.artist = textOf(tag->artist());
    }
    tags.albumArtist = joinedTextOf(properties, "ALBUMARTIST");
    tags.disc = leadingNumberOf(properties, "DISCNUMBER");
    tags.compilation = flagOf(properties, "COMPILATION");
    tags.year = yearOf(properties);
    tags.buyUrl = urlOf(properties, {"PAYMENTWEBPAGE"});
    tags.pageUrl = urlOf(properties, {"FILEWEBPAGE", "URL"});
    // Picks out the cover only to see whether there is one; the bytes are dropped, and
    // readEmbeddedCover reads the file again when they are wanted.
    tags.embeddedCover = !coverOf(*file, format).isEmpty();
    reading.tags = std::move(tags);
    return reading;
}

// Returns a reference into `tags`, or to the static empty string for a compilation without an
// album artist. Do not keep it longer than `tags`, and do not pass a temporary and hold on to the
// result.
const std::string& albumOwner(const TrackTags& tags)
{
    static const std::string kNone;
    if (!tags.albumArtist.empty()) return tags.albumArtist;
    return tags.compilation ? kNone : tags.artist;
}

// Songs without an album get no identity at all, so they do not fall together under their artist.
// The separator keeps album "AB" by "C" apart from album "A" by "BC". Case counts: "Hits" and
// "hits" give different identities.
std::string albumIdentity(const TrackTags& tags)
{
    if (tags.album.empty()) return {};
    // A separator no cleaned tag text holds (control characters became spaces).
    return tags.album + '\x1f' + albumOwner(tags);
}

// Parses the file afresh with a full read budget of its own, and skips the audio properties, as
// the length is not needed. A file that cannot be opened or parsed gives the same empty result as
// one without a cover.
std::string readEmbeddedCover(const std::string& path, MusicFormat format)
{
    BoundedStream stream(path);
    if (!stream.isOpen()) return {};
    std::unique_ptr<TagLib::File> file = openTagged(&stream, format, false);
    if (!file || !file->isValid()) return {};
    const TagLib::ByteVector bytes = coverOf(*file, format);
    // Built with the size, because picture bytes contain zeros that would end a C string; the copy
    // stays valid after the file and stream are gone.
    return std::string(bytes.data(), bytes.size());
}

} // namespace orvane::demo
