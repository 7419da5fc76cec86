// Running the program and reading its log.
#include "PlayerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

PlayerProcess::PlayerProcess(const Home& home, const QStringList& arguments, const QProcessEnvironment& environment)
{
    QDir().mkpath(home.root + QStringLiteral("/runtime"));
    // mkpath() creates the directory under the umask, while an XDG runtime directory must be open
    // to its owner alone; Qt warns about other permissions.
    QFile::setPermissions(home.root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(home.tmp);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.root);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.cache.isEmpty() ? home.root + QStringLiteral("/cache") : home.cache);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("TMPDIR"), home.tmp);
    env.insert(QStringLiteral("ZEPHROLA_SYSLOG"), QStringLiteral("0"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Comes last, so a caller's entry replaces both the inherited value and the home's.
    for (const QString& key : environment.keys()) env.insert(key, environment.value(key));
    fProcess.setProcessEnvironment(env);
    fProcess.setProcessChannelMode(QProcess::ForwardedOutputChannel); // its standard error is the log
    // Makes waitForReadyRead() wake for the log; by default it watches standard output, which is
    // forwarded here.
    fProcess.setReadChannel(QProcess::StandardError);
    fProcess.start(QStringLiteral(ZEPHROLA_EXECUTABLE), arguments);
    fProcess.waitForStarted(30000);
}

PlayerProcess::~PlayerProcess()
{
    if (!running()) return;
    fProcess.kill();
    fProcess.waitForFinished(30000);
}

void PlayerProcess::read()
{
    fOutput += fProcess.readAllStandardError();
}

bool PlayerProcess::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        read();
        if (done()) return true;
        if (!running() || deadline.hasExpired()) break;
        // Waits in short slices because done() may look at something other than output, such as a
        // file that appears.
        fProcess.waitForReadyRead(100);
    }
    // What the program wrote between the last read and its end may still be unread, so it gets one
    // more look.
    read();
    return done();
}

bool PlayerProcess::waitForText(const QString& text, int timeoutMs)
{
    return waitFor([&] { return output().contains(text); }, timeoutMs);
}

bool PlayerProcess::waitForEnd(int timeoutMs)
{
    // waitForFinished() returns false for a process that has already ended, so the state is asked
    // first.
    const bool ended = fProcess.state() == QProcess::NotRunning || fProcess.waitForFinished(timeoutMs);
    read();
    return ended;
}

int PlayerProcess::exitCode() const
{
    return fProcess.exitStatus() == QProcess::NormalExit ? fProcess.exitCode() : -1;
}

void PlayerProcess::sendSignal(int signalNumber)
{
    // pid() is 0 once the child has ended, and kill(0, ...) would signal the test's own process
    // group.
    if (running()) ::kill(pid_t(pid()), signalNumber);
}

QStringList PlayerProcess::lines() const
{
    // Anchored at the start, so a line with a similar bracket further on keeps its text; "[12:a0]
    // " fits as a decimal and a hexadecimal number.
    static const QRegularExpression prefix(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Zephrola\[\d+:[0-9a-f]+\] )"));
    QStringList out;
    for (QString line : output().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) out << line.remove(prefix);
    return out;
}

QString PlayerProcess::songDirectory(const Home& home)
{
    return QStringLiteral("%1/zephrola-%2").arg(home.tmp).arg(::getuid());
}
