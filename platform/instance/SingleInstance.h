// One plain start of the program per session bus. The first claims a well-known name of its own
// there and exports an Activate method under it; a later start finds the name taken, asks its
// holder to bring its window forward and ends, having made nothing else.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace platform {

class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.orvane.Zephrola.Instance")
public:
    enum class Claim {
        First,       // this process holds the name, until release() or its end
        Unclaimed,   // no session bus, or it gave no name: run as if alone
        Raised,      // another process holds the name and brought its window forward
        NotAnswered, // another process holds it and did not answer in time (still starting, say)
    };

    // `busName` is the well-known name, `objectPath` where Activate is exported. Lives on the
    // main thread: Qt DBus delivers Activate there.
    SingleInstance(const QString& busName, const QString& objectPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Asks the bus for the name without queueing. Taken: Activate is called on its holder,
    // waiting up to `answerWaitMs` for the answer; a holder that ended meanwhile is tried
    // again. Nothing here waits for longer than a short bus call when there is no bus. The
    // Activate that did not get an answer in time still reaches its holder and is carried out
    // when that one's event loop turns.
    Claim claimOrActivateHolder(int answerWaitMs);
    // Gives the name back, so that a start made while this process winds down runs by itself.
    void release();
    bool holdsName() const { return fHolds; }

    // Called on the main thread for each Activate; those that came before the handler was set
    // are handed over as one when it is set.
    void setActivationHandler(std::function<void()> handler);

public slots:
    // `platformData` as in freedesktop's Application interface: "activation-token" (Wayland's
    // xdg-activation token of the start that asks) lets the desktop give this window the focus.
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);

private:
    const QString fBusName;
    const QString fObjectPath;
    bool fHolds = false;
    bool fExported = false;
    bool fActivationPending = false;
    std::function<void()> fHandler;
};

} // namespace platform
