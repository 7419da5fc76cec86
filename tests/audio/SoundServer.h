// The private PulseAudio of the audio tests: whether it answers, and a recording of its null
// sink's monitor (mono, 16-bit) for as long as the recording lives.
#pragma once

#include "SpinUntil.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>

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

class MonitorRecording {
public:
    MonitorRecording(const QString& sink, int rate)
    {
        QObject::connect(&parec_, &QProcess::readyReadStandardOutput, [this] { data_ += parec_.readAllStandardOutput(); });
        parec_.start("parec", {"-d", sink + ".monitor", "--raw", "--format=s16le", "--rate=" + QString::number(rate),
                               "--channels=1", "--latency-msec=20"});
    }
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    // True once parec runs and its stream is connected to the server (a recording on the monitor
    // is listed): audio played from then on is recorded, however busy the machine is.
    bool started()
    {
        if (!parec_.waitForStarted(5000)) return false;
        return spinUntil([] {
            QProcess p;
            p.start("pactl", {"list", "short", "source-outputs"});
            return p.waitForFinished(5000) && p.exitCode() == 0 && !p.readAllStandardOutput().trimmed().isEmpty();
        }, 10000);
    }
    // Ends the recording (parec stopped by its own PID) and returns the samples.
    std::vector<short> stop()
    {
        parec_.terminate();
        parec_.waitForFinished(5000);
        data_ += parec_.readAllStandardOutput();
        const auto* s = reinterpret_cast<const short*>(data_.constData());
        return std::vector<short>(s, s + data_.size() / 2);
    }

private:
    QProcess parec_;
    QByteArray data_;
};
