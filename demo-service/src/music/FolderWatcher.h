// Changes under the music folders as the kernel reports them (inotify), so files added, removed or
// renamed while the service runs are seen within a second or so instead of at the next start.
// inotify watches one directory at a time: every folder the last walk found is watched, up to a
// bound and the system's limit; past them one line says where watching stops.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orvane::demo {

class FolderWatcher {
public:
    // Folders watched at most, whatever the system allows: each watch costs the kernel about 1 KB.
    static constexpr size_t kMaxWatches = 65536;
    // A burst of changes (a folder copied in) is taken as one: `changed` is called once it has
    // been quiet this long, and at the latest this long after the first change times four.
    static constexpr std::chrono::milliseconds kQuiet{300};

    // `changed` is called on the watcher's thread; `log` gets the one line when watching is limited.
    FolderWatcher(std::function<void()> changed, std::function<void(const std::string&)> log,
                  size_t maxWatches = kMaxWatches);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Starts the thread; false (with a line) when the system gives no inotify.
    bool start();
    // Stops the thread and waits for it.
    void stop();

    // The folders to watch from now on: new ones are added, ones no longer named are dropped.
    // How many were added.
    size_t watch(const std::vector<std::string>& folders);
    size_t watching() const;

private:
    void run();

    const std::function<void()> fChanged;
    const std::function<void(const std::string&)> fLog;
    const size_t fMaxWatches;
    int fFd = -1, fWake = -1;
    mutable std::mutex fMutex; // guards the watch maps and fLimitTold
    std::unordered_map<int, std::string> fPathOf;
    std::unordered_map<std::string, int> fWatchOf;
    bool fLimitTold = false;
    std::atomic<bool> fStopping{false};
    std::thread fThread;
};

} // namespace orvane::demo
