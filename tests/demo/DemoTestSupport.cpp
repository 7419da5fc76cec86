// Test helpers for the demo service. The FFT is a plain radix-2 one; the tests only need band sums.
#include "DemoTestSupport.h"

#include "ASongsUrlParser.h"
#include "ATopYearPlaylistsParser.h"
#include "MAppSettingParser.h"
#include "Mp3Reference.h"
#include "XmlParser.h"

#include <QProcess>
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace demotest {

Answer get(const std::string& baseUrl, const std::string& pathAndQuery)
{
    httplib::Client client(baseUrl);
    client.set_read_timeout(60, 0);
    Answer answer;
    auto res = client.Get(pathAndQuery);
    if (!res) return answer;
    answer.status = res->status;
    answer.body = res->body;
    answer.contentType = res->get_header_value("Content-Type");
    if (res->has_header("Content-Length")) answer.contentLength = std::stoll(res->get_header_value("Content-Length"));
    return answer;
}

std::string pathOf(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return path == std::string::npos ? "/" : url.substr(path);
}

namespace {
template <typename Reader>
bool run(Reader& reader, const std::string& xml)
{
    platform::XmlParser parser(QByteArray::fromStdString(xml));
    return parser.parse(reader);
}
} // namespace

std::optional<QList<APlaylistPtr>> readChartList(const std::string& xml)
{
    ATopYearPlaylistsParser reader;
    if (!run(reader, xml)) return std::nullopt;
    return reader.getPlaylists();
}

std::optional<QList<ASongPtr>> readSongList(const std::string& xml)
{
    ASongsUrlParser reader;
    if (!run(reader, xml)) return std::nullopt;
    return reader.getSongs();
}

ASongPtr readPlay(const std::string& xml)
{
    APlayUrlParser reader;
    if (!run(reader, xml)) return nullptr;
    return reader.getSong();
}

std::optional<QList<MAppSettingPtr>> readSettings(const std::string& xml)
{
    MAppSettingParser reader;
    if (!run(reader, xml)) return std::nullopt;
    return reader.getAppSettings();
}

DecodedMp3 decodeMp3(const std::string& data)
{
    const mp3reference::Decoded decoded = mp3reference::decode(QByteArray::fromRawData(data.data(), qsizetype(data.size())));
    DecodedMp3 out;
    out.rate = decoded.sampleRate;
    out.channels = decoded.channels;
    for (size_t i = 0; out.channels > 0 && i + size_t(out.channels) <= decoded.samples.size(); i += size_t(out.channels)) {
        float sum = 0;
        for (int c = 0; c < out.channels; ++c) sum += float(decoded.samples[i + size_t(c)]) / 32768.0f;
        out.mono.push_back(sum / float(out.channels));
    }
    // The service's music is 44.1 kHz: a stream at another rate does not count as decoded.
    out.ok = decoded.ok && out.rate == 44100 && !out.mono.empty();
    return out;
}

namespace {
void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}
} // namespace

Spectrum spectrumOf(const DecodedMp3& audio)
{
    Spectrum s;
    constexpr size_t kWindow = 4096;
    if (audio.mono.size() < kWindow || audio.rate <= 0) return s;
    std::vector<double> power(kWindow / 2, 0.0);
    // Windows every quarter second cover the melody, the chords and the drums.
    const size_t hop = size_t(audio.rate / 4);
    for (size_t start = 0; start + kWindow <= audio.mono.size(); start += hop) {
        std::vector<std::complex<double>> a(kWindow);
        for (size_t i = 0; i < kWindow; ++i)
            a[i] = audio.mono[start + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(kWindow - 1)));
        fft(a);
        for (size_t k = 0; k < kWindow / 2; ++k) power[k] += std::norm(a[k]);
    }
    double total = 0;
    std::vector<double> inRange;
    for (size_t k = 1; k < power.size(); ++k) {
        const double hz = double(k) * double(audio.rate) / double(kWindow);
        if (hz < kBandEdges.front() || hz >= kBandEdges.back()) continue;
        total += power[k];
        inRange.push_back(power[k]);
        for (size_t b = 0; b < s.bandShare.size(); ++b)
            if (hz >= kBandEdges[b] && hz < kBandEdges[b + 1]) s.bandShare[b] += power[k];
    }
    if (total > 0) {
        for (double& share : s.bandShare) share /= total;
        std::sort(inRange.begin(), inRange.end(), std::greater<>());
        double sum = 0;
        for (double p : inRange) {
            if (sum >= 0.8 * total) break;
            sum += p;
            ++s.binsForMostPower;
        }
    }
    double sum = 0;
    for (float v : audio.mono) sum += double(v) * v;
    s.rms = std::sqrt(sum / double(audio.mono.size()));
    return s;
}

std::string startStandAlone(QProcess& program, const QString& executable, const QStringList& arguments,
                            const QStringList& launcher)
{
    program.setProcessChannelMode(QProcess::SeparateChannels);
    const QStringList command = launcher + QStringList{executable, "--port", "0"} + arguments;
    program.start(command.front(), command.mid(1));
    if (!program.waitForStarted(30000)) return {};
    QByteArray line;
    while (!line.contains('\n') && program.waitForReadyRead(60000)) line += program.readAllStandardOutput();
    const QString text = QString::fromUtf8(line).trimmed();
    const QString prefix = QStringLiteral("listening on ");
    if (!text.startsWith(prefix + QStringLiteral("http://127.0.0.1:"))) return {};
    return text.mid(prefix.size()).toStdString();
}

} // namespace demotest
