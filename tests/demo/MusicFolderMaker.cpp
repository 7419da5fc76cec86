// The formats' own libraries write the files, as an encoder or tag editor would have.
#include "MusicFolderMaker.h"

#include "catalogue/Mp3Encoder.h"

#include <QBuffer>
#include <QByteArray>

#include <sndfile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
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

void writeWithSndfile(const std::string& path, Kind kind, double seconds)
{
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 44100;
    switch (kind) {
    case Kind::Flac: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; break;
    case Kind::Ogg: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
    case Kind::Opus:
        info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
        info.samplerate = 48000; // the only rates Opus has
        break;
    case Kind::Wav:
        // Mono at half the rate: the service must resample and widen it.
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        info.channels = 1;
        info.samplerate = 22050;
        break;
    case Kind::Mp3: return;
    }
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error("libsndfile cannot write " + path + ": " + sf_strerror(nullptr));
    const auto pcm = tone(seconds, info.samplerate, info.channels);
    sf_writef_short(f, pcm.data(), sf_count_t(pcm.size() / size_t(info.channels)));
    sf_close(f);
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
    }
    return nullptr;
}

void tag(const std::string& path, const Song& song)
{
    auto file = open(path, song.kind);
    if (!file || !file->isValid()) throw std::runtime_error("TagLib cannot open " + path);
    TagLib::Tag* t = song.kind == Kind::Mp3 ? static_cast<TagLib::MPEG::File*>(file.get())->ID3v2Tag(true) : file->tag();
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
        case Kind::Flac: static_cast<TagLib::FLAC::File*>(file.get())->addPicture(flacPicture(bytes)); break;
        case Kind::Ogg:
        case Kind::Opus: static_cast<TagLib::Ogg::XiphComment*>(file->tag())->addPicture(flacPicture(bytes)); break;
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
        writeWithSndfile(path, song.kind, song.seconds);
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

} // namespace musictest
