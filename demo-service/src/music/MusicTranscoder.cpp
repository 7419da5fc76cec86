// FFmpeg reads the file only through a descriptor of ours and opens nothing else: no protocol, no
// second file a playlist or a reference inside the file may name. Only the demuxers and decoders of
// the formats served are allowed, and probing reads a bounded amount. Each packet is decoded,
// resampled, encoded and published to the answers before the next is read. The output is cut or
// padded with silence to the length counted beforehand, so a decoder that gives a few samples more
// or fewer (encoder delay, a damaged frame) never breaks the announced size.
#include "music/MusicTranscoder.h"

#include "catalogue/Mp3Encoder.h"
#include "music/MusicTags.h"

#include "music/FfmpegLibraries.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvane::demo {

namespace {

constexpr int kOutRate = Mp3Encoder::kSampleRate;
constexpr int kSilenceBlock = 4096;
constexpr int kIoBufferBytes = 64 * 1024;
// What the format probe and the stream analysis may read: enough for any real header (a FLAC's
// picture block is read by the demuxer itself, not the probe), and no more for a crafted one.
constexpr int64_t kProbeBytes = 2 * 1024 * 1024;
constexpr int64_t kAnalyseMicroseconds = 5 * 1000 * 1000;
// The demuxers and decoders of the formats served; FFmpeg refuses any other a file may ask for.
constexpr const char* kDemuxers = "flac,ogg,wav,w64,aiff,mov,mp4,m4a,wv,mpc,mpc8,asf,ape";
constexpr const char* kDecoders =
    "flac,vorbis,opus,aac,aac_fixed,alac,wavpack,mpc7,mpc8,wmav1,wmav2,wmapro,wmalossless,ape,mp3float,mp3,"
    "pcm_u8,pcm_s8,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_s32be,pcm_f32le,pcm_f32be,pcm_f64le,"
    "pcm_f64be,pcm_alaw,pcm_mulaw,adpcm_ima_wav,adpcm_ms";

// FFmpeg's functions, once an AudioInput has loaded them; only called after that.
const ffmpeg::Functions& ff()
{
    std::string unused;
    return *ffmpeg::functions(unused);
}

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (ff().av_strerror(code, text, sizeof text) != 0 || !text[0]) return "error " + std::to_string(code);
    return text;
}

int readFile(void* opaque, uint8_t* buffer, int size)
{
    const int fd = *static_cast<int*>(opaque);
    ssize_t n;
    do {
        n = ::read(fd, buffer, size_t(size));
    } while (n < 0 && errno == EINTR);
    if (n == 0) return AVERROR_EOF;
    return n < 0 ? AVERROR(errno) : int(n);
}

