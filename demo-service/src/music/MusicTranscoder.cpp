// Decoding in blocks of a tenth of a second or so, each block resampled, encoded and published to
// the answers before the next is read. The output is cut or padded with silence to the length the
// header promised, so a header that is slightly off never breaks the announced size.
#include "music/MusicTranscoder.h"

#include "catalogue/Mp3Encoder.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvane::demo {

namespace {

constexpr int kBlockFrames = 4096;
constexpr int kOutRate = Mp3Encoder::kSampleRate;

struct SndFile {
    SNDFILE* f = nullptr;
    SF_INFO info{};
    explicit SndFile(const std::string& path) { f = sf_open(path.c_str(), SFM_READ, &info); }
    ~SndFile()
    {
        if (f) sf_close(f);
    }
    SndFile(const SndFile&) = delete;
    SndFile& operator=(const SndFile&) = delete;
};

int16_t toSample(float v)
{
    return int16_t(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
}

// Collects 44.1 kHz stereo frames up to the promised count and hands them to the encoder.
struct Output {
    Output(SongInMaking& m, long long frames) : making(m), wanted(frames) {}
    Mp3Encoder encoder;
    SongInMaking& making;
    long long wanted;
    long long produced = 0;
    std::vector<int16_t> pcm;
    std::string mp3;

    bool add(const float* stereo, long frames)
    {
        const long n = long(std::min<long long>(frames, wanted - produced));
        if (n <= 0) return true;
        pcm.resize(size_t(n) * 2);
        for (long i = 0; i < n * 2; ++i) pcm[size_t(i)] = toSample(stereo[i]);
        produced += n;
        mp3.clear();
        if (!encoder.encode(pcm, mp3)) return false;
        making.append(mp3);
        return true;
    }

    bool finish()
    {
        std::vector<float> silence(size_t(kBlockFrames) * 2, 0.0f);
        while (produced < wanted)
            if (!add(silence.data(), kBlockFrames)) return false;
        mp3.clear();
        if (!encoder.finish(mp3)) return false;
        making.append(mp3);
        return true;
    }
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
    SndFile file(path);
    if (!file.f) {
        why = std::string("cannot be decoded: ") + sf_strerror(nullptr);
        return std::nullopt;
    }
    const SF_INFO& info = file.info;
    // A header may claim anything: a length beyond two hours or a rate no music has is not believed.
    if (info.frames <= 0 || info.samplerate < 8000 || info.samplerate > 384000 || info.channels < 1 ||
        info.channels > 16 || double(info.frames) / info.samplerate > 2.0 * 60 * 60) {
        why = "its audio header gives no usable length";
        return std::nullopt;
    }
    return DecodableLength{info.frames, info.samplerate, info.channels};
}

bool transcodeToMp3(const std::string& path, const DecodableLength& length, SongInMaking& making,
                    const std::atomic<bool>& stop)
{
    SndFile file(path);
    if (!file.f || file.info.channels != length.channels || file.info.samplerate != length.rate) return false;
    Output out(making, length.outputFrames());
    if (!out.encoder.isValid()) return false;

    const int channels = length.channels;
    const bool resample = length.rate != kOutRate;
    int error = 0;
    SRC_STATE* src = resample ? src_new(SRC_SINC_FASTEST, 2, &error) : nullptr;
    if (resample && !src) return false;
    const double ratio = double(kOutRate) / length.rate;
    std::vector<float> in(size_t(kBlockFrames) * size_t(channels));
    std::vector<float> stereo(size_t(kBlockFrames) * 2);
    std::vector<float> resampled(size_t(std::ceil(kBlockFrames * ratio) + 64) * 2);

    bool ok = true;
    bool ended = false;
    while (ok && !ended && !stop.load()) {
        const sf_count_t n = sf_readf_float(file.f, in.data(), kBlockFrames);
        ended = n < kBlockFrames;
        // Mono to both sides; of more channels the first two, the front left and right.
        for (sf_count_t i = 0; i < n; ++i) {
            stereo[size_t(i) * 2] = in[size_t(i) * size_t(channels)];
            stereo[size_t(i) * 2 + 1] = in[size_t(i) * size_t(channels) + (channels > 1 ? 1 : 0)];
        }
        if (!resample) {
            ok = out.add(stereo.data(), long(n));
            continue;
        }
        SRC_DATA data{};
        data.data_in = stereo.data();
        data.input_frames = long(n);
        data.src_ratio = ratio;
        data.end_of_input = ended ? 1 : 0;
        // Feeds the block until the resampler has used it all; at the end until it is drained.
        do {
            data.data_out = resampled.data();
            data.output_frames = long(resampled.size() / 2);
            if (src_process(src, &data) != 0) {
                ok = false;
                break;
            }
            ok = out.add(resampled.data(), data.output_frames_gen);
            data.data_in += data.input_frames_used * 2;
            data.input_frames -= data.input_frames_used;
        } while (ok && (data.input_frames > 0 || (ended && data.output_frames_gen > 0)));
    }
    if (src) src_delete(src);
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
