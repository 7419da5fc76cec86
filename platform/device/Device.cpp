// Device identity on Linux: /etc/machine-id, the host name and /etc/os-release.
#include "Device.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QSysInfo>

namespace platform {

namespace {
// Distinct per application, so two programs on one machine never report the same identifier.
const QByteArray kIdentifierKey = QByteArrayLiteral("com.orvane.zephrola/device-identifier/v1");

// A file that cannot be opened gives an empty array, so callers treat a missing file and an empty
// one alike. At most 64 KiB is read.
QByteArray readSmallFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.read(64 * 1024);
}
} // namespace

Device& Device::currentDevice()
{
    static Device* device = new Device(); // never freed: reporters read it until the process ends
    return *device;
}

// Takes the same mutex as the getters, so a reader on another thread sees the old set of overrides
// or the new one, not a mixture.
void Device::setOverrides(const DeviceOverrides& overrides)
{
    Device& d = currentDevice();
    std::lock_guard lock(d.mutex_);
    d.overrides_ = overrides;
}

QString Device::uniqueIdentifier() const
{
    std::lock_guard lock(mutex_);
    if (overrides_.uniqueIdentifier) return *overrides_.uniqueIdentifier;
    // Null means not derived yet. An override returns before this and is not cached here. The
    // mutex is held and not recursive, so machineIdentifier() must not call the locking getters.
    if (identifier_.isNull()) identifier_ = machineIdentifier();
    return identifier_;
}

QString Device::name() const
{
    std::lock_guard lock(mutex_);
    return overrides_.name ? *overrides_.name : QSysInfo::machineHostName();
}

QString Device::model() const
{
    std::lock_guard lock(mutex_);
    return overrides_.model ? *overrides_.model : QString::fromLatin1(kModel);
}

QString Device::systemVersion() const
{
    std::lock_guard lock(mutex_);
    return overrides_.systemVersion ? *overrides_.systemVersion : machineSystemVersion();
}

QString Device::identifierFromMachineId(const QByteArray& machineId)
{
    // Trimming keeps a trailing newline from changing the hash. The message comes first and the
    // key second; changing either changes the identifier of every machine.
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(machineId.trimmed(), kIdentifierKey, QCryptographicHash::Sha256).toHex());
}

QString Device::versionIdFromOsRelease(const QByteArray& osRelease)
{
    for (const QByteArray& raw : osRelease.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("VERSION_ID=")) continue;
        // sizeof counts the closing NUL, hence the minus one: 11 characters are skipped.
        QByteArray value = line.mid(int(sizeof("VERSION_ID=") - 1));
        // Only a matching pair is stripped: "22.04" in quotes is 7 bytes, and 5 are kept from
        // index 1. The size check leaves a lone quote alone.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return QString::fromUtf8(value);
    }
    return QString();
}

QString Device::machineIdentifier()
{
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        const QByteArray id = readSmallFile(QString::fromLatin1(path)).trimmed();
        if (!id.isEmpty()) return identifierFromMachineId(id);
    }
    // No machine id (some containers): the host name is the steadiest thing left.
    return identifierFromMachineId("host:" + QSysInfo::machineHostName().toUtf8());
}

QString Device::machineSystemVersion()
{
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        const QString version = versionIdFromOsRelease(readSmallFile(QString::fromLatin1(path)));
        // An empty VERSION_ID counts as none, so the next file is tried, then the kernel version.
        if (!version.isEmpty()) return version;
    }
    return QSysInfo::kernelVersion();
}

} // namespace platform