int64_t seekFile(void* opaque, int64_t offset, int whence)
{
    const int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

int refuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// One audio file opened for reading: the demuxer on our descriptor, its best audio stream, and a
// decoder for it once asked for.
class AudioInput {
public:
    AudioInput() = default;
    ~AudioInput()
    {
        if (fLoaded) {
            ff().avcodec_free_context(&fDecoder);
            ff().avformat_close_input(&fFormat);
            if (fIo) ff().av_freep(&fIo->buffer);
            ff().avio_context_free(&fIo);
        }
        if (fFd >= 0) ::close(fFd);
    }
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    bool open(const std::string& path, std::string& why)
    {
        std::string unloadable;
        if (!ffmpeg::functions(unloadable)) {
            why = skipped::otherFormat() + " (" + unloadable + ")";
            return false;
        }
        fLoaded = true;
        fFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fFd < 0) {
            why = "cannot be opened";
            return false;
        }
        auto* buffer = static_cast<unsigned char*>(ff().av_malloc(kIoBufferBytes));
        fIo = buffer ? ff().avio_alloc_context(buffer, kIoBufferBytes, 0, &fFd, readFile, nullptr, seekFile) : nullptr;
        fFormat = fIo ? ff().avformat_alloc_context() : nullptr;
        if (!fFormat) {
            if (!fIo) ff().av_free(buffer);
            why = "cannot be decoded: out of memory";
            return false;
        }
        fFormat->pb = fIo;
        fFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
        fFormat->probesize = kProbeBytes;
        fFormat->max_analyze_duration = kAnalyseMicroseconds;
        fFormat->format_whitelist = ff().av_strdup(kDemuxers);
        fFormat->codec_whitelist = ff().av_strdup(kDecoders);
        fFormat->protocol_whitelist = ff().av_strdup("file");
        fFormat->io_open = refuseToOpen;
        if (const int r = ff().avformat_open_input(&fFormat, "", nullptr, nullptr); r < 0) {
            why = "cannot be decoded: " + errorText(r); // the context is freed by the failure
            return false;
        }
        for (unsigned i = 0; i < fFormat->nb_streams; ++i)
            fFormat->streams[i]->discard = fFormat->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        if (!complete(bestAudio()) && ff().avformat_find_stream_info(fFormat, nullptr) < 0) {
            why = "cannot be decoded: no audio stream found";
            return false;
        }
        fStream = bestAudio();
        if (!fStream) {
            why = "cannot be decoded: no audio stream found";
            return false;
        }
        const AVCodecParameters* p = fStream->codecpar;
        // A header may claim anything: a rate or a channel count no music has is not believed.
        if (p->sample_rate < 8000 || p->sample_rate > 384000 || p->ch_layout.nb_channels < 1 || p->ch_layout.nb_channels > 16) {
            why = "its audio header gives no usable format";
            return false;
        }
        return true;
    }

    AVStream* stream() const { return fStream; }

    bool openDecoder(std::string& why)
    {
        const AVCodec* codec = ff().avcodec_find_decoder(fStream->codecpar->codec_id);
        fDecoder = codec ? ff().avcodec_alloc_context3(codec) : nullptr;
        if (!fDecoder || ff().avcodec_parameters_to_context(fDecoder, fStream->codecpar) < 0) {
            why = skipped::otherFormat() + " (no decoder for its audio)";
            return false;
        }
        fDecoder->thread_count = 1;
        fDecoder->pkt_timebase = fStream->time_base;
        fDecoder->codec_whitelist = ff().av_strdup(kDecoders);
        if (const int r = ff().avcodec_open2(fDecoder, codec, nullptr); r < 0) {
            why = "cannot be decoded: " + errorText(r);
            return false;
        }
        return true;
    }

    // The stream's packets in order, until the end, a read error (a file cut short, damage the
    // demuxer cannot pass) or `each` says stop.
    void packets(const std::function<bool(AVPacket&)>& each)
    {
        AVPacket* packet = ff().av_packet_alloc();
        if (!packet) return;
        while (ff().av_read_frame(fFormat, packet) >= 0) {
            const bool ours = packet->stream_index == fStream->index;
            const bool more = !ours || each(*packet);
            ff().av_packet_unref(packet);
            if (!more) break;
        }
        ff().av_packet_free(&packet);
    }

    // Every decoded frame, to the end or until `each` says stop; a packet the decoder refuses
    // (damage) is passed over. False when `each` stopped.
    bool decode(const std::function<bool(const AVFrame&)>& each)
    {
        AVFrame* frame = ff().av_frame_alloc();
        if (!frame) return false;
        bool more = true;
        auto drain = [&] {
            while (more && ff().avcodec_receive_frame(fDecoder, frame) == 0) {
                more = each(*frame);
                ff().av_frame_unref(frame);
            }
        };
        packets([&](AVPacket& packet) {
            if (ff().avcodec_send_packet(fDecoder, &packet) == 0) drain();
            return more;
        });
        if (more && ff().avcodec_send_packet(fDecoder, nullptr) == 0) drain();
        ff().av_frame_free(&frame);
        return more;
    }

    // Feeds one packet (null: the end) to the decoder; true once it gives a frame of sound.
    bool decodesSound(const AVPacket* packet)
    {
        if (ff().avcodec_send_packet(fDecoder, packet) < 0) return false;
        AVFrame* frame = ff().av_frame_alloc();
        bool sound = false;
        while (frame && ff().avcodec_receive_frame(fDecoder, frame) == 0) {
            sound = sound || frame->nb_samples > 0;
            ff().av_frame_unref(frame);
        }
        ff().av_frame_free(&frame);
        return sound;
    }

private:
    AVStream* bestAudio() const
    {
        const int index = ff().av_find_best_stream(fFormat, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        return index >= 0 ? fFormat->streams[index] : nullptr;
    }
    static bool complete(const AVStream* stream)
    {
        return stream && stream->codecpar->codec_id != AV_CODEC_ID_NONE && stream->codecpar->sample_rate > 0 &&
               stream->codecpar->ch_layout.nb_channels > 0;
    }

    bool fLoaded = false;
    int fFd = -1;
    AVIOContext* fIo = nullptr;
    AVFormatContext* fFormat = nullptr;
    AVStream* fStream = nullptr;
    AVCodecContext* fDecoder = nullptr;
};

// Collects 44.1 kHz stereo frames up to the promised count and hands them to the encoder.
struct Output {
    Output(SongInMaking& m, long long frames) : making(m), wanted(frames) {}
    Mp3Encoder encoder;
    SongInMaking& making;
    long long wanted;
    long long produced = 0;
    std::vector<int16_t> pcm;
    std::string mp3;

    bool add(const int16_t* stereo, long frames)
    {
        const long n = long(std::min<long long>(frames, wanted - produced));
        if (n <= 0) return true;
        pcm.assign(stereo, stereo + size_t(n) * 2);
        produced += n;
        mp3.clear();
        if (!encoder.encode(pcm, mp3)) return false;
        making.append(mp3);
        return true;
    }

    bool finish()
    {
        const std::vector<int16_t> silence(size_t(kSilenceBlock) * 2, 0);
        while (produced < wanted)
            if (!add(silence.data(), kSilenceBlock)) return false;
        mp3.clear();
        if (!encoder.finish(mp3)) return false;
        making.append(mp3);
        return true;
    }
};

// FFmpeg's resampler, set up from the first decoded frame: any rate, layout and sample format to
// 44.1 kHz stereo 16-bit, mixing down what has more channels.
class Resampler {
public:
    ~Resampler()
    {
        if (fSwr) ff().swr_free(&fSwr);
    }

    // The frame's samples converted; false when they cannot be (the stream changed its format
    // midway: such a frame is left out by the caller).
    bool convert(const AVFrame* frame, std::vector<int16_t>& out, int& frames)
    {
        frames = 0;
        if (!fSwr && frame && !setUp(*frame)) return false;
        if (!fSwr) return true;
        if (frame && (frame->sample_rate != fRate || frame->format != fFormat || frame->ch_layout.nb_channels != fChannels))
            return false;
        const int room = ff().swr_get_out_samples(fSwr, frame ? frame->nb_samples : 0) + 32;
        out.resize(size_t(room) * 2);
        uint8_t* planes[] = {reinterpret_cast<uint8_t*>(out.data())};
        frames = ff().swr_convert(fSwr, planes, room, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                             frame ? frame->nb_samples : 0);
        if (frames < 0) frames = 0;
        return true;
    }

private:
    bool setUp(const AVFrame& frame)
    {
        AVChannelLayout in{};
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || ff().av_channel_layout_check(&frame.ch_layout) == 0)
            ff().av_channel_layout_default(&in, frame.ch_layout.nb_channels);
        else if (ff().av_channel_layout_copy(&in, &frame.ch_layout) < 0)
            return false;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        const bool ok = ff().swr_alloc_set_opts2(&fSwr, &stereo, AV_SAMPLE_FMT_S16, kOutRate, &in, AVSampleFormat(frame.format),
                                            frame.sample_rate, 0, nullptr) == 0 &&
                        ff().swr_init(fSwr) == 0;
        ff().av_channel_layout_uninit(&in);
        if (!ok) {
            ff().swr_free(&fSwr);
            return false;
        }
        fRate = frame.sample_rate;
        fFormat = frame.format;
        fChannels = frame.ch_layout.nb_channels;
        return true;
    }

    SwrContext* fSwr = nullptr;
    int fRate = 0, fFormat = -1, fChannels = 0;
};

} // namespace

