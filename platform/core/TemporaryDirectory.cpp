// The private temporary directory: made on first use, checked on every use, so a directory that
// was swapped for a link or opened up later is refused rather than written into.
//
// Which song files are still wanted is told by flock(2), which the kernel drops with the process
// that held it: every instance holds a shared lock on each file it writes (its mark), and the
// start-up sweep removes only the files it can lock exclusively. A lock on the directory itself is
// held exclusively while a file is created and marked, and by the sweep, so the sweep never sees
// a new file before that file is marked, and two instances never take the same name.
#include "TemporaryDirectory.h"

#include "Log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

QString refuse(const QString& path, const QString& reason)
{
    nsLog("Temporary directory %@ refused: %@", path, reason);
    return QString();
}

// `directory` opened and locked (LOCK_SH or LOCK_EX) until the descriptor closes;
// -1 with errno set.
int lockDirectory(const QString& directory, int operation)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int lockFile(int fd, int operation)
{
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Whether the name is one the song download gives its files ("%d.mp3"), or one of the names taken
// when another instance holds that one ("%d-2.mp3" and on).
bool isSongFileName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^-?[0-9]+(-[0-9]+)?\\.mp3$"));
    return pattern.match(name).hasMatch();
}

// Whether this process has the file behind `fd` open through another descriptor too (the mark of
// one of its own downloads): then a lock found on it is this process's own.
bool openElsewhereInThisProcess(int fd)
{
    struct stat target {};
    if (::fstat(fd, &target) != 0) return false;
    const QStringList descriptors = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : descriptors) {
        bool ok = false;
        const int other = name.toInt(&ok);
        struct stat st {};
        if (ok && other != fd && ::fstat(other, &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
            return true;
    }
    return false;
}

// Names tried for one song file: the one asked for, then "<stem>-2.<suffix>" and on.
constexpr int kNameAttempts = 16;

QString alternativeName(const QString& name, int attempt)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    return QStringLiteral("%1-%2%3").arg(stem).arg(attempt).arg(suffix);
}

} // namespace

QString temporaryDirectory()
{
    QString base = qEnvironmentVariable("TMPDIR");
    while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
    if (base.isEmpty()) base = QStringLiteral("/tmp");
    const QString path = QStringLiteral("%1/zephrola-%2").arg(base).arg(::geteuid());
    const QByteArray native = QFile::encodeName(path);

    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return refuse(path, QString::fromLocal8Bit(std::strerror(errno)));

    // Opened without following a link, then judged by what was opened, so the checks and the
    // directory cannot be two different things.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat link {};
        if (::lstat(native.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            return refuse(path, QStringLiteral("it is a symbolic link"));
        if (error == ENOTDIR) return refuse(path, QStringLiteral("it is not a directory"));
        return refuse(path, QString::fromLocal8Bit(std::strerror(error)));
    }
    struct stat st {};
    const int statResult = ::fstat(fd, &st);
    ::close(fd);
    if (statResult != 0) return refuse(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (st.st_uid != ::geteuid()) return refuse(path, QStringLiteral("it belongs to another user"));
    if ((st.st_mode & 077) != 0) return refuse(path, QStringLiteral("it is open to other users"));
    return path;
}

int openPrivateFileForWriting(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  0600);
}

int openOwnedFileForWriting(QString* path, int* mark, bool keepOwnFiles)
{
    *mark = -1;
    const qsizetype slash = path->lastIndexOf(QLatin1Char('/'));
    const QString directory = slash > 0 ? path->left(slash) : slash == 0 ? QStringLiteral("/") : QStringLiteral(".");
    const QString name = path->mid(slash + 1);
    // Exclusively: whether a name is free and taking it must be one step, or two instances could
    // both find it free.
    const int directoryLock = lockDirectory(directory, LOCK_EX);
    if (directoryLock < 0) return -1;
    int fd = -1;
    int error = EEXIST; // what is left when every name is another instance's
    for (int attempt = 1; attempt <= kNameAttempts && fd < 0; ++attempt) {
        const QString candidate = attempt == 1 ? name : alternativeName(name, attempt);
        // Opened in the directory that is locked, so the sweep cannot run between open and mark;
        // not truncated until it is known to be free.
        const int opened = ::openat(directoryLock, QFile::encodeName(candidate).constData(),
                                    O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (opened < 0) {
            error = errno;
            break;
        }
        if (lockFile(opened, LOCK_EX | LOCK_NB) != 0) {
            const int lockError = errno;
            if (lockError == EWOULDBLOCK && (keepOwnFiles || !openElsewhereInThisProcess(opened))) {
                // Another instance's song (its mark is on it), or one of ours still in use when
                // asked, perhaps begun in the same second: it is left as it is, and this one gets
                // a name of its own.
                ::close(opened);
                continue;
            }
            if (lockError != EWOULDBLOCK) {
                error = lockError;
                ::close(opened);
                break;
            }
            // Our own earlier song of the same second: the later one writes it from the start.
        }
        // Nobody else can take it now (the directory is ours): truncated, from exclusive to the
        // shared mark, and the mark duplicated. The lock belongs to the open file, which the
        // duplicate shares: closing the writing descriptor at the song's end leaves the mark.
        if (::ftruncate(opened, 0) != 0 || lockFile(opened, LOCK_SH | LOCK_NB) != 0
            || (*mark = ::fcntl(opened, F_DUPFD_CLOEXEC, 0)) < 0) {
            error = errno;
            *mark = -1;
            ::close(opened);
            break;
        }
        fd = opened;
        error = 0;
        *path = slash >= 0 ? path->left(slash + 1) + candidate : candidate;
    }
    ::close(directoryLock);
    errno = error;
    return fd;
}

int removeAbandonedSongFiles()
{
    const QString directory = temporaryDirectory();
    if (directory.isNull()) return 0;
    const int directoryLock = lockDirectory(directory, LOCK_EX);
    if (directoryLock < 0) {
        nsLog("Could not lock %@: %@", directory, QString::fromLocal8Bit(std::strerror(errno)));
        return 0;
    }
    int removed = 0;
    const QStringList names = QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!isSongFileName(name)) continue;
        const QByteArray native = QFile::encodeName(name);
        // Read-only and non-blocking: opening must neither follow a link nor wait on a FIFO.
        const int fd = ::openat(directoryLock, native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // A mark of any running instance, ours included, makes the exclusive lock fail.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lockFile(fd, LOCK_EX | LOCK_NB) == 0
            && ::unlinkat(directoryLock, native.constData(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::close(directoryLock);
    if (removed == 1) nsLog("Removed 1 song file left behind in %@", directory);
    else if (removed > 1) nsLog("Removed %d song files left behind in %@", removed, directory);
    return removed;
}

} // namespace platform
