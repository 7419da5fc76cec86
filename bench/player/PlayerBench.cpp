// Player benchmarks, run in one go by bench/run-player-bench (release build, private PulseAudio):
// CPU per minute of audio against mpg123 on the same sink, time from play() to the first audio
// handed to the output, and peak memory of a 60-minute file against a 1-minute one.
// `--cpu-runs N` repeats only the CPU comparison and prints medians, ranges and each thread's share.
#include "ALocalFilePlayer.h"
#include "AudioQueue.h"
#include "Mp3Fixtures.h"
#include "RunLoop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class Done : public QObject, public ALocalFilePlayerDelegate {
public:
    void localFilePlayerIsDone(ALocalFilePlayer*) override { done = true; }
    bool done = false;
};

double cpuSeconds(const rusage& r)
{
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void playToEnd(const QString& path)
{
    Done done;
    ALocalFilePlayer* player = ALocalFilePlayer::sharedInstance();
    player->setDelegate(&done);
    player->play(path);
    player->disableBufferChecking();
    while (!done.done) platform::runLoopFor(0.5); // the owner idles; its own wake-ups are not the player's
    player->setDelegate(nullptr);
}

struct CpuRun {
    double ours = 0;
    double ref = 0;
};

// CPU and voluntary context switches of each of our threads, by thread name, since the process began.
void printThreadCpu()
{
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const QString& tid : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/self/task/" + tid + "/stat"), status("/proc/self/task/" + tid + "/status");
        if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QByteArray name = line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1);
        const QList<QByteArray> f = line.mid(close + 2).split(' '); // f[0] is field 3 (state)
        const double cpu = f.size() > 12 ? double(f[11].toLong() + f[12].toLong()) / double(ticks) : 0.0;
        long switches = 0;
        for (const QByteArray& l : status.readAll().split('\n'))
            if (l.startsWith("voluntary_ctxt_switches:")) switches = l.mid(24).trimmed().toLong();
        std::printf("  thread %-16s cpu %.2f s, voluntary switches %ld\n", name.constData(), cpu, switches);
    }
}

// Both play the same minute at once to the same sink; each one's CPU is its own process's.
CpuRun cpuPerMinute(const QString& minuteFile)
{
    platform::setAudioOutputMode(platform::AudioOutputMode::Auto);
    const pid_t child = fork();
    if (child == 0) {
        execlp("mpg123", "mpg123", "-q", "-o", "pulse", QFile::encodeName(minuteFile).constData(), nullptr);
        _exit(127);
    }
    rusage before{}, after{}, theirs{};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = Clock::now();
    playToEnd(minuteFile);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &after);
    int status = 0;
    wait4(child, &status, 0, &theirs);
    const double ours = cpuSeconds(after) - cpuSeconds(before);
    const double ref = cpuSeconds(theirs);
    std::printf("cpu per minute of audio: player %.3f s, mpg123 -o pulse %.3f s, ratio %.2f (goal <= 1.2); "
                "player wall %.1f s, mpg123 exit %d\n",
                ours, ref, ref > 0 ? ours / ref : 0.0, wall, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return {ours, ref};
}

// Several CPU comparisons in a row, with the median and range of each side and of the ratio.
void cpuPerMinuteRuns(const QString& minuteFile, int runs)
{
    std::vector<double> ours, ref, ratio;
    for (int i = 0; i < runs; ++i) {
        const CpuRun r = cpuPerMinute(minuteFile);
        ours.push_back(r.ours);
        ref.push_back(r.ref);
        ratio.push_back(r.ref > 0 ? r.ours / r.ref : 0.0);
    }
    printThreadCpu();
    const auto summary = [](const char* label, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("%s: median %.3f, range %.3f-%.3f over %zu runs\n", label, v[v.size() / 2], v.front(), v.back(),
                    v.size());
    };
    summary("player cpu s per minute", ours);
    summary("mpg123 cpu s per minute", ref);
    summary("ratio", ratio);
}

