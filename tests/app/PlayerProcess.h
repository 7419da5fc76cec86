// The real program as a child process on Qt's offscreen platform, in a home of the test's
// choosing (settings, caches, the music index and the temporary directory all under it), its
// standard error read as it comes. Stopped by its own PID.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

class PlayerProcess {
public:
    // Paths of a home: what the program writes goes below `root`; `tmp` is its TMPDIR.
    struct Home {
        QString root;
        QString tmp;
        QString cache; // XDG_CACHE_HOME: may be shared by several homes, for the made-up songs
    };

    // Starts the program with `arguments`; `environment` entries replace those of the home.
    PlayerProcess(const Home& home, const QStringList& arguments, const QProcessEnvironment& environment = {});
    // A child still running is killed.
    ~PlayerProcess();
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    // Reads standard error until it contains `text`; false when the program ended first or
    // `timeoutMs` passed.
    bool waitForText(const QString& text, int timeoutMs = 120000);
    // Reads until `done` holds (asked after every read and every 100 ms).
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 120000);
    bool waitForEnd(int timeoutMs = 120000);
    bool running() const { return fProcess.state() != QProcess::NotRunning; }
    // The exit status of a program that ended by itself; -1 for one a signal ended.
    int exitCode() const;
    qint64 pid() const { return fProcess.processId(); }
    void sendSignal(int signalNumber);

    // Everything read so far, and its log lines' texts (without the time and process prefix;
    // a line that is not a log line is kept whole).
    QString output() const { return QString::fromUtf8(fOutput); }
    QStringList lines() const;
    int count(const QString& text) const { return int(output().count(text)); }

    // The private directory the program's songs stream into.
    static QString songDirectory(const Home& home);

private:
    void read();

    QProcess fProcess;
    QByteArray fOutput;
};
