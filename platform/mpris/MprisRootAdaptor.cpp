// The root interface reads the service's identity and hands its two requests to the controls.
#include "MprisRootAdaptor.h"

#include "MprisService.h"

namespace platform {

MprisRootAdaptor::MprisRootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {}

bool MprisRootAdaptor::canQuit() const
{
    return bool(service_->controls().quit);
}

bool MprisRootAdaptor::canRaise() const
{
    return bool(service_->controls().raise);
}

QString MprisRootAdaptor::identity() const
{
    return service_->identity();
}

QString MprisRootAdaptor::desktopEntry() const
{
    return service_->desktopEntry();
}

void MprisRootAdaptor::Quit()
{
    request(service_->controls().quit);
}

void MprisRootAdaptor::Raise()
{
    request(service_->controls().raise);
}

} // namespace platform
