// Throughput of a song download on loopback into the private temporary directory: ASongDownload
// and `curl -o` fetch the same body from one in-process server, in alternating rounds, so both see
// the same machine state. Neither side syncs, so this measures writes into the page cache, not the
// disk; curl's figure includes its process start, and its own transfer time is printed beside.
// bench/download/run-download-bench adds the sizes of both sides' file writes.
#include "ASongDownload.h"
#include "TemporaryDirectory.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Resident memory of this process now, in KiB.
long residentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
    return 0;
}

class FinishWaiter : public QObject, public ASongDownloadDelegate {
public:
    bool ended = false;
    bool failed = false;
    void songDownloadDidFinish(ASongDownload*) override { ended = true; }
    void songDownloadError(const QString&) override { ended = failed = true; }
};

struct Round {
    double seconds = 0;
    long rssGrowthKiB = 0;
    double ownSeconds = 0; // curl's own time_total
};

Round runSongDownload(const QString& url, qint64 size)
{
    FinishWaiter waiter;
    auto download = ASongDownload::create(url);
    download->setDelegate(&waiter);
    const long baseline = residentKiB();
    long peak = baseline;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentKiB()); });
    sampler.start(20);
    QElapsedTimer t;
    t.start();
    download->start();
    while (!waiter.ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    Round r{t.nsecsElapsed() / 1e9, peak - baseline};
    sampler.stop();
    const QString path = download->filePath();
    if (waiter.failed || QFileInfo(path).size() != size) {
        std::fprintf(stderr, "bench_download: the download failed\n");
        std::exit(1);
    }
    download.reset();
    QFile::remove(path);
    return r;
}

Round runCurl(const QString& url, const QString& path, qint64 size)
{
    QElapsedTimer t;
    t.start();
    QProcess curl;
    // Its own transfer time is printed too, to show what process start-up adds to the wall time.
    curl.start("curl", {"-s", "-o", path, "-w", "%{time_total}", url});
    // curl needs our server, which runs on its own thread, so waiting here blocks nothing it needs.
    curl.waitForFinished(-1);
    Round r{t.nsecsElapsed() / 1e9, 0};
    r.ownSeconds = curl.readAllStandardOutput().toDouble();
    if (curl.exitCode() != 0 || QFileInfo(path).size() != size) {
        std::fprintf(stderr, "bench_download: curl failed\n");
        std::exit(1);
    }
    QFile::remove(path);
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// "median (lowest–highest)"
std::string medianRange(const std::vector<double>& v, const char* format)
{
    char text[128];
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    const std::string f = std::string(format) + " (" + format + "\u2013" + format + ")";
    std::snprintf(text, sizeof text, f.c_str(), median(v), *low, *high);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? std::atoll(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string body(static_cast<size_t>(megabytes) * 1024 * 1024, 'm');

    httplib::Server server;
    server.Get("/song.mp3", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "audio/mpeg", [&](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(body.data() + offset, std::min<size_t>(length, 1 << 20));
        });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serverThread([&] { server.listen_after_bind(); });
    const QString url = QStringLiteral("http://127.0.0.1:%1/song.mp3").arg(port);
    const QString dir = platform::temporaryDirectory();
    const QString curlPath = dir + "/bench-curl.mp3";

    std::vector<double> ours, theirs, ratios, ownRatios;
    long rssGrowth = 0;
    runCurl(url, curlPath, static_cast<qint64>(body.size())); // warm both sides once
    runSongDownload(url, static_cast<qint64>(body.size()));
    for (int i = 0; i < rounds; ++i) {
        const Round a = runSongDownload(url, static_cast<qint64>(body.size()));
        const Round b = runCurl(url, curlPath, static_cast<qint64>(body.size()));
        ours.push_back(a.seconds);
        theirs.push_back(b.seconds);
        ratios.push_back(b.seconds / a.seconds);
        ownRatios.push_back(b.ownSeconds / a.seconds);
        rssGrowth = std::max(rssGrowth, a.rssGrowthKiB);
        std::printf("round %d: ASongDownload %.3f s (%.0f MB/s), curl %.3f s (%.0f MB/s; its own time %.3f s)\n",
                    i + 1, a.seconds, megabytes / a.seconds, b.seconds, megabytes / b.seconds, b.ownSeconds);
    }
    std::vector<double> ourRates, theirRates;
    for (size_t i = 0; i < ours.size(); ++i) {
        ourRates.push_back(double(megabytes) / ours[i]);
        theirRates.push_back(double(megabytes) / theirs[i]);
    }
    std::printf("%lld MB on loopback into the page cache (%s), %d rounds, median (range):\n",
                static_cast<long long>(megabytes), qPrintable(dir), rounds);
    std::printf("  ASongDownload %s MB/s, curl -o %s MB/s\n", medianRange(ourRates, "%.0f").c_str(),
                medianRange(theirRates, "%.0f").c_str());
    std::printf("  ratio %s (curl's whole process), %s (curl's own transfer time)\n",
                medianRange(ratios, "%.2f").c_str(), medianRange(ownRatios, "%.2f").c_str());
    std::printf("largest growth of resident memory during one ASongDownload: %ld KiB\n", rssGrowth);
    server.stop();
    serverThread.join();
    return 0;
}