long long DecodableLength::outputFrames() const
{
    if (rate <= 0) return 0;
    return rate == kOutRate ? frames : (frames * kOutRate + rate / 2) / rate;
}

int DecodableLength::seconds() const
{
    return rate > 0 ? std::max(1, int(std::lround(double(frames) / rate))) : 0;
}

std::optional<DecodableLength> probeDecodable(const std::string& path, std::string& why)
{
    AudioInput input;
    if (!input.open(path, why) || !input.openDecoder(why)) return std::nullopt;
    const AVStream* stream = input.stream();
    const int rate = stream->codecpar->sample_rate;
    const long long longest = (MusicTagLimits::kMaxSeconds + 1LL) * rate;
    // The packets' own durations, counted: a header's total may be wrong or the file cut short.
    // The first packets are decoded too, until one gives sound: a decoder may know a codec and
    // still not decode this variant of it (FLAC of 32 bits in FFmpeg 5), which would play as silence.
    long long ticks = 0;
    // Musepack's demuxer gives each packet a length rounded to a large block (3.3 s for 4.4 s of
    // sound): its samples are counted as decoded.
    const AVCodecID codec = stream->codecpar->codec_id;
    bool unknown = codec == AV_CODEC_ID_MUSEPACK7 || codec == AV_CODEC_ID_MUSEPACK8, sounds = false;
    if (!unknown) input.packets([&](AVPacket& packet) {
        if (!sounds) sounds = input.decodesSound(&packet);
        if (packet.duration <= 0) unknown = true;
        ticks += std::max<int64_t>(0, packet.duration);
        return !unknown && ff().av_rescale_q(ticks, stream->time_base, AVRational{1, rate}) <= longest;
    });
    if (!sounds && !unknown && !input.decodesSound(nullptr)) {
        why = skipped::otherFormat() + " (its decoder gives no sound for this kind of it)";
        return std::nullopt;
    }
    long long frames = unknown ? 0 : ff().av_rescale_q(ticks, stream->time_base, AVRational{1, rate});
    if (unknown) {
        // A demuxer that does not know its packets' lengths: the samples are counted as decoded.
        AudioInput again;
        if (!again.open(path, why) || !again.openDecoder(why)) return std::nullopt;
        again.decode([&](const AVFrame& frame) {
            if (frame.sample_rate == rate) frames += frame.nb_samples;
            return frames <= longest;
        });
    }
    if (frames <= 0) {
        why = "holds no audio that can be decoded";
        return std::nullopt;
    }
    if (frames > MusicTagLimits::kMaxSeconds * (long long)rate) {
        why = "longer than two hours";
        return std::nullopt;
    }
    return DecodableLength{frames, rate, stream->codecpar->ch_layout.nb_channels};
}

