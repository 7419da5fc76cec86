// The substitute Orvane service run inside the player's own process, for when no service host is
// configured: people can try the player with nothing else set up, or play their own music folders
// as year charts.
#pragma once

#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace orvane::demo {
class DemoService;
struct MusicIndexState;
struct Options;
} // namespace orvane::demo
class PlaybackViewController3;
class ZephrolaAppDelegate;

class EmbeddedService {
public:
    EmbeddedService();
    ~EmbeddedService();
    EmbeddedService(const EmbeddedService&) = delete;
    EmbeddedService& operator=(const EmbeddedService&) = delete;

    // Starts the service on a free loopback port and makes it both the API and the web host for
    // this process. False (logged) when it cannot start; the hosts are then left as they were.
    // With `firstSongAhead` the first song is made from the start instead of when it is asked for,
    // so that it can sound as soon as the screen asks for it (seamless listening).
    bool start(bool firstSongAhead = false);
    // The same on a person's music folders, served as year charts. A stored index is served at
    // once; on a first start the folders are read in the background while what is read so far is
    // served (see watchFirstPass).
    bool startOnMusic(const QStringList& folders, const std::optional<std::pair<int, int>>& years, bool verbose);

    // Why a music folder can give no song, when that is plain without reading it through; a null
    // string when it may hold music.
    static QString musicFolderProblem(const QString& folder);

    // The first look at the music folders runs behind the window, watched from the event loop a
    // few times a second until it is through: the waiting panel of `screen` says how far it is
    // ("Indexing your music: 12,400 of 50,000 files"), `rememberFolders` (the --music folders) are
    // remembered once they gave a song, and when the whole pass found no music at all the
    // program ends through `delegate` with status 2 and one line; a folder among others that gave
    // nothing is left out of what is remembered.
    void followFirstPass(PlaybackViewController3* screen, ZephrolaAppDelegate& delegate, const QStringList& rememberFolders);
    // The same on any service in this process (tests).
    using IndexState = std::function<std::optional<orvane::demo::MusicIndexState>()>;
    static void followFirstPass(IndexState state, PlaybackViewController3* screen, ZephrolaAppDelegate& delegate,
                                const QStringList& rememberFolders);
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
