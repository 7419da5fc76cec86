// The other side of the bus for tests: a connection of its own to the private session bus that
// reads and sets properties, calls methods and records PropertiesChanged, as a desktop's media
// controls would. Calls run while the test's event loop keeps turning, so the service on this
// same thread can answer them.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

class MprisClient : public QObject {
    Q_OBJECT
public:
    static inline const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
    static inline const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

    explicit MprisClient(const QString& busName = QStringLiteral("org.mpris.MediaPlayer2.zephrola"));
    ~MprisClient() override;

    QDBusConnection& connection() { return connection_; }

    // A property's value with D-Bus containers unpacked (a{sv} as QVariantMap); none on an error.
    std::optional<QVariant> property(const QString& interface, const QString& name);
    QVariantMap metadata() { return property(kPlayer, QStringLiteral("Metadata")).value_or(QVariant()).toMap(); }
    QString playbackStatus() { return property(kPlayer, QStringLiteral("PlaybackStatus")).value_or(QVariant()).toString(); }
    bool setProperty(const QString& interface, const QString& name, const QVariant& value);
    // True when the call was answered without an error.
    bool call(const QString& interface, const QString& method, const QVariantList& arguments = {});

    // The Player interface's PropertiesChanged, oldest first.
    const QList<QVariantMap>& changes() const { return changes_; }
    void clearChanges() { changes_.clear(); }
    // Runs the event loop until a PropertiesChanged since `from` carries `property`, whose
    // value `accept` (when given) likes.
    bool waitForChange(qsizetype from, const QString& property, const std::function<bool(const QVariant&)>& accept = {},
                       int timeoutMs = 30000);

    static QVariant unpack(const QVariant& value);

private slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    std::optional<QDBusMessage> send(const QDBusMessage& message);

    QString busName_;
    QString connectionName_;
    QDBusConnection connection_;
    QList<QVariantMap> changes_;
};
