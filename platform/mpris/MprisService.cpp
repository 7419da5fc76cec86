// Claiming the name, exporting the object, and announcing each change of the model as the
// desktop's controls expect: one PropertiesChanged per update with the properties that differ.
#include "MprisService.h"

#include "Log.h"
#include "MprisPlayerAdaptor.h"
#include "MprisRootAdaptor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>

namespace platform {
namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kNamePrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// An object path element (and a bus name element) takes letters, digits and '_' only.
QString pathElement(const QString& text)
{
    QString element = text;
    for (QChar& c : element)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_')) c = QLatin1Char('_');
    return element.isEmpty() ? QStringLiteral("_") : element;
}

// Kept under the player's own path: the interface reserves /org/mpris for itself.
QString trackPath(const QString& player, qint64 id)
{
    const QString number = id < 0 ? QStringLiteral("m%1").arg(0 - quint64(id)) : QString::number(id);
    return QStringLiteral("/%1/track/%2").arg(pathElement(player), number);
}

bool sameTrackText(const std::optional<MprisTrack>& a, const std::optional<MprisTrack>& b)
{
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->id == b->id && a->title == b->title && a->artist == b->artist && a->album == b->album
           && a->lengthUs == b->lengthUs;
}

bool claim(QDBusConnection& bus, const QString& name)
{
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

} // namespace

MprisService::MprisService(const QString& identity, const QString& desktopEntry, MprisControls controls, QObject* parent)
    : QObject(parent), identity_(identity), desktopEntry_(desktopEntry), controls_(std::move(controls))
{
    // Adaptors are children of the object they serve; registerObject exports them.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
}

MprisService::~MprisService()
{
    unregister();
}

bool MprisService::registerOnSessionBus()
{
    if (isRegistered()) return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        nsLog("MPRIS is off: no session bus");
        return false;
    }
    // The object first, so whoever sees the name appear finds it.
    if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) {
        nsLog("MPRIS is off: %@ is already exported", kObjectPath);
        return false;
    }
    const QString name = kNamePrefix + pathElement(desktopEntry_);
    const QString instanceName = QStringLiteral("%1.instance%2").arg(name).arg(QCoreApplication::applicationPid());
    for (const QString& candidate : {name, instanceName}) {
        if (claim(bus, candidate)) {
            busName_ = candidate;
            break;
        }
    }
    if (busName_.isEmpty()) {
        bus.unregisterObject(kObjectPath);
        nsLog("MPRIS is off: neither %@ nor %@ could be claimed", name, instanceName);
        return false;
    }
    nsLog("MPRIS on the session bus as %@", busName_);
    MprisArtFile::removeAbandoned();
    announcedVolume_ = controls_.volume ? controls_.volume() : 1.0;
    publishArt();
    return true;
}

void MprisService::unregister()
{
    artFile_.clear();
    artKey_ = 0;
    if (!isRegistered()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(busName_);
    bus.unregisterObject(kObjectPath);
    busName_.clear();
}

void MprisService::update(const MprisModel& model)
{
    const MprisModel old = std::exchange(model_, model);
    if (!isRegistered()) return;
    const QString oldArtUrl = artFile_.url();
    publishArt();

    QVariantMap changed;
    if (old.status != model_.status) changed.insert(QStringLiteral("PlaybackStatus"), playbackStatusName(model_.status));
    if (!sameTrackText(old.track, model_.track) || artFile_.url() != oldArtUrl)
        changed.insert(QStringLiteral("Metadata"), metadata());
    if (old.canGoNext != model_.canGoNext) changed.insert(QStringLiteral("CanGoNext"), model_.canGoNext);
    if (old.canPlay != model_.canPlay) changed.insert(QStringLiteral("CanPlay"), model_.canPlay);
    if (old.canPause != model_.canPause) changed.insert(QStringLiteral("CanPause"), model_.canPause);
    if (!changed.isEmpty()) announce(kPlayerInterface, changed);
}

void MprisService::volumeChanged()
{
    if (!isRegistered() || !controls_.volume) return;
    const double volume = controls_.volume();
    if (volume == announcedVolume_) return;
    announcedVolume_ = volume;
    announce(kPlayerInterface, {{QStringLiteral("Volume"), volume}});
}

QVariantMap MprisService::metadata() const
{
    if (!model_.track) return {};
    const MprisTrack& track = *model_.track;
    QVariantMap map;
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackPath(desktopEntry_, track.id))));
    map.insert(QStringLiteral("xesam:title"), track.title);
    if (!track.artist.isEmpty()) map.insert(QStringLiteral("xesam:artist"), QStringList{track.artist});
    if (!track.album.isEmpty()) map.insert(QStringLiteral("xesam:album"), track.album);
    if (track.lengthUs > 0) map.insert(QStringLiteral("mpris:length"), qlonglong(track.lengthUs));
    const QString art = artFile_.url();
    if (!art.isEmpty()) map.insert(QStringLiteral("mpris:artUrl"), art);
    return map;
}

QString MprisService::playbackStatusName(MprisPlaybackStatus status)
{
    switch (status) {
    case MprisPlaybackStatus::Playing: return QStringLiteral("Playing");
    case MprisPlaybackStatus::Paused: return QStringLiteral("Paused");
    case MprisPlaybackStatus::Stopped: break;
    }
    return QStringLiteral("Stopped");
}

void MprisService::publishArt()
{
    const QImage art = model_.track ? model_.track->art : QImage();
    if (art.isNull()) {
        artFile_.clear();
        artKey_ = 0;
        return;
    }
    // Once per picture: a picture that cannot be written is not tried again on every change.
    if (art.cacheKey() == artKey_) return;
    artKey_ = art.cacheKey();
    artFile_.show(art);
}

void MprisService::announce(const QString& interface, const QVariantMap& changed)
{
    QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << interface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

} // namespace platform
