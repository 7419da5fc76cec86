// Real sound: a tone played by the player to the private PulseAudio, recorded
// from the null sink's monitor with parec, has the tone's frequency and length and matches the
// reference decode of the file; a whole song played while every core is busy arrives sample for
// sample, to its last one.
#include "ALocalFilePlayer.h"
#include "AudioQueue.h"
#include "Mp3Fixtures.h"
#include "Mp3Reference.h"
#include "SoundServer.h"
#include "SpinUntil.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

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

// Busy loops on every core for as long as it lives, three to a core: one each would leave the
// sound server a core to itself on a machine with many, and it has to wait its turn.
class CpuLoad {
public:
    CpuLoad()
    {
        for (unsigned i = 0; i < 3 * std::max(1u, std::thread::hardware_concurrency()); ++i)
            threads_.emplace_back([this] {
                volatile unsigned spin = 0;
                while (!quit_.load(std::memory_order_relaxed)) spin = spin + 1;
            });
    }
    ~CpuLoad()
    {
        quit_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> quit_{false};
    std::vector<std::thread> threads_;
};

constexpr long kNotFound = std::numeric_limits<long>::min();

// The offset (index in `rec` less index in `ref`) at which `window` samples of `ref` from
// `refFrom` occur exactly in `rec`, or kNotFound.
long findExactly(const std::vector<short>& rec, const std::vector<short>& ref, size_t refFrom, size_t window)
{
    for (size_t j = 0; j + window <= rec.size(); ++j)
        if (std::equal(ref.begin() + long(refFrom), ref.begin() + long(refFrom + window), rec.begin() + long(j)))
            return long(j) - long(refFrom);
    return kNotFound;
}

short peakOf(const std::vector<short>& samples)
{
    int peak = 0;
    for (short v : samples) peak = std::max(peak, std::abs(int(v)));
    return short(std::min(peak, 32767));
}

// Where each quarter second of `ref` is found in `rec` ("-" where it is not): one offset
// throughout is a whole recording, a step is a gap.
std::string offsetsByQuarterSecond(const std::vector<short>& rec, const std::vector<short>& ref)
{
    std::string out;
    for (size_t at = 0; at + 512 <= ref.size(); at += kRate / 4) {
        const long offset = findExactly(rec, ref, at, 512);
        out += offset == kNotFound ? std::string("-") : std::to_string(offset);
        out += ' ';
    }
    return out;
}

} // namespace

