// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout) with
// the picture as the "image-data" hint (width, height, rowstride, has alpha, bits per sample,
// channels, RGBA bytes), which every server of the notifications protocol's version 1.2 reads.
#include "DesktopNotifications.h"

#include "Log.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

struct NotificationImage {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray data;
};

QDBusArgument& operator<<(QDBusArgument& argument, const NotificationImage& image)
{
    argument.beginStructure();
    argument << image.width << image.height << image.rowStride << image.hasAlpha << image.bitsPerSample
             << image.channels << image.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, NotificationImage& image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >> image.bitsPerSample
        >> image.channels >> image.data;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(NotificationImage)

namespace platform {

namespace {

NotificationImage notificationImage(const QImage& picture)
{
    QImage image = picture;
    if (image.width() > DesktopNotifications::kMaxImageSide || image.height() > DesktopNotifications::kMaxImageSide)
        image = image.scaled(DesktopNotifications::kMaxImageSide, DesktopNotifications::kMaxImageSide,
                             Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_RGBA8888);
    NotificationImage out;
    out.width = image.width();
    out.height = image.height();
    out.rowStride = int(image.bytesPerLine());
    out.data = QByteArray(reinterpret_cast<const char*>(image.constBits()), qsizetype(image.sizeInBytes()));
    return out;
}

} // namespace

DesktopNotifications::DesktopNotifications(const QString& appName, const QString& appIcon, const QString& desktopEntry,
                                           QObject* parent)
    : QObject(parent), appName_(appName), appIcon_(appIcon), desktopEntry_(desktopEntry)
{
    qDBusRegisterMetaType<NotificationImage>();
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::show(const DesktopNotice& notice)
{
    if (off_) return;
    if (inFlight_) {
        waiting_ = notice;
        return;
    }
    send(notice);
}

void DesktopNotifications::send(const DesktopNotice& notice)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        turnOff(QStringLiteral("no session bus"));
        return;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry_);
    hints.insert(QStringLiteral("category"), QStringLiteral("x-zephrola.song"));
    if (!notice.image.isNull()) hints.insert(QStringLiteral("image-data"), QVariant::fromValue(notificationImage(notice.image)));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << appName_ << currentId_ << appIcon_ << notice.summary << notice.body.toHtmlEscaped() << QStringList{} << hints
         << qint32(-1);
    // Not auto-started: a bus without a server says so at once instead of after the time-out.
    call.setAutoStartService(false);
    inFlight_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        inFlight_ = false;
        const QDBusPendingReply<quint32> reply = *w;
        if (reply.isError()) {
            const QDBusError::ErrorType type = reply.error().type();
            turnOff(type == QDBusError::ServiceUnknown || reply.error().name().endsWith(QLatin1String(".NameHasNoOwner"))
                        ? QStringLiteral("no notification server")
                        : reply.error().message());
            return;
        }
        currentId_ = reply.value();
        emit shown(currentId_);
        if (waiting_) {
            const DesktopNotice next = *waiting_;
            waiting_.reset();
            send(next);
        }
    });
}

void DesktopNotifications::turnOff(const QString& reason)
{
    off_ = true;
    waiting_.reset();
    nsLog("Desktop notifications are off: %@", reason);
}

} // namespace platform