bool transcodeToMp3(const std::string& path, const DecodableLength& length, SongInMaking& making,
                    const std::atomic<bool>& stop)
{
    AudioInput input;
    std::string why;
    if (!input.open(path, why) || input.stream()->codecpar->sample_rate != length.rate || !input.openDecoder(why))
        return false;
    Output out(making, length.outputFrames());
    if (!out.encoder.isValid()) return false;
    Resampler resampler;
    std::vector<int16_t> stereo;
    bool ok = true;
    input.decode([&](const AVFrame& frame) {
        int frames = 0;
        if (resampler.convert(&frame, stereo, frames)) ok = out.add(stereo.data(), frames);
        return ok && !stop.load() && out.produced < out.wanted;
    });
    // What the resampler still holds.
    for (int frames = 1; ok && frames > 0 && out.produced < out.wanted;) {
        resampler.convert(nullptr, stereo, frames);
        ok = out.add(stereo.data(), frames);
    }
    return ok && !stop.load() && out.finish();
}

MusicTranscoder::~MusicTranscoder()
{
    stop();
}

std::shared_ptr<SongInMaking> MusicTranscoder::body(long long songId, const std::string& path, long long version)
{
    std::lock_guard lock(fMutex);
    if (fStopping) return nullptr;
    fUse.erase(std::remove(fUse.begin(), fUse.end(), songId), fUse.end());
    fUse.push_back(songId);
    auto found = fSongs.find(songId);
    if (found != fSongs.end() && found->second.version == version) return found->second.making;

    // Finished makers are joined here, so at most kMaxMakers threads are ever left to join.
    size_t running = 0;
    for (auto it = fMakers.begin(); it != fMakers.end();) {
        if (it->done) {
            it->thread.join();
            it = fMakers.erase(it);
        } else {
            ++running, ++it;
        }
    }
    if (running >= kMaxMakers) return nullptr;
    std::string why;
    const std::optional<DecodableLength> length = probeDecodable(path, why);
    if (!length) return nullptr;

    auto making = std::make_shared<SongInMaking>(Mp3Encoder::fileSize(size_t(length->outputFrames())));
    fSongs[songId] = Entry{version, making};
    while (fUse.size() > kSongsKept) {
        fSongs.erase(fUse.front());
        fUse.pop_front();
    }
    Maker& maker = fMakers.emplace_back();
    maker.thread = std::thread([this, path, length = *length, making, &maker] {
        making->finish(transcodeToMp3(path, length, *making, fStopping));
        maker.done = true;
    });
    return making;
}

void MusicTranscoder::stop()
{
    std::list<Maker> makers;
    {
        std::lock_guard lock(fMutex);
        fStopping = true;
        for (auto& [id, entry] : fSongs) entry.making->cancel();
        makers.splice(makers.end(), fMakers);
    }
    for (Maker& maker : makers)
        if (maker.thread.joinable()) maker.thread.join();
}

} // namespace orvane::demo
