// The formats' own encoders write the files and TagLib tags them, as an encoder and a tag editor
// would have.
#include "MusicFolderMaker.h"

#include "catalogue/Mp3Encoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <stdlib.h>

namespace fs = std::filesystem;

namespace musictest {

namespace {

std::vector<int16_t> tone(double seconds, int rate, int channels)
{
    const size_t frames = size_t(seconds * rate);
    std::vector<int16_t> pcm(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[i * size_t(channels) + size_t(c)] = int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(i) / rate));
    return pcm;
}

std::string le(uint32_t v, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xff);
    return out;
}

// The encoders take a WAV of the tone; each kind's own command line makes the file.
void encode(const std::string& path, Kind kind, double seconds)
{
    const std::string source = path + ".source.wav";
    std::ofstream(source, std::ios::binary) << toneWav(seconds, 44100, 2);
    auto ffmpeg = [&](std::vector<std::string> codec) {
        std::vector<std::string> arguments{"-hide_banner", "-loglevel", "error", "-y", "-i", source};
        arguments.insert(arguments.end(), codec.begin(), codec.end());
        arguments.push_back(path);
        run("ffmpeg", arguments);
    };
    switch (kind) {
    case Kind::Flac: ffmpeg({"-c:a", "flac"}); break;
    case Kind::Ogg: ffmpeg({"-c:a", "libvorbis"}); break;
    case Kind::Opus: ffmpeg({"-c:a", "libopus"}); break; // at 48 kHz, the rate Opus has
    case Kind::Aac: ffmpeg({"-c:a", "aac", "-b:a", "128k"}); break;
    case Kind::Alac: ffmpeg({"-c:a", "alac", "-ar", "48000"}); break; // another rate to resample
    case Kind::Aiff: ffmpeg({"-c:a", "pcm_s24be", "-ac", "1"}); break; // mono: widened to both sides
    case Kind::Wma: ffmpeg({"-c:a", "wmav2", "-b:a", "128k"}); break;
    case Kind::WavPack: run("wavpack", {"-q", "-y", source, "-o", path}); break;
    case Kind::Musepack: run("mpcenc", {"--silent", "--overwrite", source, path}); break;
    case Kind::Flac32: {
        // 32 bits a sample: flac takes a WAV of that width.
        const std::string wide = path + ".wide.wav";
        run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", source, "-c:a", "pcm_s32le", "-fflags",
                       "+bitexact", "-map_metadata", "-1", wide});
        run("flac", {"-s", "-f", "-o", path, wide});
        std::filesystem::remove(wide);
        break;
    }
    case Kind::Wav:
        // Mono at half the rate: the service must resample and widen it.
        std::ofstream(path, std::ios::binary) << toneWav(seconds, 22050, 1);
        break;
    case Kind::Mp3: break;
    }
    std::filesystem::remove(source);
}

TagLib::String text(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }

TagLib::ID3v2::AttachedPictureFrame* apic(const std::string& bytes)
{
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType("image/jpeg");
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(TagLib::ByteVector(bytes.data(), unsigned(bytes.size())));
    return frame;
}

TagLib::FLAC::Picture* flacPicture(const std::string& bytes)
{
    auto* picture = new TagLib::FLAC::Picture;
    picture->setMimeType("image/jpeg");
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setData(TagLib::ByteVector(bytes.data(), unsigned(bytes.size())));
    return picture;
}

std::unique_ptr<TagLib::File> open(const std::string& path, Kind kind)
{
    switch (kind) {
    case Kind::Mp3: return std::make_unique<TagLib::MPEG::File>(path.c_str());
    case Kind::Flac: return std::make_unique<TagLib::FLAC::File>(path.c_str());
    case Kind::Ogg: return std::make_unique<TagLib::Ogg::Vorbis::File>(path.c_str());
    case Kind::Opus: return std::make_unique<TagLib::Ogg::Opus::File>(path.c_str());
    case Kind::Wav: return std::make_unique<TagLib::RIFF::WAV::File>(path.c_str());
    case Kind::Flac32: return std::make_unique<TagLib::FLAC::File>(path.c_str());
    case Kind::Aac:
    case Kind::Alac: return std::make_unique<TagLib::MP4::File>(path.c_str());
    case Kind::Aiff: return std::make_unique<TagLib::RIFF::AIFF::File>(path.c_str());
    case Kind::WavPack: return std::make_unique<TagLib::WavPack::File>(path.c_str());
    case Kind::Musepack: return std::make_unique<TagLib::MPC::File>(path.c_str());
    case Kind::Wma: return std::make_unique<TagLib::ASF::File>(path.c_str());
    }
    return nullptr;
}