void startLatency(const QString& file, platform::AudioOutputMode mode, const char* label, int runs)
{
    platform::setAudioOutputMode(mode);
    std::atomic<Clock::rep> handedAt{0};
    platform::AudioQueue::setFirstHandOffObserver([&] { handedAt = Clock::now().time_since_epoch().count(); });
    ALocalFilePlayer* player = ALocalFilePlayer::sharedInstance();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        Done done;
        player->setDelegate(&done);
        handedAt = 0;
        const auto t0 = Clock::now();
        player->play(file);
        player->disableBufferChecking();
        while (handedAt == 0) platform::runLoopFor(0.001);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::duration(handedAt.load()) - t0.time_since_epoch()).count());
        player->stop();
        while (!done.done) platform::runLoopFor(0.01);
        player->setDelegate(nullptr);
    }
    platform::AudioQueue::setFirstHandOffObserver(nullptr);
    std::sort(ms.begin(), ms.end());
    std::printf("play() to first audio handed to the %s output: median %.2f ms, p90 %.2f ms, max %.2f ms "
                "over %d runs (goal median < 20 ms)\n",
                label, ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(), runs);
}

long peakRssKb()
{
    QFile f("/proc/self/status");
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// A child process plays one file on the null output at high speed and prints its peak RSS.
long peakMemoryOf(const QString& self, const QString& file)
{
    QProcess p;
    p.start(self, {"--memory-run", file});
    p.waitForFinished(-1);
    return p.readAllStandardOutput().trimmed().toLong();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == "--play") { // one file at real time, for profiling by hand
        platform::setAudioOutputMode(platform::AudioOutputMode::Auto);
        playToEnd(args[2]);
        return 0;
    }
    if (args.size() == 3 && args[1] == "--memory-run") {
        platform::setAudioOutputMode(platform::AudioOutputMode::Null);
        platform::setNullAudioOutputSpeed(400.0);
        playToEnd(args[2]);
        std::printf("%ld\n", peakRssKb());
        return 0;
    }

    QTemporaryDir dir;
    const QString minute = dir.filePath("minute.mp3");
    const QByteArray oneMinute = mp3fixtures::encodeTone({44100, 2, 440, 60.0, 128});
    mp3fixtures::writeFile(minute, oneMinute);
    // Constant-bitrate frames follow one another, so sixty copies are one 60-minute stream.
    const QString hour = dir.filePath("hour.mp3");
    {
        QFile f(hour);
        f.open(QIODevice::WriteOnly);
        for (int i = 0; i < 60; ++i) f.write(oneMinute);
    }
    const QString second = dir.filePath("second.mp3");
    mp3fixtures::writeFile(second, mp3fixtures::encodeTone({44100, 2, 440, 1.0, 128}));

    const bool withServer = QProcess::execute("pactl", {"info"}) == 0;
    if (args.size() == 3 && args[1] == "--cpu-runs") { // the CPU comparison alone, several times
        if (!withServer) return 1;
        cpuPerMinuteRuns(minute, std::max(1, args[2].toInt()));
        return 0;
    }
    if (withServer) {
        cpuPerMinute(minute);
        startLatency(second, platform::AudioOutputMode::Auto, "PulseAudio (Qt Multimedia)", 20);
    } else {
        std::printf("no PulseAudio: cpu comparison and server start-up skipped\n");
    }
    startLatency(second, platform::AudioOutputMode::Null, "null", 20);

    const long small = peakMemoryOf(args[0], minute);
    const long large = peakMemoryOf(args[0], hour);
    std::printf("peak memory while playing (VmHWM, null output at 400x): 1-minute file %ld KiB, 60-minute file %ld KiB, "
                "difference %+.1f %% (goal within 5 %%)\n",
                small, large, small > 0 ? 100.0 * double(large - small) / double(small) : 0.0);
    return 0;
}
