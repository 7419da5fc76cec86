// How late the main thread's event loop answers during a real listening session: the player's own
// application objects, built as the program builds them, play songs from the service while a
// chain of 2 ms timers records how late each one fires, and the song list is flipped in and out
// every few seconds. Each sample is put down to what the main thread was doing: waiting for a
// service request (its nested event loop), running a flip, or neither.
//
//   zephrola_bench_latency --api-host HOST:PORT [--songs N] [--flip-every SECONDS] [--audio-output auto|null]
#include "AudioQueue.h"
#include "Log.h"
#include "OrvaneEndpoints.h"
#include "PlaybackViewController3.h"
#include "ZephrolaAppDelegate.h"
#include "ZephrolaWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kTickMs = 2;
// A flip runs 0.75 s; its last frames and the work right after it count as part of it.
constexpr qint64 kFlipWindowNs = 900'000'000;

enum Activity { Waiting, Flipping, Other, kActivities };
const char* const kActivityNames[] = {"waiting for a request", "flipping", "neither"};

struct Settings {
    QString apiHost;
    int songs = 3;
    double flipEverySeconds = 3.0;
    bool nullOutput = false;
};

bool parse(int argc, char** argv, Settings& s)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--api-host") s.apiHost = QString::fromLocal8Bit(argv[i + 1]);
        else if (name == "--songs") s.songs = std::max(1, std::atoi(argv[i + 1]));
        else if (name == "--flip-every") s.flipEverySeconds = std::max(1.0, std::atof(argv[i + 1]));
        else if (name == "--audio-output") s.nullOutput = std::strcmp(argv[i + 1], "null") == 0;
        else return false;
    }
    return !s.apiHost.isEmpty();
}

double percentile(std::vector<qint64> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * double(v.size())));
    return double(v[at]) / 1e6;
}

// The lateness samples of one session, by what the main thread was doing.
class LatenessRecorder : public QObject {
public:
    explicit LatenessRecorder(PlaybackViewController3* playback, double flipEverySeconds)
        : fPlayback(playback)
    {
        fClock.start();
        fTick.setSingleShot(true);
        fTick.setTimerType(Qt::PreciseTimer);
        connect(&fTick, &QTimer::timeout, this, &LatenessRecorder::tick);
        fFlips.setTimerType(Qt::PreciseTimer);
        connect(&fFlips, &QTimer::timeout, this, &LatenessRecorder::flip);
        fFlips.start(static_cast<int>(flipEverySeconds * 1000.0));
        schedule();
    }

    void stop()
    {
        fTick.stop();
        fFlips.stop();
    }

    void print() const
    {
        std::vector<qint64> all;
        for (int a = 0; a < kActivities; ++a) {
            const auto& v = fSamples[a];
            all.insert(all.end(), v.begin(), v.end());
            std::printf("latency %-22s samples %7zu  p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms\n", kActivityNames[a],
                        v.size(), percentile(v, 0.5), percentile(v, 0.99), percentile(v, 1.0));
        }
        std::printf("latency %-22s samples %7zu  p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms\n", "all", all.size(),
                    percentile(all, 0.5), percentile(all, 0.99), percentile(all, 1.0));
        std::printf("flips %d\n", fFlipCount);
    }

private:
    void schedule()
    {
        fDue = fClock.nsecsElapsed() + kTickMs * 1'000'000LL;
        fTick.start(kTickMs);
    }

    void tick()
    {
        const qint64 now = fClock.nsecsElapsed();
        Activity activity = Other;
        // The requests wait in a nested event loop of their own; the application's loop is level 1.
        if (QThread::currentThread()->loopLevel() > 1) activity = Waiting;
        if (fFlipStarted >= 0 && now - fFlipStarted < kFlipWindowNs) activity = Flipping;
        fSamples[activity].push_back(std::max<qint64>(0, now - fDue));
        schedule();
    }

    void flip()
    {
        // Alternately to the song list and back, as the toggle button does.
        fFlipStarted = fClock.nsecsElapsed();
        if (fToList) fPlayback->showPlaylistDetails();
        else fPlayback->showAlbumArt();
        fToList = !fToList;
        ++fFlipCount;
    }

    PlaybackViewController3* fPlayback;
    QElapsedTimer fClock;
    QTimer fTick, fFlips;
    qint64 fDue = 0;
    qint64 fFlipStarted = -1;
    bool fToList = true;
    int fFlipCount = 0;
    std::array<std::vector<qint64>, kActivities> fSamples;
};

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (!parse(argc, argv, settings)) {
        std::fprintf(stderr, "usage: %s --api-host HOST:PORT [--songs N] [--flip-every SECONDS] "
                             "[--audio-output auto|null]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zephrola"));
    platform::setAudioOutputMode(settings.nullOutput ? platform::AudioOutputMode::Null : platform::AudioOutputMode::Auto);
    if (!OrvaneEndpoints::setApiHost(settings.apiHost) || !OrvaneEndpoints::setWebHost(settings.apiHost)) return 2;

    ZephrolaAppDelegate delegate;
    PlaybackViewController3* playback = buildZephrolaWindow(delegate);

    LatenessRecorder recorder(playback, settings.flipEverySeconds);
    playback->setExitAfterSongs(settings.songs, [&] {
        recorder.stop();
        recorder.print();
        std::fflush(stdout);
        delegate.requestTermination(); // stops the session and ends the process
    });
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