// The tag a tag editor writes for the kind: ID3v2 for MP3, APE for WavPack and Musepack.
TagLib::Tag* tagOf(TagLib::File& file, Kind kind)
{
    switch (kind) {
    case Kind::Mp3: return static_cast<TagLib::MPEG::File&>(file).ID3v2Tag(true);
    case Kind::WavPack: return static_cast<TagLib::WavPack::File&>(file).APETag(true);
    case Kind::Musepack: return static_cast<TagLib::MPC::File&>(file).APETag(true);
    default: return file.tag();
    }
}

TagLib::ByteVector bytesOf(const std::string& bytes) { return TagLib::ByteVector(bytes.data(), unsigned(bytes.size())); }

void tag(const std::string& path, const Song& song)
{
    auto file = open(path, song.kind);
    if (!file || !file->isValid()) throw std::runtime_error("TagLib cannot open " + path);
    TagLib::Tag* t = tagOf(*file, song.kind);
    t->setTitle(text(song.title));
    t->setArtist(text(song.artist));
    t->setAlbum(text(song.album));
    t->setYear(unsigned(song.year));
    t->setTrack(unsigned(song.track));
    if (!song.buyUrl.empty() || !song.pageUrl.empty() || !song.properties.empty()) {
        TagLib::PropertyMap properties = file->properties();
        if (!song.buyUrl.empty()) properties.replace("PAYMENTWEBPAGE", TagLib::StringList(text(song.buyUrl)));
        if (!song.pageUrl.empty()) properties.replace("FILEWEBPAGE", TagLib::StringList(text(song.pageUrl)));
        for (const auto& [key, values] : song.properties) {
            TagLib::StringList list;
            for (const std::string& value : values) list.append(text(value));
            properties.replace(text(key), list);
        }
        file->setProperties(properties);
    }
    if (song.cover.isValid()) {
        const std::string bytes = pictureBytes(song.cover, song.coverSize);
        switch (song.kind) {
        case Kind::Mp3: static_cast<TagLib::MPEG::File*>(file.get())->ID3v2Tag(true)->addFrame(apic(bytes)); break;
        case Kind::Wav: static_cast<TagLib::RIFF::WAV::File*>(file.get())->ID3v2Tag()->addFrame(apic(bytes)); break;
        case Kind::Aiff: static_cast<TagLib::RIFF::AIFF::File*>(file.get())->tag()->addFrame(apic(bytes)); break;
        case Kind::Flac:
        case Kind::Flac32: static_cast<TagLib::FLAC::File*>(file.get())->addPicture(flacPicture(bytes)); break;
        case Kind::Ogg:
        case Kind::Opus: static_cast<TagLib::Ogg::XiphComment*>(file->tag())->addPicture(flacPicture(bytes)); break;
        case Kind::Aac:
        case Kind::Alac:
            static_cast<TagLib::MP4::File*>(file.get())->tag()->setItem(
                "covr", TagLib::MP4::CoverArtList().append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, bytesOf(bytes))));
            break;
        case Kind::WavPack:
        case Kind::Musepack:
            static_cast<TagLib::APE::Tag*>(t)->setData("COVER ART (FRONT)", bytesOf(std::string("cover.jpg", 10) + bytes));
            break;
        case Kind::Wma: {
            TagLib::ASF::Picture picture;
            picture.setMimeType("image/jpeg");
            picture.setType(TagLib::ASF::Picture::FrontCover);
            picture.setPicture(bytesOf(bytes));
            static_cast<TagLib::ASF::File*>(file.get())->tag()->addAttribute("WM/Picture", TagLib::ASF::Attribute(picture));
            break;
        }
        }
    }
    if (song.kind == Kind::Mp3)
        static_cast<TagLib::MPEG::File*>(file.get())->save(TagLib::MPEG::File::ID3v2);
    else
        file->save();
}

} // namespace

