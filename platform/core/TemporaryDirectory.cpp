// The private temporary directory: made on first use, checked on every use, so a directory that
// was swapped for a link or opened up later is refused rather than written into.
//
// Which song files are still wanted is told by flock(2), which the kernel drops with the process
// that held it: every instance holds a shared lock on each file it writes (its mark), and the
// start-up sweep removes only the files it can lock exclusively. A shared lock on the directory
// itself covers the moment between a file's creation and its mark, and the sweep holds the
// directory exclusively, so it never sees a new file before that file is marked.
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

// Whether the name is one the song download gives its files ("%d.mp3").
bool isSongFileName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^-?[0-9]+\\.mp3$"));
    return pattern.match(name).hasMatch();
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

int openOwnedFileForWriting(const QString& path, int* mark)
{
    *mark = -1;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString directory = slash > 0 ? path.left(slash) : slash == 0 ? QStringLiteral("/") : QStringLiteral(".");
    const QByteArray name = QFile::encodeName(path.mid(slash + 1));
    const int directoryLock = lockDirectory(directory, LOCK_SH);
    if (directoryLock < 0) return -1;
    // Opened in the directory that is locked, so the sweep cannot run between open and mark.
    const int fd = ::openat(directoryLock, name.constData(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    int error = errno;
    if (fd >= 0) {
        // The lock belongs to the open file, which the duplicate shares: closing the writing
        // descriptor at the song's end leaves the mark in place.
        if (lockFile(fd, LOCK_SH) == 0) *mark = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        error = errno;
    }
    ::close(directoryLock);
    if (fd >= 0 && *mark < 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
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
    if (removed > 0) nsLog("Removed %d song files left behind in %@", removed, directory);
    return removed;
}

} // namespace platform
