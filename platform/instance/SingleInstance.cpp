// The name is asked for without queueing, so of two starts at once the bus gives it to exactly
// one; the other asks that one for its window. Every bus call here has a short bound of its own.
#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <utility>

namespace platform {
namespace {

const QString kInterface = QStringLiteral("com.orvane.Zephrola.Instance");
// A bus that takes longer than this to hand out a name is treated as no bus.
constexpr int kBusCallMs = 3000;
// RequestName's flag and answers, as the bus daemon numbers them.
constexpr uint kDoNotQueue = 4;
constexpr uint kPrimaryOwner = 1;
constexpr uint kAlreadyOwner = 4;
// A holder that ends just as it is asked leaves the name free: asked for again this often.
constexpr int kTries = 3;
// Wayland activation tokens are short; anything longer is not one.
constexpr qsizetype kLongestToken = 1024;

QDBusMessage busMethod(const QString& method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

bool isReplyWith(const QDBusMessage& reply, int arguments)
{
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == arguments;
}

bool nameHasOwner(QDBusConnection& bus, const QString& name)
{
    QDBusMessage ask = busMethod(QStringLiteral("NameHasOwner"));
    ask << name;
    const QDBusMessage reply = bus.call(ask, QDBus::Block, kBusCallMs);
    return !isReplyWith(reply, 1) || reply.arguments().first().toBool();
}

// What the desktop gave this start, handed on so that the window that comes forward may take
// the focus.
QVariantMap thisStartsPlatformData()
{
    QVariantMap data;
    const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty()) data.insert(QStringLiteral("activation-token"), token);
    return data;
}

} // namespace

SingleInstance::SingleInstance(const QString& busName, const QString& objectPath, QObject* parent)
    : QObject(parent), fBusName(busName), fObjectPath(objectPath)
{
}

SingleInstance::~SingleInstance()
{
    release();
}

SingleInstance::Claim SingleInstance::claimOrActivateHolder(int answerWaitMs)
{
    if (fHolds) return Claim::First;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return Claim::Unclaimed;
    // The object before the name, so a start that finds the name taken finds Activate too.
    if (!fExported) fExported = bus.registerObject(fObjectPath, this, QDBusConnection::ExportScriptableSlots);
    if (!fExported) return Claim::Unclaimed;
    Claim claim = Claim::Unclaimed;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        QDBusMessage request = busMethod(QStringLiteral("RequestName"));
        request << fBusName << kDoNotQueue;
        const QDBusMessage reply = bus.call(request, QDBus::Block, kBusCallMs);
        if (!isReplyWith(reply, 1)) break;
        const uint result = reply.arguments().first().toUInt();
        if (result == kPrimaryOwner || result == kAlreadyOwner) {
            fHolds = true;
            return Claim::First;
        }
        QDBusMessage activate = QDBusMessage::createMethodCall(fBusName, fObjectPath, kInterface, QStringLiteral("Activate"));
        activate << thisStartsPlatformData();
        const QDBusMessage answer = bus.call(activate, QDBus::Block, answerWaitMs);
        if (answer.type() == QDBusMessage::ReplyMessage) {
            claim = Claim::Raised;
            break;
        }
        // No answer, or an error: the holder is busy unless it has gone.
        if (nameHasOwner(bus, fBusName)) {
            claim = Claim::NotAnswered;
            break;
        }
    }
    bus.unregisterObject(fObjectPath);
    fExported = false;
    return claim;
}

void SingleInstance::release()
{
    if (!fHolds && !fExported) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (fHolds) {
        QDBusMessage giveBack = busMethod(QStringLiteral("ReleaseName"));
        giveBack << fBusName;
        bus.call(giveBack, QDBus::Block, kBusCallMs);
        fHolds = false;
    }
    bus.unregisterObject(fObjectPath);
    fExported = false;
}

void SingleInstance::setActivationHandler(std::function<void()> handler)
{
    fHandler = std::move(handler);
    if (!fHandler) return;
    if (std::exchange(fActivationPending, false)) fHandler();
}

void SingleInstance::Activate(const QVariantMap& platformData)
{
    // Qt's Wayland window takes the token from here when it next asks to be activated.
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    if (!token.isEmpty() && token.size() <= kLongestToken) qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    if (fHandler)
        fHandler();
    else
        fActivationPending = true;
}

} // namespace platform