// Every kind of stream the scanner finds frames in: one whose headers give the bitrate, and a
// free-format one, whose frames are as long as the distance to the next header.
TEST(RealSound, ToneThroughTheSoundServer)
{
    if (!soundServerReachable())
        GTEST_SKIP() << kNoSoundServer;
    const QString sink = qEnvironmentVariable("ZEPHROLA_PULSE_SINK", "zephrola_null");
    platform::setAudioOutputMode(platform::AudioOutputMode::Auto);

    const double seconds = 2.0, frequency = 440.0;
    struct Case {
        const char* what;
        mp3fixtures::Tone tone;
    };
    const Case cases[] = {
        {"constant bitrate", {kRate, 1, frequency, seconds, 128}},
        {"free format", {kRate, 1, frequency, seconds, 128, false, 0, 0.5, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("tone.mp3");
        ASSERT_TRUE(mp3fixtures::writeFile(path, mp3fixtures::encodeTone(c.tone)));

        MonitorRecording recording(sink, kRate);
        ASSERT_TRUE(recording.started());
        QTest::qWait(300);
        DoneWaiter waiter;
        ALocalFilePlayer* player = ALocalFilePlayer::sharedInstance();
        player->setDelegate(&waiter);
        player->play(path);
        player->disableBufferChecking();
        ASSERT_TRUE(spinUntil([&] { return waiter.done; }, 60000));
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
        const mp3reference::Decoded decoded = mp3reference::decodeFile(path);
        ASSERT_TRUE(decoded.ok);
        ASSERT_EQ(decoded.sampleRate, kRate);
        ASSERT_EQ(decoded.channels, 1);
        const std::vector<short>& ref = decoded.samples;
        size_t refFirst = 0;
        while (refFirst < ref.size() && std::abs(int(ref[refFirst])) < peak / 10) ++refFirst;
        const size_t window = std::min<size_t>({n, ref.size() - refFirst, size_t(kRate)}) - 200;
        double best = -1;
        size_t bestFrom = first;
        for (size_t from = first > 100 ? first - 100 : 0; from < first + 100 && from + window < rec.size(); ++from) {
            const double match = correlation(rec, from, ref, refFirst, window);
            if (match > best) {
                best = match;
                bestFrom = from;
            }
        }
        EXPECT_GT(best, 0.95) << "recording does not match the reference decode (aligned at " << bestFrom << ")";
    }
}

// The last sample of a song is heard: the output drains the server before it stops, also when the
// machine is too busy for the server to keep to its clock.
TEST(RealSound, WholeSongToItsLastSampleUnderLoad)
{
    if (!soundServerReachable())
        GTEST_SKIP() << kNoSoundServer;
    const QString sink = qEnvironmentVariable("ZEPHROLA_PULSE_SINK", "zephrola_null");
    platform::setAudioOutputMode(platform::AudioOutputMode::Auto);

    QTemporaryDir dir;
    const QString path = dir.filePath("song.mp3");
    ASSERT_TRUE(mp3fixtures::writeFile(path, mp3fixtures::encodeTone({kRate, 1, 659.25, 2.5, 128})));
    const mp3reference::Decoded decoded = mp3reference::decodeFile(path);
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.sampleRate, kRate);
    ASSERT_EQ(decoded.channels, 1);
    const std::vector<short>& ref = decoded.samples;

    std::vector<short> rec;
    DoneWaiter waiter;
    {
        MonitorRecording recording(sink, kRate);
        ASSERT_TRUE(recording.started());
        CpuLoad load;
        ALocalFilePlayer* player = ALocalFilePlayer::sharedInstance();
        player->setDelegate(&waiter);
        player->play(path);
        player->disableBufferChecking();
        const bool done = spinUntil([&] { return waiter.done; }, 60000);
        player->setDelegate(nullptr);
        QTest::qWait(500);
        rec = recording.stop();
        ASSERT_TRUE(done);
    }
    EXPECT_EQ(waiter.lastTime, -1);

    // Aligned a quarter second in, then followed sample for sample both ways. The first few
    // milliseconds may be missing: the codec's lead-in is near silence, and the monitor of a sink
    // that starts rendering drops its first period (20 ms here, with any client).
    const size_t alignAt = kRate / 4;
    ASSERT_LT(alignAt + 512, ref.size());
    const long offset = findExactly(rec, ref, alignAt, 512);
    ASSERT_NE(offset, kNotFound) << "a quarter second into the song, the recording is not the decode; "
                                 << "where each quarter second is found: " << offsetsByQuarterSecond(rec, ref)
                                 << "(recorded " << rec.size() << " samples, loudest " << peakOf(rec) << ")";
    auto heard = [&](size_t k) {
        const long at = offset + long(k);
        return at >= 0 && at < long(rec.size()) && rec[size_t(at)] == ref[k];
    };
    size_t firstHeard = alignAt;
    while (firstHeard > 0 && heard(firstHeard - 1)) --firstHeard;
    EXPECT_LE(firstHeard, size_t(kRate / 40)) << "the recording follows the decode only from sample " << firstHeard;
    size_t lastHeard = alignAt;
    while (lastHeard + 1 < ref.size() && heard(lastHeard + 1)) ++lastHeard;
    size_t lastSound = ref.size() - 1;
    while (lastSound > 0 && ref[lastSound] == 0) --lastSound;
    EXPECT_GE(lastHeard, lastSound) << "the recording follows the decode only to sample " << lastHeard << " of "
                                    << ref.size() << " (" << double(lastSound - lastHeard) * 1000.0 / kRate
                                    << " ms of sound missing at the end"
                                    << (findExactly(rec, ref, lastSound - 255, 256) != kNotFound
                                            ? "; the last samples come later: a gap in the sound)"
                                            : ")");
    const long after = offset + long(ref.size());
    ASSERT_LE(after, long(rec.size()));
    EXPECT_TRUE(std::all_of(rec.begin() + long(after), rec.end(), [](short v) { return v == 0; }))
        << "something was played after the song";
}

// A file given ahead follows the one before in the same stream without a break: the recording is
// the two decodes one after the other, sample for sample across the boundary.
TEST(RealSound, AFileGivenAheadFollowsWithoutABreak)
{
    if (!soundServerReachable())
        GTEST_SKIP() << kNoSoundServer;
    const QString sink = qEnvironmentVariable("ZEPHROLA_PULSE_SINK", "zephrola_null");
    platform::setAudioOutputMode(platform::AudioOutputMode::Auto);

    QTemporaryDir dir;
    const QString a = dir.filePath("a.mp3"), b = dir.filePath("b.mp3");
    mp3fixtures::Tone first{kRate, 1, 440, 1.5, 128}, second{kRate, 1, 659.25, 1.5, 128};
    first.infoFrame = second.infoFrame = true;
    ASSERT_TRUE(mp3fixtures::writeFile(a, mp3fixtures::encodeTone(first)));
    ASSERT_TRUE(mp3fixtures::writeFile(b, mp3fixtures::encodeTone(second)));
    const mp3reference::Decoded decodedA = mp3reference::decodeFile(a), decodedB = mp3reference::decodeFile(b);
    ASSERT_TRUE(decodedA.ok && decodedB.ok);
    std::vector<short> ref = decodedA.samples;
    ref.insert(ref.end(), decodedB.samples.begin(), decodedB.samples.end());
    const size_t boundary = decodedA.samples.size();

    class Waiter : public DoneWaiter {
    public:
        void localFilePlayerBeganNext(ALocalFilePlayer*) override { ++began; }
        int began = 0;
    } waiter;
    std::vector<short> rec;
    {
        MonitorRecording recording(sink, kRate);
        ASSERT_TRUE(recording.started());
        QTest::qWait(300);
        ALocalFilePlayer* player = ALocalFilePlayer::sharedInstance();
        player->setDelegate(&waiter);
        player->setEndsAtOnce(true);
        player->play(a);
        player->disableBufferChecking();
        player->playNext(b);
        const bool done = spinUntil([&] { return waiter.done; }, 60000);
        player->setEndsAtOnce(false);
        player->setDelegate(nullptr);
        QTest::qWait(500);
        rec = recording.stop();
        ASSERT_TRUE(done);
    }
    EXPECT_EQ(waiter.began, 1);
    EXPECT_EQ(waiter.lastTime, -1);

    const size_t alignAt = kRate / 4;
    const long offset = findExactly(rec, ref, alignAt, 512);
    ASSERT_NE(offset, kNotFound) << "where each quarter second is found: " << offsetsByQuarterSecond(rec, ref);
    size_t lastHeard = alignAt;
    while (lastHeard + 1 < ref.size() && offset + long(lastHeard) + 1 < long(rec.size())
           && rec[size_t(offset + long(lastHeard) + 1)] == ref[lastHeard + 1])
        ++lastHeard;
    size_t lastSound = ref.size() - 1;
    while (lastSound > 0 && ref[lastSound] == 0) --lastSound;
    EXPECT_GE(lastHeard, lastSound) << "the recording follows the two decodes only to sample " << lastHeard
                                    << " (the boundary is at " << boundary << "; recorded " << rec.size()
                                    << " samples, the songs' end would be at " << offset + long(lastSound)
                                    << "); the last 256 samples are found at offset "
                                    << findExactly(rec, ref, lastSound - 255, 256) << ", then zeros for "
                                    << [&] {
                                           size_t z = 0;
                                           for (size_t k = size_t(offset + long(lastHeard) + 1); k < rec.size() && rec[k] == 0; ++k) ++z;
                                           return z;
                                       }()
                                    << " samples; where each quarter second is found: " << offsetsByQuarterSecond(rec, ref);
}
