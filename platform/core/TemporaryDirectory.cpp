// The private temporary directory: made on first use, checked on every use, so a directory that
// was swapped for a link or opened up later is refused rather than written into.
#include "TemporaryDirectory.h"

#include "Log.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

QString refuse(const QString& path, const QString& reason)
{
    nsLog("Temporary directory %@ refused: %@", path, reason);
    return QString();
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

} // namespace platform