std::string toneMp3(double seconds)
{
    return orvane::demo::Mp3Encoder::encodeAll(tone(seconds, orvane::demo::Mp3Encoder::kSampleRate, 2));
}

std::string toneWav(double seconds, int rate, int channels)
{
    const auto pcm = tone(seconds, rate, channels);
    const uint32_t data = uint32_t(pcm.size() * 2);
    std::string wav = "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(uint32_t(channels), 2) +
                      le(uint32_t(rate), 4) + le(uint32_t(rate * channels * 2), 4) + le(uint32_t(channels * 2), 2) +
                      le(16, 2) + "data" + le(data, 4);
    for (int16_t sample : pcm) wav += le(uint16_t(sample), 2);
    return wav;
}

void run(const std::string& program, const std::vector<std::string>& arguments)
{
    QStringList list;
    for (const std::string& argument : arguments) list << QString::fromStdString(argument);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(program), list);
    const bool ended = process.waitForFinished(120000);
    if (!ended || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(program + " failed: " + process.readAll().toStdString());
}

std::string taggedMp3(const std::string& mp3, const Song& tags)
{
    auto be32 = [](size_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    std::string frames;
    auto frame = [&](const char* id, const std::string& text) {
        if (text.empty()) return;
        // Latin-1 text: an encoding byte of 0, then the text.
        frames += std::string(id) + be32(text.size() + 1) + std::string(2, '\0') + std::string(1, '\0') + text;
    };
    frame("TIT2", tags.title);
    frame("TPE1", tags.artist);
    frame("TALB", tags.album);
    if (tags.year) frame("TYER", std::to_string(tags.year));
    if (tags.track) frame("TRCK", std::to_string(tags.track));
    const size_t n = frames.size();
    const std::string size{char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f), char(n & 0x7f)};
    return std::string("ID3\x03\x00\x00", 6) + size + frames + mp3;
}

std::string pictureBytes(const QColor& color, QSize size, const char* format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

QColor middleColour(const std::string& bytes, QSize* size)
{
    QImage image;
    if (!image.loadFromData(QByteArray(bytes.data(), qsizetype(bytes.size())))) return {};
    if (size) *size = image.size();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

MusicFolder::MusicFolder()
{
    std::string pattern = (fs::temp_directory_path() / "orvane-music-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a music folder");
    fScratch = pattern;
    fPath = fScratch + "/Music";
    fs::create_directories(fPath);
}

MusicFolder::~MusicFolder()
{
    std::error_code ec;
    fs::remove_all(fScratch, ec);
}

void MusicFolder::addFile(const std::string& file, const std::string& bytes)
{
    const fs::path path = pathOf(file);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void MusicFolder::add(const Song& song)
{
    const std::string path = pathOf(song.file);
    fs::create_directories(fs::path(path).parent_path());
    if (song.kind == Kind::Mp3)
        addFile(song.file, toneMp3(song.seconds));
    else
        encode(path, song.kind, song.seconds);
    if (song.tagged) tag(path, song);
}

void MusicFolder::retag(const std::string& path, Kind kind, const std::string& title, int year)
{
    auto file = open(path, kind);
    if (!file || !file->isValid()) throw std::runtime_error("TagLib cannot open " + path);
    file->tag()->setTitle(text(title));
    file->tag()->setYear(unsigned(year));
    file->save();
}

void MusicFolder::embedCover(const std::string& mp3Path, const std::string& pictureBytes)
{
    TagLib::MPEG::File file(mp3Path.c_str());
    if (!file.isValid()) throw std::runtime_error("TagLib cannot open " + mp3Path);
    auto* frame = apic(pictureBytes);
    if (pictureBytes.compare(0, 4, "\x89PNG") == 0) frame->setMimeType("image/png");
    file.ID3v2Tag(true)->addFrame(frame);
    file.save(TagLib::MPEG::File::ID3v2);
}

} // namespace musictest
