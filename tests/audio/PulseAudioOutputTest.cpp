// The sound server output against the private server: the stream is named as a desktop mixer
// shows it (the application, its icon, the music role, and the song that plays as the media name,
// also when the song changes while the stream is open), and the end of a song waits for the server
// to play it out, but not for a server that has stopped.
#include "AudioOutput.h"
#include "AudioSession.h"
#include "SoundServer.h"

#include "SpinUntil.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <map>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

// Holds the fixture's server still (SIGSTOP to the PID it recorded) for as long as it lives.
class FrozenServer {
public:
    explicit FrozenServer(pid_t pid) : pid_(pid) { frozen_ = pid_ > 0 && ::kill(pid_, SIGSTOP) == 0; }
    ~FrozenServer()
    {
        if (frozen_) ::kill(pid_, SIGCONT);
    }
    bool frozen() const { return frozen_; }

private:
    pid_t pid_;
    bool frozen_ = false;
};

pid_t fixtureServerPid()
{
    QFile f(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/pid");
    return f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toInt()) : 0;
}

// The properties of the sink inputs as `pactl list sink-inputs` prints them, one map per stream.
std::vector<std::map<QString, QString>> sinkInputProperties()
{
    QProcess p;
    p.start("pactl", {"list", "sink-inputs"});
    std::vector<std::map<QString, QString>> inputs;
    if (!p.waitForFinished(5000) || p.exitCode() != 0) return inputs;
    static const QRegularExpression property(QStringLiteral("^\\s+([a-z0-9_.]+) = \"(.*)\"$"));
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        if (line.startsWith(QStringLiteral("Sink Input #"))) inputs.emplace_back();
        const QRegularExpressionMatch m = property.match(line);
        if (m.hasMatch() && !inputs.empty()) inputs.back()[m.captured(1)] = m.captured(2);
    }
    return inputs;
}

QString mediaNameOfOurStream()
{
    for (auto& props : sinkInputProperties())
        if (props["application.name"] == QLatin1String("Zephrola")) return props["media.name"];
    return {};
}

} // namespace

TEST(PulseAudioOutput, TheStreamIsNamedForTheMixerAndFollowsTheSong)
{
    if (!soundServerReachable() || !platform::pulseAudioOutputAvailable()) GTEST_SKIP() << kNoSoundServer;
    auto& session = platform::AudioSession::sharedInstance();
    session.setNowPlaying(QStringLiteral("Crème Brûlée"), QStringLiteral("The Testers"));

    constexpr int kRate = 44100;
    QByteArray pcm(kRate * 2 * 6, '\0'); // six seconds of mono silence
    QBuffer source(&pcm);
    source.open(QIODevice::ReadOnly);
    const std::unique_ptr<platform::AudioOutput> output = platform::createPulseAudioOutput({kRate, 1});
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(output->start(&source));
    ASSERT_TRUE(spinUntil([&] { return !mediaNameOfOurStream().isEmpty(); }, 10000))
        << "no stream of the application \"Zephrola\" among the sink inputs";

    std::map<QString, QString> props;
    for (auto& p : sinkInputProperties())
        if (p["application.name"] == QLatin1String("Zephrola")) props = p;
    const std::pair<const char*, const char*> expected[] = {
        {"application.name", "Zephrola"},
        {"application.icon_name", "zephrola"},
        {"media.role", "music"},
        {"media.name", "Crème Brûlée – The Testers"},
        {"media.title", "Crème Brûlée"},
        {"media.artist", "The Testers"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(props[QString::fromLatin1(key)].toStdString(), value) << key;

    session.setNowPlaying(QStringLiteral("Second Song"), QStringLiteral("Another Artist"));
    EXPECT_TRUE(spinUntil([] { return mediaNameOfOurStream() == QStringLiteral("Second Song – Another Artist"); }, 10000))
        << "the media name stayed " << mediaNameOfOurStream().toStdString();
    output->stop();
    EXPECT_TRUE(spinUntil([] { return mediaNameOfOurStream().isEmpty(); }, 10000)) << "the stream outlived stop()";
    session.setNowPlaying({}, {});
}

TEST(PulseAudioOutput, TheEndOfASongDoesNotWaitForAServerThatHasStopped)
{
    if (!soundServerReachable() || !platform::pulseAudioOutputAvailable()) GTEST_SKIP() << kNoSoundServer;
    const pid_t server = fixtureServerPid();
    if (server <= 0) GTEST_SKIP() << "not the sound_server fixture's server (no pid file in XDG_RUNTIME_DIR)";

    constexpr int kRate = 44100;
    QByteArray pcm(kRate, '\0'); // half a second of mono silence
    QBuffer source(&pcm);
    source.open(QIODevice::ReadOnly);
    const std::unique_ptr<platform::AudioOutput> output = platform::createPulseAudioOutput({kRate, 1});
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(output->start(&source));
    ASSERT_TRUE(spinUntil([&] { return output->playedUSecs() > 0; }, 10000));

    qint64 endedAfterMs = -1;
    {
        FrozenServer frozen(server);
        ASSERT_TRUE(frozen.frozen());
        QElapsedTimer clock;
        clock.start();
        output->finish();
        if (spinUntil([&] { return output->drained(); }, 10000)) endedAfterMs = clock.elapsed();
    }
    output->stop();
    // The rest of the song in its own time, what the server holds and a second more: no sooner
    // (the server might still have played it), and not much later.
    ASSERT_GE(endedAfterMs, 0) << "the output still waits for the stopped server";
    EXPECT_GE(endedAfterMs, 2000);
    EXPECT_LE(endedAfterMs, 4500);
}
