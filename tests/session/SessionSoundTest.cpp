// A session heard through the sound server: the private PulseAudio's null sink, recorded from
// its monitor while one song plays to its end; the server's list of streams names it after the
// application and the song.
#include "SessionFixture.h"

#include "MOrvaneFeedbackManager.h"

#include "../audio/SoundServer.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// The media name of the stream whose application is "Zephrola", from `pactl list sink-inputs`.
QString ourMediaName()
{
    QProcess p;
    p.start("pactl", {"list", "sink-inputs"});
    if (!p.waitForFinished(5000)) return {};
    bool ours = false;
    QString media;
    static const QRegularExpression property(QStringLiteral("^\\s+([a-z.]+) = \"(.*)\"$"));
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        if (line.startsWith(QStringLiteral("Sink Input #"))) {
            if (ours) return media;
            ours = false;
            media.clear();
        }
        const QRegularExpressionMatch m = property.match(line);
        if (!m.hasMatch()) continue;
        if (m.captured(1) == QLatin1String("application.name")) ours = m.captured(2) == QLatin1String("Zephrola");
        if (m.captured(1) == QLatin1String("media.name")) media = m.captured(2);
    }
    return ours ? media : QString();
}

} // namespace

TEST(SessionSound, ASongIsHeardWholeThroughTheSoundServer)
{
    if (!soundServerReachable()) GTEST_SKIP() << kNoSoundServer;
    const QString sink = qEnvironmentVariable("ZEPHROLA_PULSE_SINK", QStringLiteral("zephrola_null"));
    constexpr int kRate = 44100;
    MonitorRecording recording(sink, kRate);
    ASSERT_TRUE(recording.started());

    SessionFixture s;
    bool done = false;
    s.screen()->setExitAfterSongs(1, [&] { done = true; });
    s.start();
    // While it plays, the mixer names the stream after the song.
    QString named, expected;
    s.waitFor([&] {
        const ASongPtr playing = s.screen()->currentSong();
        if (done) return true;
        if (!playing) return false;
        expected = playing->songName() + QStringLiteral(" – ") + playing->artistName();
        named = ourMediaName();
        return named == expected;
    }, 60000);
    EXPECT_EQ(named.toStdString(), expected.toStdString());
    ASSERT_TRUE(s.waitFor([&] { return done; }, 90000));
    const ASongPtr song = s.screen()->currentSong();
    ASSERT_TRUE(song);
    const std::vector<short> samples = recording.stop();

    // The stretch that carries sound, in 50 ms windows above a quiet floor.
    constexpr int kWindow = kRate / 20;
    int first = -1, last = -1;
    for (size_t w = 0; w + kWindow <= samples.size(); w += kWindow) {
        double energy = 0;
        for (size_t i = w; i < w + kWindow; ++i) energy += double(samples[i]) * samples[i];
        if (std::sqrt(energy / kWindow) > 300) {
            if (first < 0) first = int(w);
            last = int(w + kWindow);
        }
    }
    ASSERT_GE(first, 0) << "nothing was heard";
    const double heardSeconds = double(last - first) / kRate;
    EXPECT_NEAR(heardSeconds, song->duration(), 1.0) << "heard " << heardSeconds << " s of a " << song->duration() << " s song";
    // The report goes out from the reporter's own thread after the song's end: it is waited for.
    EXPECT_TRUE(MOrvaneFeedbackManager::sharedInstance()->waitForReports(10000));
    EXPECT_EQ(s.reports("play_finished").size(), 1u);
    EXPECT_TRUE(s.temporaryFiles().isEmpty());
}
