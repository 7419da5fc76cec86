// The private PulseAudio of the audio tests: whether it answers, and a recording of its null
// sink's monitor (16-bit, mono unless told) for as long as the recording lives.
#pragma once

#include "SpinUntil.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <algorithm>
#include <vector>

// Why a test that needs the server skips without one.
inline constexpr const char* kNoSoundServer =
    "no PulseAudio server (pactl info failed): ctest's sound_server fixture starts a private one when "
    "pulseaudio is installed (Debian: pulseaudio pulseaudio-utils); outside ctest: "
    ". scripts/pulse-env; start_private_pulse";

inline bool soundServerReachable()
{
    QProcess p;
    p.start("pactl", {"info"});
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Silence played into a sink for as long as it lives. A null sink that plays nothing records
// nothing and takes a new stream only at the end of a long block (two seconds), leaving the
// stream's first tens of milliseconds out of its monitor; one that plays keeps time in its
// recording from the start, the pauses between streams included, and takes a new stream at once.
// Zeros mixed in change no sample. `environment` says which server, as for MonitorRecording.
class SinkKeptAwake {
public:
    SinkKeptAwake(const QString& sink, int channels,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        silence_.setProcessEnvironment(environment);
        silence_.start("pacat", {"--raw", "--format=s16le", "--rate=44100", "--channels=" + QString::number(channels),
                                 "--latency-msec=20", "--device=" + sink, "/dev/zero"});
    }
    ~SinkKeptAwake()
    {
        silence_.terminate();
        silence_.waitForFinished(5000);
    }
    SinkKeptAwake(const SinkKeptAwake&) = delete;
    SinkKeptAwake& operator=(const SinkKeptAwake&) = delete;
    bool started() { return silence_.waitForStarted(5000); }

private:
    QProcess silence_;
};

class MonitorRecording {
public:
    // `environment` says which server (PULSE_SERVER): the one the tests were pointed at unless told.
    // Two channels record the sink as it is, sample for sample; one is the server's mix of them.
    MonitorRecording(const QString& sink, int rate,
                     const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(), int channels = 1)
        : environment_(environment)
    {
        clock_.start();
        QObject::connect(&parec_, &QProcess::readyReadStandardOutput, [this] {
            const QByteArray more = parec_.readAllStandardOutput();
            if (firstSoundMs_ < 0 && std::any_of(more.begin(), more.end(), [](char c) { return c != 0; }))
                firstSoundMs_ = clock_.elapsed();
            data_ += more;
        });
        parec_.setProcessEnvironment(environment_);
        parec_.start("parec", {"-d", sink + ".monitor", "--raw", "--format=s16le", "--rate=" + QString::number(rate),
                               "--channels=" + QString::number(channels), "--latency-msec=20"});
    }
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    // True once parec runs and its stream is connected to the server (a recording on the monitor
    // is listed): audio played from then on is recorded, however busy the machine is.
    bool started()
    {
        if (!parec_.waitForStarted(5000)) return false;
        return spinUntil([this] {
            QProcess p;
            p.setProcessEnvironment(environment_);
            p.start("pactl", {"list", "short", "source-outputs"});
            return p.waitForFinished(5000) && p.exitCode() == 0 && !p.readAllStandardOutput().trimmed().isEmpty();
        }, 10000);
    }
    // Ends the recording (parec stopped by its own PID) and returns the samples (interleaved when
    // there are two channels).
    std::vector<short> stop()
    {
        parec_.terminate();
        parec_.waitForFinished(5000);
        data_ += parec_.readAllStandardOutput();
        const auto* s = reinterpret_cast<const short*>(data_.constData());
        return std::vector<short>(s, s + data_.size() / 2);
    }
    // Time since the recording was made, and when the first sound in it arrived (-1: none yet);
    // arrivals are seen while the event loop runs. A null sink that plays nothing is idle and
    // records nothing: the recording holds what was played, not the silence between.
    qint64 msSinceStart() const { return clock_.elapsed(); }
    qint64 firstSoundMs() const { return firstSoundMs_; }
    qint64 samplesSoFar() const { return data_.size() / 2; }

private:
    QElapsedTimer clock_;
    qint64 firstSoundMs_ = -1;
    QProcessEnvironment environment_;
    QProcess parec_;
    QByteArray data_;
};
