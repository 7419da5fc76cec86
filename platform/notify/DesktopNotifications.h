// Desktop notifications over the session bus (org.freedesktop.Notifications): one notice at a
// time, each replacing the one before instead of stacking. Sending never waits: the call goes
// out asynchronously on the main thread's connection and its answer (the id the next notice
// replaces) is handled on the main loop. Without a bus or a notification server one log line
// says notifications are off, and nothing more is tried.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <optional>

namespace platform {

struct DesktopNotice {
    QString summary;
    QString body; // plain text; escaped for servers that read markup
    QImage image; // none: the application's icon alone
};

class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    // `appName` is what the server shows as the sender, `appIcon` an icon name of the theme and
    // `desktopEntry` the desktop file's base name.
    DesktopNotifications(const QString& appName, const QString& appIcon, const QString& desktopEntry,
                         QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Shows `notice` in place of the last one. While an earlier call is unanswered only the
    // newest notice waits, and goes out with that answer's id.
    void show(const DesktopNotice& notice);

    bool isOff() const { return off_; }
    // The server's id of the notice shown last; 0 before the first answer.
    quint32 currentId() const { return currentId_; }

    // The largest side of a notice's picture; larger ones are scaled down before sending.
    static constexpr int kMaxImageSide = 128;
    // How long an answer may take before the server counts as absent.
    static constexpr int kCallTimeoutMs = 5000;

signals:
    // A notice was answered (tests wait for it).
    void shown(quint32 id);

private:
    void send(const DesktopNotice& notice);
    void turnOff(const QString& reason);

    const QString appName_;
    const QString appIcon_;
    const QString desktopEntry_;
    quint32 currentId_ = 0;
    bool inFlight_ = false;
    bool off_ = false;
    std::optional<DesktopNotice> waiting_;
};

} // namespace platform
