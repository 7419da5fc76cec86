// The sound server stopped under a song and started again, round after round: the time from the
// server's return (the moment this process can reach it again, see PrivateSoundServer.h) to the
// song heard again on its null sink's monitor, and where the song went on against where the old
// server stopped, both from recordings of the two servers' monitors.
//
//   bench_sound_server_restart [ROUNDS]   (default 10; pulseaudio, pactl, parec and pacat needed)
#include "ALocalFilePlayer.h"
#include "AudioQueue.h"
#include "Mp3Fixtures.h"
#include "Mp3Reference.h"
#include "PrivateSoundServer.h"
#include "SoundServer.h"
#include "SpinUntil.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

constexpr int kRate = 44100;

class Listener : public QObject, public ALocalFilePlayerDelegate {
public:
    void localFilePlayerIsDone(ALocalFilePlayer*) override { done = true; }
    void updateSongPlayTime(qint32 s) override { last = s; }
    bool done = false;
    qint32 last = 0;
};

// Where 512 samples of `ref` from `at` are in `rec` (index in rec less index in ref), and how far
// the match runs each way: the first and last sample of the song heard there.
bool heardAround(const std::vector<short>& rec, const std::vector<short>& ref, size_t at, size_t* first, size_t* last)
{
    constexpr size_t window = 512;
    if (at + window > ref.size()) return false;
    for (size_t j = 0; j + window <= rec.size(); ++j) {
        if (!std::equal(ref.begin() + long(at), ref.begin() + long(at + window), rec.begin() + long(j))) continue;
        const long offset = long(j) - long(at);
        auto same = [&](size_t k) {
            const long i = offset + long(k);
            return i >= 0 && i < long(rec.size()) && rec[size_t(i)] == ref[k];
        };
        *first = *last = at;
        while (*first > 0 && same(*first - 1)) --*first;
        while (*last + 1 < ref.size() && same(*last + 1)) ++*last;
        return true;
    }
    return false;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    PrivateSoundServer::pointThisProcessAtTheDoor();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (!PrivateSoundServer::installed()) {
        std::fprintf(stderr, "pulseaudio, pactl, parec and pacat are needed\n");
        return 2;
    }
    platform::setAudioOutputMode(platform::AudioOutputMode::Auto);
    QTemporaryDir dir;
    const QString path = dir.filePath("song.mp3");
    // A frequency whose phase never repeats at a frame's start: every stretch of the decode is unique.
    if (!mp3fixtures::writeFile(path, mp3fixtures::encodeTone({kRate, 1, 523.2511, 8.0, 128}))) return 1;
    const std::vector<short> ref = mp3reference::decodeFile(path).samples;
    size_t lastSound = ref.empty() ? 0 : ref.size() - 1;
    while (lastSound > 0 && ref[lastSound] == 0) --lastSound;

    std::vector<double> toSound, gap;
    ALocalFilePlayer* player = ALocalFilePlayer::sharedInstance();
    for (int round = 0; round < rounds; ++round) {
        PrivateSoundServer server;
        if (!server.start()) return 1;
        server.openDoor();
        Listener listener;
        auto before = std::make_unique<MonitorRecording>(PrivateSoundServer::kSink, kRate, server.environment());
        if (!before->started()) return 1;
        player->setDelegate(&listener);
        player->play(path);
        player->disableBufferChecking();
        if (!spinUntil([&] { return listener.last >= 3; }, 30000)) return 1;
        server.closeDoor();
        server.stop();
        const std::vector<short> recBefore = before->stop();
        QTest::qWait(1000 + 137 * round % 1000); // outages of different lengths meet the retries at different phases
        if (!server.start() || !server.keepSinkAwake()) return 1;
        MonitorRecording after(PrivateSoundServer::kSink, kRate, server.environment());
        if (!after.started() || !spinUntil([&] { return after.samplesSoFar() > kRate / 10; }, 10000)) return 1;
        const qint64 backAt = after.msSinceStart();
        server.openDoor();
        const bool done = spinUntil([&] { return listener.done; }, 60000);
        QTest::qWait(300);
        player->setDelegate(nullptr);
        const std::vector<short> recAfter = after.stop();
        size_t f1 = 0, l1 = 0, f2 = 0, l2 = 0;
        if (!done || after.firstSoundMs() < 0 || !heardAround(recBefore, ref, kRate / 4, &f1, &l1)
            || !heardAround(recAfter, ref, lastSound - kRate / 2, &f2, &l2) || l2 < lastSound) {
            std::fprintf(stderr, "round %d: the song was not heard to its end after the restart\n", round + 1);
            return 1;
        }
        toSound.push_back(double(after.firstSoundMs() - backAt));
        gap.push_back((double(f2) - double(l1)) * 1000.0 / kRate);
        std::printf("round %d: heard %.0f ms after the server was back; the new server from %.1f ms of the song, "
                    "the old one to %.1f ms (%+.1f ms)\n",
                    round + 1, toSound.back(), f2 * 1000.0 / kRate, l1 * 1000.0 / kRate, gap.back());
    }
    std::printf("server back to sound, ms: median %.0f, min %.0f, max %.0f (%d rounds)\n", median(toSound),
                *std::min_element(toSound.begin(), toSound.end()), *std::max_element(toSound.begin(), toSound.end()),
                rounds);
    std::printf("new server's first sample less the old one's last, ms (+ skipped, - heard twice; the old "
                "recording loses up to its last 20 ms fragment): median %.1f, min %.1f, max %.1f\n",
                median(gap), *std::min_element(gap.begin(), gap.end()), *std::max_element(gap.begin(), gap.end()));
    return 0;
}
