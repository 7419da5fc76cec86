// The substitute Orvane service run inside the player's own process, for when no service host is
// configured: people can try the player with nothing else set up, or play their own music folders
// as year charts.
#pragma once

#include <QStringList>

#include <atomic>

#include <memory>
#include <optional>
#include <utility>

namespace orvane::demo {
class DemoService;
struct Options;
} // namespace orvane::demo

class EmbeddedService {
public:
    EmbeddedService();
    ~EmbeddedService();
    EmbeddedService(const EmbeddedService&) = delete;
    EmbeddedService& operator=(const EmbeddedService&) = delete;

    // Starts the service on a free loopback port and makes it both the API and the web host for
    // this process. False (logged) when it cannot start; the hosts are then left as they were.
    bool start();
    // The same on a person's music folders, served as year charts (the index is read, or made on
    // a first start, before it returns).
    bool startOnMusic(const QStringList& folders, const std::optional<std::pair<int, int>>& years, bool verbose);
    void stop();
    bool isRunning() const { return service_ != nullptr; }
    // While set, a start gives up (a first index pass of music folders stops at the next file)
    // and fails; the flag must outlive this object. For a start-up that a signal may end.
    void setAbandonFlag(const std::atomic<bool>* abandon) { abandon_ = abandon; }

    // The music folders of the last `--music` (setting "music/folders"), played by a plain start.
    static QStringList rememberedMusicFolders();
    static void rememberMusicFolders(const QStringList& folders);

private:
    bool startWith(orvane::demo::Options options);
    std::unique_ptr<orvane::demo::DemoService> service_;
    const std::atomic<bool>* abandon_ = nullptr;
};
