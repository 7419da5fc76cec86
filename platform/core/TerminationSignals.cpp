// The self-pipe: the signal handler only sets a flag and writes a byte (or, while nothing needs
// undoing, ends the process); a socket notifier on the main thread reads the byte and runs the
// handler there.
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Lock-free, so the handler may touch them.
static_assert(std::atomic<bool>::is_always_lock_free);
int gPipe[2] = {-1, -1};
std::atomic<bool> gCaught{false};
std::atomic<bool> gDeferred{false};
std::atomic<bool> gRequested{false};
bool gHandled = false; // main thread only

void onSignal(int signalNumber)
{
    // Nothing made yet that a plain end would leave behind: _exit is async-signal-safe.
    if (!gDeferred.load()) ::_exit(0);
    if (gRequested.exchange(true)) {
        // Asked again while the first request is being handled: the user means it.
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return;
    }
    if (gPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
    }
}

} // namespace

void catchTerminationSignals()
{
    if (gCaught.exchange(true)) return;
    // Without the pipe the flag still works; only the event loop's handler stays deaf.
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) gPipe[0] = gPipe[1] = -1;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void deferTerminationSignals()
{
    catchTerminationSignals();
    gDeferred = true;
}

const std::atomic<bool>& terminationRequestedFlag()
{
    return gRequested;
}

void handleTerminationSignals(std::function<void()> handler)
{
    deferTerminationSignals();
    if (gHandled || gPipe[0] < 0) return;
    gHandled = true;
    // A byte written before now is still in the pipe: the notifier fires on the loop's first turn.
    auto* notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, handler = std::move(handler)] {
        char byte;
        while (::read(gPipe[0], &byte, 1) > 0) {
        }
        notifier->setEnabled(false);
        handler();
    });
}

} // namespace platform
