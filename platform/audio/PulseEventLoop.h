// libpulse's main loop interface served by the Qt event loop of the thread that makes it: the
// sound server's socket and libpulse's timers become socket notifiers and timers of that thread,
// so a stream is driven in the same wake-ups as the rest of the play thread's work, with no
// thread of its own and no lock.
#pragma once

#include <pulse/mainloop-api.h>

#include <QObject>
#include <memory>
#include <vector>

namespace platform {

class PulseEventLoop : public QObject {
public:
    PulseEventLoop();
    // Frees what libpulse has not freed itself. Unreference the context first.
    ~PulseEventLoop() override;
    PulseEventLoop(const PulseEventLoop&) = delete;
    PulseEventLoop& operator=(const PulseEventLoop&) = delete;

    pa_mainloop_api* api() { return &api_; }

    struct Event; // one io, time or defer event of libpulse's

private:
    pa_mainloop_api api_{};
    std::vector<std::unique_ptr<Event>> events_;
    friend struct PulseEventLoopCalls;
};

} // namespace platform
