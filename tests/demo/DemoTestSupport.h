// What the demo service's tests share: plain HTTP GETs against it, the project's readers over its
// documents, and MP3 decoding with libmpg123 plus a coarse spectrum of the result.
#pragma once

class QProcess;

#include "APlayUrlParser.h"
#include "APlaylist.h"
#include "ASong.h"
#include "MAppSetting.h"

#include <QList>
#include <QStringList>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace demotest {

struct Answer {
    int status = 0;  // 0: no answer (connection failed or cut)
    std::string body;
    std::string contentType;
    long long contentLength = -1;
};

// GET of `pathAndQuery` at `baseUrl`, the whole body read.
Answer get(const std::string& baseUrl, const std::string& pathAndQuery);
// The path and query of an absolute URL on the service.
std::string pathOf(const std::string& url);

// Starts the stand-alone service `program` with `arguments` (on port 0) and waits for its first
// line, "listening on URL"; the URL, or empty when it did not start or said something else.
// With `launcher`, the service is started through it (e.g. {"setpriv", "--reuid=65534", ...}).
std::string startStandAlone(QProcess& program, const QString& executable, const QStringList& arguments,
                            const QStringList& launcher = {});

// The project's readers; none when the document is not well-formed.
std::optional<QList<APlaylistPtr>> readChartList(const std::string& xml);
std::optional<QList<ASongPtr>> readSongList(const std::string& xml);
ASongPtr readPlay(const std::string& xml); // null when broken or without a song
std::optional<QList<MAppSettingPtr>> readSettings(const std::string& xml);

struct DecodedMp3 {
    bool ok = false;          // decoded to the end without an error
    long rate = 0;
    int channels = 0;
    std::vector<float> mono;  // (left + right) / 2, in -1 .. 1
    double seconds() const { return rate ? double(mono.size()) / double(rate) : 0; }
};
DecodedMp3 decodeMp3(const std::string& data);

// Share of the total power in each band: 40-150, 150-400, 400-1000, 1000-2500, 2500-6000, 6000-15000 Hz.
inline constexpr std::array<double, 7> kBandEdges{40, 150, 400, 1000, 2500, 6000, 15000};
struct Spectrum {
    std::array<double, 6> bandShare{};
    int binsForMostPower = 0;   // how many 10.8 Hz bins hold 80% of the power: a tone needs a handful
    double rms = 0;
};
Spectrum spectrumOf(const DecodedMp3& audio);

} // namespace demotest
