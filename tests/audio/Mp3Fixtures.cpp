// Fixture encoding with libmp3lame (quality kept low: the tests need valid streams, fast).
#include "Mp3Fixtures.h"

#include <QFile>
#include <cmath>
#include <lame/lame.h>

namespace mp3fixtures {
namespace {

QByteArray id3Tag(int approxBytes)
{
    // A private frame of pseudo-random bytes that contains MPEG sync patterns, so a scanner that
    // does not skip the tag exactly finds false frames in it.
    QByteArray payload;
    quint32 x = 12345;
    while (payload.size() < approxBytes) {
        x = x * 1103515245u + 12345u;
        payload.append(char((x >> 16) & 0x7F));
        if (payload.size() % 97 == 0) payload.append("\xFF\xFB\x90\x64", 4);
    }
    QByteArray frame("PRIV");
    const quint32 n = quint32(payload.size());
    frame.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    frame.append("\0\0", 2).append(payload);
    QByteArray tag("ID3\x03\x00\x00", 6);
    const quint32 s = quint32(frame.size()); // sync-safe: seven bits a byte
    tag.append(char((s >> 21) & 0x7F)).append(char((s >> 14) & 0x7F)).append(char((s >> 7) & 0x7F))
        .append(char(s & 0x7F));
    return tag + frame;
}

} // namespace

QByteArray encodeTone(const Tone& tone)
{
    lame_global_flags* gf = lame_init();
    lame_set_in_samplerate(gf, tone.sampleRate);
    lame_set_out_samplerate(gf, tone.sampleRate);
    lame_set_num_channels(gf, tone.channels);
    lame_set_mode(gf, tone.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_quality(gf, 7);
    lame_set_write_id3tag_automatic(gf, 0);
    if (tone.vbr) {
        lame_set_VBR(gf, vbr_default);
        lame_set_VBR_quality(gf, 4);
        lame_set_bWriteVbrTag(gf, 1);
    } else {
        lame_set_VBR(gf, vbr_off);
        lame_set_brate(gf, tone.bitrateKbps);
        lame_set_bWriteVbrTag(gf, tone.infoFrame ? 1 : 0);
        lame_set_free_format(gf, tone.freeFormat ? 1 : 0);
    }
    lame_init_params(gf);

    const int total = int(std::lround(tone.seconds * tone.sampleRate));
    constexpr int kBlock = 4096;
    std::vector<short> left(kBlock), right(kBlock);
    // Room for a block at the highest rate of bytes per sample: free format at 640 kbit/s, 8 kHz.
    std::vector<unsigned char> out(kBlock * 16 + 7200);
    QByteArray mp3;
    for (int done = 0; done < total; done += kBlock) {
        const int n = std::min(kBlock, total - done);
        for (int i = 0; i < n; ++i) {
            const double t = double(done + i) / tone.sampleRate;
            const auto v = short(std::lround(tone.amplitude * 32767.0 * std::sin(2 * M_PI * tone.frequency * t)));
            left[size_t(i)] = v;
            right[size_t(i)] = v;
        }
        const int bytes = lame_encode_buffer(gf, left.data(), tone.channels == 2 ? right.data() : nullptr, n,
                                             out.data(), int(out.size()));
        if (bytes > 0) mp3.append(reinterpret_cast<const char*>(out.data()), bytes);
    }
    const int tail = lame_encode_flush(gf, out.data(), int(out.size()));
    if (tail > 0) mp3.append(reinterpret_cast<const char*>(out.data()), tail);
    if (tone.vbr || tone.infoFrame) {
        // The encoder left room for the Xing frame at the start; fill it in now that sizes are known.
        unsigned char tag[4096];
        const size_t n = lame_get_lametag_frame(gf, tag, sizeof tag);
        if (n > 0 && n <= size_t(mp3.size())) std::memcpy(mp3.data(), tag, n);
    }
    lame_close(gf);
    return tone.id3Bytes > 0 ? id3Tag(tone.id3Bytes) + mp3 : mp3;
}

std::vector<UndecodableBody> undecodableBodies()
{
    constexpr int kSize = 80000;
    QByteArray page("<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head><body>\n");
    while (page.size() < kSize) page.append("<p>The upstream server did not answer in time. Please try again later.</p>\n");
    page.append("</body></html>\n");
    QByteArray noise;
    quint32 x = 2463534242u;
    while (noise.size() < kSize) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        noise.append(char(x & 0xFF));
    }
    // A tag whose sync-safe size says 200 MiB, of which the body holds the first few bytes.
    QByteArray hugeTag("ID3\x04\x00\x00\x64\x00\x00\x00", 10);
    hugeTag.append(QByteArray(kSize, 'p'));
    const QByteArray tone = encodeTone({44100, 2, 440, 1.0, 128});
    // Free-format frames of 5,760 bytes, longer than libmpg123 takes (3,456).
    const QByteArray tooLongFrames = encodeTone({8000, 2, 440, 3.0, 640, false, 0, 0.5, true});
    return {
        {"a web page", page, "no MPEG audio frame in its first"},
        {"zeros", QByteArray(kSize, '\0'), "no MPEG audio frame in its first"},
        {"random bytes", noise, "no MPEG audio frame in its first"},
        {"an ID3 tag that claims 200 MB", hugeTag, "its 80010 bytes end inside an ID3v2 tag that claims 209715210"},
        {"one frame header, then zeros", tone.left(4) + QByteArray(kSize, '\0'), "libmpg123 found no sound in 1 frame"},
        {"free format that libmpg123 cannot decode", tooLongFrames, "libmpg123: "},
    };
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool appendFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(bytes) == bytes.size();
}

double zeroCrossingFrequency(const short* samples, size_t count, int sampleRate)
{
    if (count < 2) return 0;
    size_t first = 0, last = 0, crossings = 0;
    for (size_t i = 1; i < count; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return double(crossings - 1) * sampleRate / double(last - first);
}

double goertzelRatio(const short* samples, size_t count, int sampleRate, double frequency)
{
    if (count == 0) return 0;
    const double w = 2 * M_PI * frequency / sampleRate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = 0; i < count; ++i) {
        const double x = samples[i];
        energy += x * x;
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A pure tone of N samples puts N/2 × its energy into this bin.
    return energy > 0 ? power / (energy * double(count) / 2.0) : 0;
}

} // namespace mp3fixtures
