// libpulse client for the default sink's volume. All libpulse calls run under the threaded main
// loop's lock; its callbacks run on its thread and only post results to the main thread. A
// server that goes away (or is not there at the start) is tried again every second with a new
// context, and the new server's default sink is followed from then on.
#include "SystemVolume.h"

#include "Log.h"
#include "OutputVolume.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <pulse/pulseaudio.h>

#include <mutex>
#include <string>
#include <utility>

namespace platform {

struct SystemVolume::Pulse {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr; // the current connection, made again after a loss
    std::string sinkName;  // default sink; guarded by the main loop lock
    pa_cvolume channels{}; // its last known channel volumes; same lock
    SystemVolume* owner = nullptr;
    bool retryPending = false; // same lock

    static void connectToServer(Pulse* p);
    static void retryLater(Pulse* p);
    static void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data);
    static void serverInfo(pa_context* c, const pa_server_info* info, void* data);
};

namespace {

std::atomic<bool> gShuttingDown{false};

// A server that went away, or was not there, is tried again this often.
constexpr pa_usec_t kRetryUsecs = 1000000;

float toUnit(const pa_cvolume& v)
{
    return std::clamp(float(pa_cvolume_max(&v)) / float(PA_VOLUME_NORM), 0.f, 1.f);
}

} // namespace

// Under the loop's lock (on its thread, or before it runs): a new context in a second. The old
// one is let go then, not from inside its own callback.
void SystemVolume::Pulse::retryLater(Pulse* p)
{
    if (std::exchange(p->retryPending, true)) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(p->loop);
    struct timeval when {};
    pa_timeval_add(pa_gettimeofday(&when), kRetryUsecs);
    api->time_new(api, &when, [](pa_mainloop_api* a, pa_time_event* e, const struct timeval*, void* data) {
        a->time_free(e);
        auto* pl = static_cast<Pulse*>(data);
        pl->retryPending = false;
        connectToServer(pl);
    }, p);
}

void SystemVolume::Pulse::sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data)
{
    auto* pl = static_cast<Pulse*>(data);
    if (eol || !info) return;
    pl->channels = info->volume;
    pl->owner->heard(toUnit(info->volume));
}

void SystemVolume::Pulse::serverInfo(pa_context* c, const pa_server_info* info, void* data)
{
    auto* pl = static_cast<Pulse*>(data);
    if (!info || !info->default_sink_name) return;
    pl->sinkName = info->default_sink_name;
    pa_operation_unref(pa_context_get_sink_info_by_name(c, info->default_sink_name, sinkInfo, pl));
}

void SystemVolume::Pulse::connectToServer(Pulse* p)
{
    if (gShuttingDown) return;
    if (p->context) {
        pa_context_set_state_callback(p->context, nullptr, nullptr);
        pa_context_set_subscribe_callback(p->context, nullptr, nullptr);
        pa_context_disconnect(p->context);
        pa_context_unref(p->context);
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Zephrola");
    p->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(p->loop), "Zephrola", props);
    pa_proplist_free(props);
    if (!p->context) return retryLater(p);

    pa_context_set_subscribe_callback(p->context, [](pa_context* c, pa_subscription_event_type_t t, uint32_t, void* data) {
        // Any sink or server change: ask again which sink is the default and what it is at.
        const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SERVER)
            pa_operation_unref(pa_context_get_server_info(c, serverInfo, data));
    }, p);
    pa_context_set_state_callback(p->context, [](pa_context* c, void* data) {
        auto* pl = static_cast<Pulse*>(data);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            pl->owner->connected_ = true;
            pl->owner->settled_ = true;
            pa_operation_unref(pa_context_subscribe(
                c, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER), nullptr, nullptr));
            pa_operation_unref(pa_context_get_server_info(c, serverInfo, pl));
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // The player's own volume stands in until a server is reached again.
            pl->owner->connected_ = false;
            pl->owner->settled_ = true;
            pl->sinkName.clear();
            retryLater(pl);
            break;
        default: break;
        }
    }, p);
    if (pa_context_connect(p->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        p->owner->settled_ = true;
        retryLater(p);
    }
}

SystemVolume& SystemVolume::sharedInstance()
{
    // Never freed: the server thread may still call in while the process ends.
    static SystemVolume* instance = new SystemVolume;
    return *instance;
}

SystemVolume::SystemVolume() : pulse_(new Pulse)
{
    pulse_->owner = this;
    // Stop the server thread before the application object goes, so no late call posts to it.
    qAddPostRoutine([] {
        gShuttingDown = true;
        SystemVolume& self = sharedInstance();
        if (self.pulse_->loop) pa_threaded_mainloop_stop(self.pulse_->loop);
    });

    Pulse* p = pulse_;
    p->loop = pa_threaded_mainloop_new();
    if (!p->loop) {
        settled_ = true;
        nsLog("No sound server for the system volume; using the player's own volume");
        return;
    }
    // A server that is not there yet, or goes away later, is tried again every second.
    Pulse::connectToServer(p); // before the loop runs: no lock needed yet
    if (pa_threaded_mainloop_start(p->loop) < 0) {
        settled_ = true;
        nsLog("No sound server for the system volume; using the player's own volume");
    }
}

bool SystemVolume::waitUntilSettled(double seconds)
{
    QElapsedTimer t;
    t.start();
    while (!settled_ && t.elapsed() < seconds * 1000) {
        QEventLoop loop;
        loop.processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // A connected client still needs its first answer about the default sink.
    while (connected_ && t.elapsed() < seconds * 1000) {
        pa_threaded_mainloop_lock(pulse_->loop);
        const bool known = !pulse_->sinkName.empty();
        pa_threaded_mainloop_unlock(pulse_->loop);
        if (known) break;
        QThread::msleep(5);
    }
    QCoreApplication::processEvents();
    return settled_;
}

bool SystemVolume::isSystemVolume() const { return connected_; }

float SystemVolume::volume() const
{
    return connected_ ? known_.load() : outputVolume();
}

void SystemVolume::setVolume(float volume)
{
    volume = std::clamp(volume, 0.f, 1.f);
    if (!connected_) {
        setOutputVolume(volume);
        return;
    }
    Pulse* p = pulse_;
    pa_threaded_mainloop_lock(p->loop);
    if (!p->sinkName.empty()) {
        pa_cvolume v = p->channels;
        if (v.channels == 0) pa_cvolume_init(&v), v.channels = 2;
        pa_cvolume_set(&v, v.channels, pa_volume_t(volume * PA_VOLUME_NORM + 0.5f));
        p->channels = v;
        pa_operation_unref(pa_context_set_sink_volume_by_name(p->context, p->sinkName.c_str(), &v, nullptr, nullptr));
    }
    pa_threaded_mainloop_unlock(p->loop);
    known_ = volume;
}

void SystemVolume::heard(float volume)
{
    if (gShuttingDown) return;
    QMetaObject::invokeMethod(this, [this, volume] { deliver(volume); }, Qt::QueuedConnection);
}

void SystemVolume::deliver(float volume)
{
    known_ = volume;
    emit volumeChanged(volume);
}

} // namespace platform
