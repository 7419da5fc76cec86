// A PulseAudio of one test's own (not the sound_server fixture's, which other tests use at the
// same time), with a null sink, in a runtime directory of its own; started, stopped and started
// again by its PID on the same socket.
//
// This process reaches the server only through a door: PULSE_SERVER names a symbolic link that
// the test points at the server's socket (openDoor) or removes (closeDoor). A server that is
// started again can so be recorded from before the player finds it, and "the server is back"
// has one moment that the recording can be measured from. Tools the test runs (parec, pactl) go
// to the socket itself.
#pragma once

#include "SoundServer.h"
#include "SpinUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <unistd.h>

class PrivateSoundServer {
public:
    static constexpr const char* kSink = "zephrola_null";

    // The door's path; PULSE_SERVER must name it before the first client of this process connects.
    static QString doorPath()
    {
        static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/zephrola-door-XXXXXX"));
        return dir.path() + QStringLiteral("/server");
    }
    static void pointThisProcessAtTheDoor() { qputenv("PULSE_SERVER", "unix:" + doorPath().toUtf8()); }

    static bool installed()
    {
        for (const char* tool : {"pulseaudio", "pactl", "parec", "pacat"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) return false;
        return true;
    }

    PrivateSoundServer() = default;
    ~PrivateSoundServer()
    {
        closeDoor();
        stop();
    }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    QString socketPath() const { return dir_.path() + QStringLiteral("/pulse/native"); }

    // Starts the server and waits until it answers.
    bool start()
    {
        QStringList args{"--daemonize=no", "-n", "--exit-idle-time=-1", "--disable-shm=yes",
                         QStringLiteral("--load=module-null-sink sink_name=%1").arg(kSink),
                         "--load=module-native-protocol-unix"};
        if (::getuid() == 0) args << "--system=no";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", dir_.path());
        env.insert("PULSE_RUNTIME_PATH", dir_.path() + "/pulse");
        env.insert("HOME", dir_.path());
        env.remove("PULSE_SERVER");
        server_.setProcessEnvironment(env);
        server_.setStandardOutputFile(dir_.path() + "/pulse.log", QIODevice::Append);
        server_.setStandardErrorFile(dir_.path() + "/pulse.log", QIODevice::Append);
        server_.start("pulseaudio", args);
        if (!server_.waitForStarted(5000)) return false;
        return spinUntil([this] { return pactl({"info"}); }, 10000);
    }

    // Plays silence into the sink with a 20 ms latency until the server stops. A null sink that
    // plays nothing sleeps in blocks of two seconds and takes a new stream only when its block
    // ends; a device, or a sink that already plays, takes it at once. Once a recording of its
    // monitor receives the silence, the time until a new stream is heard is the stream's own,
    // not where the sink's block stood.
    bool keepSinkAwake()
    {
        awake_ = std::make_unique<SinkKeptAwake>(QString::fromLatin1(kSink), 1, environment());
        return awake_->started();
    }

    // SIGTERM to its PID, and waits for it to end.
    void stop()
    {
        awake_.reset();
        if (server_.state() == QProcess::NotRunning) return;
        server_.terminate();
        if (!server_.waitForFinished(10000)) {
            server_.kill();
            server_.waitForFinished(5000);
        }
    }

    void openDoor()
    {
        const QString temporary = doorPath() + QStringLiteral(".new");
        QFile::remove(temporary);
        if (::symlink(QFile::encodeName(socketPath()).constData(), QFile::encodeName(temporary).constData()) == 0)
            std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(doorPath()).constData());
    }
    void closeDoor() { QFile::remove(doorPath()); }

    // For the tools the test runs against this server.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", "unix:" + socketPath());
        return env;
    }

    bool pactl(const QStringList& args, QByteArray* out = nullptr) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start("pactl", args);
        const bool ok = p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (out) *out = p.readAllStandardOutput();
        return ok;
    }

private:
    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/zephrola-pulse-XXXXXX")};
    QProcess server_;
    std::unique_ptr<SinkKeptAwake> awake_;
};
