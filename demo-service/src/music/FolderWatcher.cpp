// Raw inotify on a thread of its own: the events only say that something changed; what changed is
// found by the library's next walk, which also names the folders to watch after it.
#include "music/FolderWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace orvane::demo {

namespace {

using Clock = std::chrono::steady_clock;

// What changes the songs a folder holds; reading files is no change.
constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                             IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

FolderWatcher::FolderWatcher(std::function<void()> changed, std::function<void(const std::string&)> log,
                             size_t maxWatches)
    : fChanged(std::move(changed)), fLog(std::move(log)), fMaxWatches(maxWatches)
{
}

FolderWatcher::~FolderWatcher()
{
    stop();
}

bool FolderWatcher::start()
{
    // Non-blocking because run() reads until nothing is left; a blocking read would hang there and
    // miss the wake-up.
    fFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    fWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fFd < 0 || fWake < 0) {
        fLog(std::string("Changes to the music folders are not watched (") + std::strerror(errno) +
             "); they are seen at the next start");
        // Closes whichever of the two descriptors did open; no thread exists yet to join.
        stop();
        return false;
    }
    fThread = std::thread([this] { run(); });
    return true;
}

// Must not be called from the `changed` callback: that runs on the watcher's thread, which cannot
// join itself. A repeated call, such as the destructor's after an explicit stop, finds no thread
// and no descriptors left.
void FolderWatcher::stop()
{
    fStopping = true;
    // The thread may be in poll without a timeout, where it would not notice the flag; the write
    // makes fWake readable and wakes it.
    if (fWake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fWake, &one, sizeof one);
    }
    // Joined before the lock is taken, since run() locks fMutex for removed watches and would
    // otherwise deadlock with this. The descriptors are closed only afterwards because run() uses
    // them without the lock.
    if (fThread.joinable()) fThread.join();
    std::lock_guard lock(fMutex);
    if (fFd >= 0) ::close(fFd); // takes every watch with it
    if (fWake >= 0) ::close(fWake);
    fFd = fWake = -1;
    fPathOf.clear();
    fWatchOf.clear();
}

size_t FolderWatcher::watching() const
{
    std::lock_guard lock(fMutex);
    return fWatchOf.size();
}

size_t FolderWatcher::watch(const std::vector<std::string>& folders)
{
    std::lock_guard lock(fMutex);
    if (fFd < 0) return 0;
    const std::unordered_set<std::string> wanted(folders.begin(), folders.end());
    // Dropped folders go first, so the places they free under fMaxWatches can be used by the new
    // ones below.
    for (auto it = fWatchOf.begin(); it != fWatchOf.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        inotify_rm_watch(fFd, it->second);
        fPathOf.erase(it->second);
        it = fWatchOf.erase(it);
    }
    size_t added = 0;
    for (const std::string& folder : folders) {
        if (fWatchOf.count(folder)) continue;
        const bool bound = fWatchOf.size() >= fMaxWatches;
        const int wd = bound ? -1 : inotify_add_watch(fFd, folder.c_str(), kEvents);
        if (wd < 0) {
            // errno is looked at only when inotify_add_watch was really called. Other failures,
            // such as a folder that has vanished since the walk, are passed over without a line.
            // fLog runs with fMutex held, so it must not call back into watch() or watching().
            if ((bound || errno == ENOSPC) && !fLimitTold) {
                fLimitTold = true;
                fLog("Watching the music folders for changes stops at " + std::to_string(fWatchOf.size()) +
                     " folders (" + (bound ? "the most this service watches" : "the most the system allows: fs.inotify.max_user_watches") +
                     "); changes in the others are seen at the next start");
            }
            continue;
        }
        // Two paths to one folder (a link) share a watch: the later path is the one kept.
        if (const auto old = fPathOf.find(wd); old != fPathOf.end()) fWatchOf.erase(old->second);
        // The two maps are kept as exact inverses: one entry in each for every watch.
        fPathOf[wd] = folder;
        fWatchOf[folder] = wd;
        ++added;
    }
    return added;
}

void FolderWatcher::run()
{
    // Aligned because the bytes are read in place as inotify_event.
    alignas(inotify_event) char buffer[16 * 1024];
    std::optional<Clock::time_point> first, last;
    while (!fStopping) {
        int timeout = -1;
        if (first) {
            // With changes at 0, 200, 400 and so on to 1,000 ms, the quiet time would end at 1,300
            // ms, but the cap from the first change makes it due at 1,200.
            const auto due = std::min(*last + kQuiet, *first + 4 * kQuiet);
            // Held at zero or above, because poll takes a negative timeout as waiting without end.
            timeout = int(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()));
        }
        pollfd fds[2] = {{fFd, POLLIN, 0}, {fWake, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        // Checked again after the wait, so a burst still pending at stop is not reported.
        if (fStopping) break;
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            bool any = false;
            for (;;) {
                const ssize_t n = ::read(fFd, buffer, sizeof buffer);
                if (n <= 0) break;
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    // Events vary in length with the name that follows them. The step is taken
                    // here, ahead of the `continue`s below, which would otherwise loop on the same
                    // event.
                    at += ssize_t(sizeof(inotify_event) + event->len);
                    if (event->mask & IN_IGNORED) {
                        // The folder went: its watch is gone with it.
                        std::lock_guard lock(fMutex);
                        // Watches removed by watch() are reported this way too; their entries are
                        // already erased, so nothing is found.
                        if (const auto path = fPathOf.find(event->wd); path != fPathOf.end()) {
                            fWatchOf.erase(path->second);
                            fPathOf.erase(path);
                        }
                        continue;
                    }
                    // Hidden files are none of the index's business (editors' temporary files).
                    if (event->len > 0 && event->name[0] == '.') continue;
                    // Events without a name, about the folder itself or an overflowed event queue,
                    // count as well: the walk that follows doesn't depend on which events arrived.
                    any = true;
                }
            }
            if (any) {
                const auto now = Clock::now();
                if (!first) first = now;
                last = now;
            }
        }
        if (first && Clock::now() >= std::min(*last + kQuiet, *first + 4 * kQuiet)) {
            // Cleared before the call, so changes that arrive while it runs wait in the inotify
            // queue and begin a burst of their own. fMutex is not held here, which lets the
            // callback call watch().
            first.reset();
            last.reset();
            fChanged();
        }
    }
}

} // namespace orvane::demo
