// The player interface reads the service's model and hands the transport requests to the
// controls; the application decides whether a request applies now.
#include "MprisPlayerAdaptor.h"

#include "MprisService.h"

#include <algorithm>
#include <cmath>

namespace platform {

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return MprisService::playbackStatusName(service_->model().status);
}

void MprisPlayerAdaptor::setRate(double rate)
{
    if (rate == 0.0) Pause();
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return service_->metadata();
}

double MprisPlayerAdaptor::volume() const
{
    return service_->controls().volume ? service_->controls().volume() : 1.0;
}

void MprisPlayerAdaptor::setVolume(double volume)
{
    if (!std::isfinite(volume) || !service_->controls().setVolume) return;
    service_->controls().setVolume(std::clamp(volume, 0.0, 1.0));
    service_->volumeChanged();
}

qlonglong MprisPlayerAdaptor::position() const
{
    return service_->controls().positionUs ? service_->controls().positionUs() : 0;
}

bool MprisPlayerAdaptor::canGoNext() const
{
    return service_->model().canGoNext;
}

bool MprisPlayerAdaptor::canPlay() const
{
    return service_->model().canPlay;
}

bool MprisPlayerAdaptor::canPause() const
{
    return service_->model().canPause;
}

void MprisPlayerAdaptor::Next()
{
    request(service_->controls().next);
}

void MprisPlayerAdaptor::Pause()
{
    request(service_->controls().pause);
}

void MprisPlayerAdaptor::Stop()
{
    request(service_->controls().pause);
}

void MprisPlayerAdaptor::PlayPause()
{
    request(service_->controls().playPause);
}

void MprisPlayerAdaptor::Play()
{
    request(service_->controls().play);
}

} // namespace platform
