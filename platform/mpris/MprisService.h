// The player's object on the session bus for the desktop's media controls (MPRIS 2.2): the
// object /org/mpris/MediaPlayer2 with its two interfaces under org.mpris.MediaPlayer2.<name>.
// It lives on the main thread; Qt DBus delivers the calls there. The application tells it of
// every change with update(), and it announces what differs with PropertiesChanged.
#pragma once

#include "MprisArtFile.h"
#include "MprisModel.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace platform {

class MprisService : public QObject {
    Q_OBJECT
public:
    // `identity` is the name shown to people, `desktopEntry` the desktop file's base name; the
    // latter also names the bus name and the tracks' object paths.
    MprisService(const QString& identity, const QString& desktopEntry, MprisControls controls,
                 QObject* parent = nullptr);
    ~MprisService() override;

    // Exports the object and claims org.mpris.MediaPlayer2.<desktopEntry>, or, when another
    // process holds that, org.mpris.MediaPlayer2.<desktopEntry>.instance<PID>. False, with one
    // log line saying MPRIS is off, when there is no session bus or nothing could be claimed.
    bool registerOnSessionBus();
    // Leaves the bus and removes the picture's file; for a process about to end without
    // running destructors. Idempotent.
    void unregister();
    bool isRegistered() const { return !busName_.isEmpty(); }
    QString busName() const { return busName_; }

    void update(const MprisModel& model);
    // The controls' volume changed: announced when it differs from what was last announced.
    void volumeChanged();

    const MprisModel& model() const { return model_; }
    const MprisControls& controls() const { return controls_; }
    QString identity() const { return identity_; }
    QString desktopEntry() const { return desktopEntry_; }
    // The Metadata property's value for the model's track (empty when there is none).
    QVariantMap metadata() const;
    QString artPath() const { return artFile_.path(); }

    static QString playbackStatusName(MprisPlaybackStatus status);

private:
    void publishArt();
    void announce(const QString& interface, const QVariantMap& changed);

    const QString identity_;
    const QString desktopEntry_;
    const MprisControls controls_;
    MprisModel model_;
    MprisArtFile artFile_;
    qint64 artKey_ = 0; // cacheKey of the picture the file holds; 0: none written
    double announcedVolume_ = -1.0;
    QString busName_;
};

} // namespace platform
