// The test's notification server: Notify decoded as a server reads it, image included.
#include "NotificationServer.h"

#include "PrivateSessionBus.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>

namespace {

const QString kConnectionName = QStringLiteral("test-notification-server");

QImage imageFromHint(const QVariant& hint)
{
    if (!hint.canConvert<QDBusArgument>()) return {};
    const QDBusArgument argument = hint.value<QDBusArgument>();
    int width = 0, height = 0, rowStride = 0, bitsPerSample = 0, channels = 0;
    bool hasAlpha = false;
    QByteArray data;
    argument.beginStructure();
    argument >> width >> height >> rowStride >> hasAlpha >> bitsPerSample >> channels >> data;
    argument.endStructure();
    if (bitsPerSample != 8 || channels != (hasAlpha ? 4 : 3) || data.size() < qsizetype(rowStride) * height) return {};
    return QImage(reinterpret_cast<const uchar*>(data.constData()), width, height, rowStride,
                  hasAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888)
        .copy();
}

} // namespace

NotificationServer::NotificationServer()
    : connection_(QDBusConnection::connectToBus(PrivateSessionBus::address(), kConnectionName))
{
}

NotificationServer::~NotificationServer()
{
    connection_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    connection_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(kConnectionName);
}

bool NotificationServer::start()
{
    return connection_.isConnected()
        && connection_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots)
        && connection_.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

void NotificationServer::setHolding(bool holding)
{
    holding_ = holding;
    if (holding) return;
    for (auto& [index, call] : held_) {
        notices_[index].id = nextId_++;
        connection_.send(call.createReply(notices_[index].id));
    }
    held_.clear();
}

quint32 NotificationServer::Notify(const QString& appName, quint32 replacesId, const QString& appIcon, const QString& summary,
                                   const QString& body, const QStringList& actions, const QVariantMap& hints,
                                   qint32 expireTimeout)
{
    ReceivedNotice notice{appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout,
                          imageFromHint(hints.value(QStringLiteral("image-data"))), 0};
    if (holding_) {
        setDelayedReply(true);
        notices_ << notice;
        held_ << qMakePair(int(notices_.size()) - 1, message());
        return 0;
    }
    notice.id = nextId_++;
    notices_ << notice;
    return notice.id;
}
