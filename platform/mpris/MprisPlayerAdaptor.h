// org.mpris.MediaPlayer2.Player: what plays and the transport requests. There is no going back,
// no seeking and no other rate; LoopStatus and Shuffle, which the interface leaves optional,
// are not offered (the service chooses the order).
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QString>
#include <QVariantMap>

namespace platform {

class MprisService;

class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanControl READ yes)
public:
    explicit MprisPlayerAdaptor(MprisService* service);

    QString playbackStatus() const;
    double rate() const { return 1.0; }
    // The interface asks a rate of 0 to be taken as Pause; any other rate stays 1.
    void setRate(double rate);
    QVariantMap metadata() const;
    double volume() const;
    // Non-finite values are ignored, the rest clamped to 0 to 1.
    void setVolume(double volume);
    qlonglong position() const;
    bool canGoNext() const;
    bool canPlay() const;
    bool canPause() const;
    bool no() const { return false; }
    bool yes() const { return true; }

public slots:
    void Next();
    void Previous() {}
    void Pause();
    void PlayPause();
    // A stream that cannot be rewound has no stop of its own: the nearest control is pause.
    void Stop();
    void Play();
    void Seek(qlonglong Offset) {}
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {}
    void OpenUri(const QString& Uri) {}

signals:
    // Part of the interface; never sent, as the player never jumps within a track.
    void Seeked(qlonglong Position);

private:
    MprisService* service_;
};

} // namespace platform
