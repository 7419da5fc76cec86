// Asynchronous calls waited for with the test's event loop: a blocking call would hold the very
// thread the service answers on.
#include "MprisClient.h"

#include "PrivateSessionBus.h"
#include "SpinUntil.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>

namespace {

const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int kCallTimeoutMs = 15000;
int gConnections = 0;

} // namespace

MprisClient::MprisClient(const QString& busName)
    : busName_(busName), connectionName_(QStringLiteral("mpris-client-%1").arg(++gConnections)),
      connection_(QDBusConnection::connectToBus(PrivateSessionBus::address(), connectionName_))
{
    connection_.connect(busName_, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                        SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
}

MprisClient::~MprisClient()
{
    QDBusConnection::disconnectFromBus(connectionName_);
}

QVariant MprisClient::unpack(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return unpack(value.value<QDBusVariant>().variant());
    if (value.userType() != qMetaTypeId<QDBusArgument>()) return value;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentType() == QDBusArgument::MapType) {
        QVariantMap map = qdbus_cast<QVariantMap>(argument);
        for (auto it = map.begin(); it != map.end(); ++it) *it = unpack(*it);
        return map;
    }
    if (argument.currentSignature() == QLatin1String("as")) return qdbus_cast<QStringList>(argument);
    return value;
}

std::optional<QDBusMessage> MprisClient::send(const QDBusMessage& message)
{
    QDBusPendingCall pending = connection_.asyncCall(message, kCallTimeoutMs);
    if (!spinUntil([&] { return pending.isFinished(); }, kCallTimeoutMs + 1000)) return std::nullopt;
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return reply;
}

std::optional<QVariant> MprisClient::property(const QString& interface, const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(busName_, kPath, kProperties, QStringLiteral("Get"));
    get << interface << name;
    const auto reply = send(get);
    if (!reply || reply->arguments().isEmpty()) return std::nullopt;
    return unpack(reply->arguments().first());
}

bool MprisClient::setProperty(const QString& interface, const QString& name, const QVariant& value)
{
    QDBusMessage set = QDBusMessage::createMethodCall(busName_, kPath, kProperties, QStringLiteral("Set"));
    set << interface << name << QVariant::fromValue(QDBusVariant(value));
    return send(set).has_value();
}

bool MprisClient::call(const QString& interface, const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(busName_, kPath, interface, method);
    message.setArguments(arguments);
    return send(message).has_value();
}

bool MprisClient::waitForChange(qsizetype from, const QString& property, const std::function<bool(const QVariant&)>& accept,
                                int timeoutMs)
{
    return spinUntil(
        [&] {
            for (qsizetype i = from; i < changes_.size(); ++i) {
                const auto it = changes_[i].constFind(property);
                if (it != changes_[i].cend() && (!accept || accept(*it))) return true;
            }
            return false;
        },
        timeoutMs);
}

void MprisClient::propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
{
    if (interface != kPlayer) return;
    QVariantMap values;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) values.insert(it.key(), unpack(*it));
    changes_ << values;
}
