// Real sound: a tone played by the player through Qt Multimedia to the private PulseAudio, recorded
// from the null sink's monitor with parec, has the tone's frequency and length and matches the
// reference decode of the file.
#include "ALocalFilePlayer.h"
#include "AudioQueue.h"
#include "Mp3Fixtures.h"
#include "SoundServer.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

namespace {

constexpr int kRate = 44100;

class DoneWaiter : public QObject, public ALocalFilePlayerDelegate {
public:
    void localFilePlayerIsDone(ALocalFilePlayer*) override { done = true; }
    void updateSongPlayTime(qint32 s) override { lastTime = s; }
    bool done = false;
    qint32 lastTime = 0;
};

// Normalised correlation of a with b shifted by `lag` samples, over `count` samples.
double correlation(const std::vector<short>& a, size_t aFrom, const std::vector<short>& b, size_t bFrom, size_t count)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < count; ++i) {
        const double x = a[aFrom + i], y = b[bFrom + i];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

} // namespace

TEST(RealSound, ToneThroughTheSoundServer)
{
    if (!soundServerReachable())
        GTEST_SKIP() << "no PulseAudio server (pactl info failed); scripts/test starts a private one "
                        "(or: . scripts/pulse-env; start_private_pulse)";
    const QString sink = qEnvironmentVariable("ZEPHROLA_PULSE_SINK", "zephrola_null");
    platform::setAudioOutputMode(platform::AudioOutputMode::Auto);

    QTemporaryDir dir;
    const QString path = dir.filePath("tone.mp3");
    const double seconds = 2.0, frequency = 440.0;
    ASSERT_TRUE(mp3fixtures::writeFile(path, mp3fixtures::encodeTone({kRate, 1, frequency, seconds, 128})));

    MonitorRecording recording(sink, kRate);
    ASSERT_TRUE(recording.started());
    QTest::qWait(300);
    DoneWaiter waiter;
    ALocalFilePlayer* player = ALocalFilePlayer::sharedInstance();
    player->setDelegate(&waiter);
    player->play(path);
    player->disableBufferChecking();
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiter.done; }, 60000));
    QTest::qWait(500);
    player->setDelegate(nullptr);
    const std::vector<short> rec = recording.stop();
    EXPECT_EQ(waiter.lastTime, -1);

    // Where the tone is in the recording: the first and last sample above a tenth of the peak.
    short peak = 0;
    for (short s : rec) peak = std::max<short>(peak, short(std::abs(int(s))));
    ASSERT_GT(peak, 3000) << "nothing audible was recorded from " << sink.toStdString() << ".monitor";
    size_t first = 0, last = rec.size() - 1;
    while (first < rec.size() && std::abs(int(rec[first])) < peak / 10) ++first;
    while (last > first && std::abs(int(rec[last])) < peak / 10) --last;
    const double heard = double(last - first) / kRate;
    EXPECT_NEAR(heard, seconds, 0.1);
    const size_t n = last - first;
    EXPECT_NEAR(mp3fixtures::zeroCrossingFrequency(rec.data() + first, n, kRate), frequency, frequency * 0.01);
    EXPECT_GT(mp3fixtures::goertzelRatio(rec.data() + first, n, kRate, frequency), 0.8);

    // Against libmpg123's decode: align on the onset, then the whole tone must match.
    int refRate = 0, refChannels = 0;
    const std::vector<short> ref = mp3fixtures::referenceDecode(path, &refRate, &refChannels);
    ASSERT_EQ(refRate, kRate);
    ASSERT_EQ(refChannels, 1);
    size_t refFirst = 0;
    while (refFirst < ref.size() && std::abs(int(ref[refFirst])) < peak / 10) ++refFirst;
    const size_t window = std::min<size_t>({n, ref.size() - refFirst, size_t(kRate)}) - 200;
    double best = -1;
    size_t bestFrom = first;
    for (size_t from = first > 100 ? first - 100 : 0; from < first + 100 && from + window < rec.size(); ++from) {
        const double c = correlation(rec, from, ref, refFirst, window);
        if (c > best) {
            best = c;
            bestFrom = from;
        }
    }
    EXPECT_GT(best, 0.95) << "recording does not match the reference decode (aligned at " << bestFrom << ")";
}
