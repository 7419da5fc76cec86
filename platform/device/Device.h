// The device the program runs on: an application-specific identifier, the host name, a model
// string and the operating system's version, each of which can be overridden at start-up.
#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>

namespace platform {

// Values given on the command line; an unset field keeps what the machine reports.
struct DeviceOverrides {
    std::optional<QString> uniqueIdentifier;
    std::optional<QString> name;
    std::optional<QString> model;
    std::optional<QString> systemVersion;
};

class Device {
public:
    static Device& currentDevice();

    // 64 hex digits: a keyed hash of the machine id, so the id sent to the service is stable for
    // this machine but neither reveals nor matches the raw machine id used by other programs.
    QString uniqueIdentifier() const;
    QString name() const;
    QString model() const;
    QString systemVersion() const;

    static void setOverrides(const DeviceOverrides& overrides);

    // The derivation steps, exposed for tests.
    static QString identifierFromMachineId(const QByteArray& machineId);
    // VERSION_ID of an os-release text, unquoted; null when it has none.
    static QString versionIdFromOsRelease(const QByteArray& osRelease);

    static constexpr const char* kModel = "Linux Desktop";

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

private:
    Device() = default;
    static QString machineIdentifier();
    static QString machineSystemVersion();

    mutable std::mutex mutex_;
    DeviceOverrides overrides_;
    mutable QString identifier_; // derived once: it reads a file and hashes
};

} // namespace platform
