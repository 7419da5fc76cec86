// A small notification server of the test's own on the private session bus, on a connection
// of its own: it records every Notify call and answers with ids 1, 2, 3, ...; while holding, it
// keeps its answers back until released.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QImage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

struct ReceivedNotice {
    QString appName;
    quint32 replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    qint32 expireTimeout = 0;
    QImage image; // from the "image-data" hint
    quint32 id = 0; // the id answered (0 while held)
};

class NotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    NotificationServer();
    ~NotificationServer() override;

    // Claims org.freedesktop.Notifications; false when that failed.
    bool start();
    const QList<ReceivedNotice>& notices() const { return notices_; }
    void setHolding(bool holding);

public slots:
    quint32 Notify(const QString& appName, quint32 replacesId, const QString& appIcon, const QString& summary,
                   const QString& body, const QStringList& actions, const QVariantMap& hints, qint32 expireTimeout);
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-images")}; }

private:
    QDBusConnection connection_;
    QList<ReceivedNotice> notices_;
    QList<QPair<int, QDBusMessage>> held_; // index into notices_ and the call to answer
    quint32 nextId_ = 1;
    bool holding_ = false;
};
