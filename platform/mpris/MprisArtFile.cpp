// Writing the track's picture: opened without following a link planted at its name, in the
// directory that only this user can enter.
#include "MprisArtFile.h"

#include "Log.h"
#include "TemporaryDirectory.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace platform {

QString MprisArtFile::show(const QImage& image)
{
    clear();
    if (image.isNull()) return QString();
    const QString directory = temporaryDirectory();
    if (directory.isNull()) return QString();
    // The process id keeps two instances' files apart; the serial gives every picture its own URL.
    const QString path = QStringLiteral("%1/mpris-art-%2-%3.png").arg(directory).arg(::getpid()).arg(++serial_);
    const int fd = openPrivateFileForWriting(path);
    if (fd < 0) {
        nsLog("Could not write the track picture %@", path);
        return QString();
    }
    QFile file;
    bool written = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    if (written) {
        written = image.save(&file, "PNG") && file.flush();
        file.close();
    } else {
        ::close(fd);
    }
    if (!written) {
        QFile::remove(path);
        nsLog("Could not write the track picture %@", path);
        return QString();
    }
    path_ = path;
    return url();
}

void MprisArtFile::clear()
{
    if (path_.isEmpty()) return;
    QFile::remove(path_);
    path_.clear();
}

int MprisArtFile::removeAbandoned()
{
    const QString directory = temporaryDirectory();
    if (directory.isNull()) return 0;
    static const QRegularExpression pattern(QStringLiteral("^mpris-art-([0-9]{1,9})-[0-9]+\\.png$"));
    int removed = 0;
    for (const QString& name : QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch()) continue;
        const pid_t pid = match.captured(1).toInt();
        // Only a process that surely is gone: any other answer leaves the file be.
        if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        if (QFile::remove(QDir(directory).filePath(name))) ++removed;
    }
    return removed;
}

QString MprisArtFile::url() const
{
    return path_.isEmpty() ? QString() : QUrl::fromLocalFile(path_).toString();
}

} // namespace platform
