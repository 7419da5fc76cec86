// The soak's run: the service and the relay started, the screen built the way the program builds
// it, then a tick every 25 ms of the main thread's event loop that watches the session (songs,
// time updates, alerts), answers alerts, lets the person act and switches faults between songs.
// A watcher thread notices a main thread that stops ticking. At the end the session is stopped as
// the program stops it, and what it left behind is measured.
#include "SoakRun.h"

#include "SoakParts.h"
#include "SoakRelay.h"

#include "ALocalFilePlayer.h"
#include "AOrvaneWebServicesManager.h"
#include "AlertView.h"
#include "AudioQueue.h"
#include "DemoService.h"
#include "Label.h"
#include "Log.h"
#include "NavigationController.h"
#include "OrvaneEndpoints.h"
#include "PlaybackScreenOutlets.h"
#include "PlaybackViewController3.h"
#include "UrlOpener.h"
#include "RunLoop.h"
#include "ZephrolaAppDelegate.h"
#include "ZephrolaWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include <malloc.h>
#include <unistd.h>

namespace {

constexpr int kTickMs = 25;
// Pool threads end after 30 s idle (QThreadPool's expiry); the thread count is read again until
// it is back at the start's or this much longer has passed.
constexpr double kThreadSettleSeconds = 45;
// The song after which memory is first read: caches, pools and the first pictures are in place.
constexpr int kMemorySong = 10;
constexpr double kMemoryGrowthLimit = 0.10;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
// By then every song of the chart has been handed out once, so the substitute service's own
// per-song pictures (it runs in this process) are all made: growth after it is the player's.
constexpr int kSettledMemorySong = 50;
constexpr size_t kLogLinesKept = 80;

// The service runs in this process and paints each song's picture the first time it is asked for,
// then keeps it. Asked here for those of the newest chart (the one the player plays and lists)
// before the player starts, that memory is in the figures from the first song on, and what grows
// after is the player's.
int paintServicePictures(const std::string& address)
{
    httplib::Client client("http://" + address);
    client.set_read_timeout(60, 0);
    const auto charts = client.Get("/iphone/playlists/zephrola");
    if (!charts || charts->status != 200) return 0;
    int newestYear = -1;
    std::string songsPath;
    static const std::regex chart(R"(<playlist>[\s\S]*?<name>(\d{4})[\s\S]*?<songs_url>http://[^/]+(/[^<]*)</songs_url>)");
    for (std::sregex_iterator it(charts->body.begin(), charts->body.end(), chart), end; it != end; ++it) {
        const int year = std::stoi((*it)[1]);
        if (year > newestYear) newestYear = year, songsPath = (*it)[2];
    }
    if (songsPath.empty()) return 0;
    const auto songs = client.Get(songsPath);
    if (!songs || songs->status != 200) return 0;
    int painted = 0;
    // The list names no pictures; the play answers name them by song id.
    static const std::regex id(R"re(<song [^>]*song_id="(\d+)")re");
    for (std::sregex_iterator it(songs->body.begin(), songs->body.end(), id), end; it != end; ++it) {
        const auto picture = client.Get("/art/" + (*it)[1].str() + ".png");
        painted += picture && picture->status == 200;
    }
    return painted;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A "Name:  N kB" line of /proc/self/status: VmRSS, or its parts RssAnon (the heap, stacks) and
// RssFile (pages of the program and its libraries, read in as code paths are first used).
long statusKilobytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = field + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return 0;
}

long residentKilobytes() { return statusKilobytes("VmRSS"); }

// Qt starts its D-Bus connection thread on first use (the platform theme asks the desktop) and
// keeps it until the process ends; it is no thread of the player's, so it is not counted. Nor is
// libpulse's thread of the system volume ("threaded-ml"): made with the volume slider, it keeps
// the sound server's connection (or tries one every second while there is none) for the
// process's whole life and is stopped when the application object goes.
const char* const kProcessLifetimeThreads[] = {"QDBusConnection", "threaded-ml"};

std::string threadName(const QString& task)
{
    std::ifstream comm("/proc/self/task/" + task.toStdString() + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// What the allocator hands out now (all arenas, mapped chunks included): set against VmRSS it
// tells a leak (both grow) from memory the allocator keeps for reuse (only VmRSS grows).
long heapInUseKilobytes()
{
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

int threadCount()
{
    int count = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::string name = threadName(task);
        count += std::none_of(std::begin(kProcessLifetimeThreads), std::end(kProcessLifetimeThreads),
                              [&name](const char* lifetime) { return name == lifetime; });
    }
    return count;
}

// The names of the process's threads but the main one, for a count that did not come back.
std::string threadNames()
{
    std::map<std::string, int> names;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        if (task.toInt() != getpid()) ++names[threadName(task)];
    }
    std::string out;
    for (const auto& [name, count] : names) out += (out.empty() ? "" : ", ") + name + (count > 1 ? " x" + std::to_string(count) : "");
    return out;
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Counts the log lines the soak judges by and keeps the latest few for a hang's evidence.
// Observers run on whichever thread logs.
class LogTally {
public:
    LogTally()
    {
        id_ = platform::addLogObserver([this](const QString& line) { take(line); });
    }
    ~LogTally() { platform::removeLogObserver(id_); }

    long long count(const std::string& what) const
    {
        std::lock_guard lock(mutex_);
        const auto it = counts_.find(what);
        return it == counts_.end() ? 0 : it->second;
    }
    std::string latest() const
    {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const QString& line : latest_) out += "  " + line.toStdString() + "\n";
        return out;
    }

private:
    void take(const QString& line)
    {
        static const QRegularExpression kReportDone(QStringLiteral("^request -?\\d+ done: "));
        std::lock_guard lock(mutex_);
        latest_.push_back(line);
        if (latest_.size() > kLogLinesKept) latest_.pop_front();
        if (line.startsWith(QLatin1String("Song ID: "))) ++counts_["song shown"];
        else if (kReportDone.match(line).hasMatch()) ++counts_["report sent"];
        else if (line.startsWith(QLatin1String("Exception calling web service"))) ++counts_["report not sent"];
        else if (line.startsWith(QLatin1String("ERROR!!"))) ++counts_["second download refused"];
        else if (line.startsWith(QLatin1String("Connection failed: "))) ++counts_["download failed"];
        else if (line.startsWith(QLatin1String("Too Small File"))) ++counts_["download too small"];
    }

    mutable std::mutex mutex_;
    std::map<std::string, long long> counts_;
    std::deque<QString> latest_;
    int id_ = 0;
};

// Notices a main thread that stops running its event loop: the ticks stop coming.
class TickWatch {
public:
    explicit TickWatch(double hangSeconds) : hangSeconds_(hangSeconds), thread_([this] { run(); }) {}
    ~TickWatch()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void tick()
    {
        std::lock_guard lock(mutex_);
        lastTick_ = std::chrono::steady_clock::now();
        reported_ = false;
    }
    int blocked() const
    {
        std::lock_guard lock(mutex_);
        return blocked_;
    }
    double longestGap() const
    {
        std::lock_guard lock(mutex_);
        return longestGap_;
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            wake_.wait_for(lock, std::chrono::milliseconds(500));
            const double gap = secondsSince(lastTick_);
            longestGap_ = std::max(longestGap_, gap);
            if (gap > hangSeconds_ && !reported_) {
                reported_ = true;
                ++blocked_;
                std::fprintf(stderr, "soak: the main thread has not run its event loop for %.0f s\n", gap);
            }
        }
    }

    const double hangSeconds_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::chrono::steady_clock::time_point lastTick_ = std::chrono::steady_clock::now();
    bool stopping_ = false;
    bool reported_ = false;
    int blocked_ = 0;
    double longestGap_ = 0;
    std::thread thread_;
};

// One song as the soak sees it on the screen.
struct SongWatch {
    bool listening = false;   // its first time update came
    bool interrupted = false; // skipped, left for About, or an alert came
    int longest = -1;         // the most elapsed seconds shown
    int duration = 0;
    std::string fault;        // what was armed for it
};

int elapsedSeconds(const QString& text)
{
    const int colon = int(text.indexOf(QLatin1Char(':')));
    if (colon < 0) return -1;
    return text.left(colon).toInt() * 60 + text.mid(colon + 1).toInt();
}

class Soak {
public:
    explicit Soak(const SoakOptions& options) : o_(options), random_(options.seed) {}
    SoakResult run();

private:
    bool setUp(std::string& error);
    void tick();
    void watchSong();
    void traceState();
    void watchAlerts();
    void noteProgress() { lastProgress_ = now(); }
    void checkHang();
    void finish(const char* why);
    void tearDown();
    void measure();
    double now() const { return secondsSince(started_); }
    void figure(const std::string& name, const std::string& value, const std::string& goal, bool passed)
    {
        result_.figures.push_back({name, value, goal, passed});
    }

    const SoakOptions o_;
    std::mt19937 random_;
    SoakResult result_;
    SoakCounts& counts_ = result_.counts;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    int threadsAtStart_ = 0;
    QTemporaryDir songDir_;
    QByteArray oldTmpDir_;
    std::unique_ptr<orvane::demo::DemoService> service_;
    std::unique_ptr<SoakRelay> relay_;
    std::unique_ptr<LogTally> log_;
    std::unique_ptr<TickWatch> tickWatch_;
    std::unique_ptr<ZephrolaAppDelegate> delegate_;
    platform::NavigationController* navigation_ = nullptr;
    PlaybackViewController3* screen_ = nullptr;
    std::unique_ptr<SoakFaultPlan> faults_;
    std::unique_ptr<SoakPerson> person_;
    QEventLoop loop_;
    QTimer ticker_;

    // The session as last seen.
    long long songsShown_ = 0;
    SongWatch song_;
    int songsEnded_ = 0;
    int playedToTheEnd_ = 0;
    // "play_finished" for a song heard for less than its length, less a second, that no fault
    // had shortened.
    int endedEarly_ = 0;
    std::string pendingFault_; // armed for the song to be shown next
    QString lastElapsedText_;
    bool armedForThisSong_ = false;
    struct SeenAlert {
        QPointer<platform::AlertView> alert;
        double answerAt;
    };
    std::vector<SeenAlert> alerts_;
    int alertsShown_ = 0;
    int alertsWithoutAnswer_ = 0;
    double lastProgress_ = 0;
    double longestWithoutProgress_ = 0;
    int hangs_ = 0;
    int blockedTicks_ = 0;
    bool inHang_ = false;
    long memoryAtSong_ = 0;
    long memoryAtLast_ = 0;
    long memoryAtSettledSong_ = 0;
    long heapAtSong_ = 0;
    long heapAtLast_ = 0;
    int threadsAtSong_ = 0;
    int threadsAtLast_ = 0;
    int lastSongMeasured_ = 0;
    const char* endedBy_ = nullptr;
    std::string lastTrace_;
};

bool Soak::setUp(std::string& error)
{
    threadsAtStart_ = threadCount();
    // Songs go to "$TMPDIR/zephrola-<uid>": a directory of this run's own, so that what is left
    // there is this run's doing.
    oldTmpDir_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", songDir_.path().toLocal8Bit());
    log_ = std::make_unique<LogTally>();

    orvane::demo::Options options;
    options.cacheDir = o_.cacheDir;
    options.shortSongs = o_.shortSongs;
    // As inside the player: songs made when asked for, and the chart's next one ahead.
    options.backgroundGeneration = false;
    options.makeNextAhead = true;
    options.shuffleSeed = o_.seed;
    service_ = orvane::demo::DemoService::start(options, &error);
    if (!service_) return false;
    const std::string serviceAddress = service_->baseUrl().substr(strlen("http://"));
    std::fprintf(stderr, "soak: the service painted %d pictures before the player started\n",
                 paintServicePictures(serviceAddress));
    relay_ = SoakRelay::start(serviceAddress, &error);
    if (!relay_) return false;
    const QString host = QString::fromStdString(relay_->address());
    OrvaneEndpoints::setApiHost(host);
    OrvaneEndpoints::setWebHost(host);
    platform::setAudioOutputMode(platform::AudioOutputMode::Null);
    AOrvaneWebServicesManager::sharedInstance()->setRequestTimeoutForTesting(o_.documentTimeout);
    // Buy, video and "Tell a Friend" would start a browser or a mail program.
    platform::setUrlHandler([this](const QUrl&) {
        ++counts_["URLs opened (recorded, not opened)"];
        return true;
    });

    faults_ = std::make_unique<SoakFaultPlan>(random_, counts_, o_.longFaults, o_.documentTimeout);
    faults_->armForStart(*service_);

    delegate_ = std::make_unique<ZephrolaAppDelegate>();
    screen_ = buildZephrolaWindow(*delegate_);
    navigation_ = delegate_->navigationController();
    QWidget* window = delegate_->window();
    screen_->setExitAfterSongs(o_.songs, [this] { finish("song count"); });

    person_ = std::make_unique<SoakPerson>(screen_, navigation_, window, random_, counts_);
    person_->onAboutVisit = [this] { faults_->armForAboutVisit(*service_); };
    person_->onSongInterrupted = [this] { song_.interrupted = true; };
    QObject::connect(screen_, &PlaybackViewController3::playFinished, [this](qint32 heard, qint32 duration) {
        if (heard >= duration - 1 || SoakFaultPlan::shortensTheSong(song_.fault)) return;
        ++endedEarly_;
        std::fprintf(stderr, "soak: song %lld got \"play_finished\" after %d s of its %d s (armed: %s)\n", songsShown_,
                     heard, duration, song_.fault.empty() ? "nothing" : song_.fault.c_str());
    });
    return true;
}

SoakResult Soak::run()
{
    std::string error;
    if (!setUp(error)) {
        figure("set-up", error, "starts", false);
        tearDown();
        return result_;
    }
    tickWatch_ = std::make_unique<TickWatch>(o_.hangSeconds);
    QObject::connect(&ticker_, &QTimer::timeout, [this] { tick(); });
    ticker_.start(kTickMs);
    // Launched from the loop: the launch waits for the chart list inside the screen, and the
    // ticks go on meanwhile.
    QTimer::singleShot(0, delegate_.get(), [this] {
        delegate_->applicationDidFinishLaunching();
        if (QWidget* window = delegate_->window()) {
            window->activateWindow();
            if (!QTest::qWaitForWindowActive(window, 5000)) ++counts_["window never active (keys may go nowhere)"];
        }
    });
    noteProgress();
    loop_.exec();
    ticker_.stop();
    tearDown();
    measure();
    return result_;
}

void Soak::tick()
{
    if (endedBy_) return;
    tickWatch_->tick();
    watchSong();
    watchAlerts();
    traceState();
    person_->tick(now(), !platform::AlertView::shownAlerts().isEmpty());
    checkHang();
    if (o_.timeLimitSeconds > 0 && now() > o_.timeLimitSeconds) finish("time limit");
}

// One line on standard error whenever what the screen shows of the session changes: with the
// player's own lines it tells how a session came to stand still.
void Soak::traceState()
{
    const char* status[] = {"stopped", "playing", "paused"};
    char line[256];
    std::snprintf(line, sizeof line, "%s, paused %d, okToSkip %d, skip %d, spinner %d, downloading %d, play job %d, alerts %d, %s",
                  status[int(screen_->playbackStatus())], screen_->paused(), screen_->okToSkip(), screen_->canSkip(),
                  screen_->isSpinnerOn(), screen_->isDownloading(), ALocalFilePlayer::sharedInstance()->hasPlayJob(),
                  int(platform::AlertView::shownAlerts().size()),
                  navigation_->topViewController() == screen_ ? "playback screen" : "About screen");
    if (line == lastTrace_) return;
    lastTrace_ = line;
    std::fprintf(stderr, "soak: %.1f s screen: %s\n", now(), line);
}

void Soak::watchSong()
{
    const long long shown = log_->count("song shown");
    if (shown != songsShown_) {
        // The song before has ended one way or another.
        if (song_.listening && !song_.interrupted && song_.longest >= std::max(0, song_.duration - 1)) ++playedToTheEnd_;
        if (song_.listening) ++songsEnded_;
        song_ = SongWatch{};
        song_.fault = std::exchange(pendingFault_, std::string());
        songsShown_ = shown;
        armedForThisSong_ = false;
        noteProgress();
    }
    const QString elapsed = screen_->outlets().fStartTime->text();
    if (elapsed != lastElapsedText_) {
        lastElapsedText_ = elapsed;
        noteProgress();
    }
    const bool listening = screen_->okToSkip() && !screen_->isSpinnerOn() && screen_->currentSong()
                           && screen_->playbackStatus() != PlaybackViewController3::PlaybackStatus::Stopped;
    if (!listening) return;
    if (!song_.listening) {
        song_.listening = true;
        song_.duration = screen_->currentSong()->duration();
    }
    song_.longest = std::max(song_.longest, elapsedSeconds(elapsed));
    // The song's own answers are in: what comes next may be spoilt.
    if (!armedForThisSong_) {
        armedForThisSong_ = true;
        pendingFault_ = faults_->armForNextSong(*service_, *relay_);
        const int started = int(songsShown_);
        if (started == kMemorySong) {
            heapAtSong_ = heapInUseKilobytes();
            memoryAtSong_ = residentKilobytes();
            threadsAtSong_ = threadCount();
        }
        if (started == kSettledMemorySong) memoryAtSettledSong_ = residentKilobytes();
        // One line a song, so that a figure that grows can be followed song by song.
        std::fprintf(stderr, "soak: song %d began: VmRSS %ld KB (anonymous %ld, files %ld), heap in use %ld KB, %d threads\n",
                     started, residentKilobytes(), statusKilobytes("RssAnon"), statusKilobytes("RssFile"),
                     heapInUseKilobytes(), threadCount());
        if (started >= kMemorySong) {
            memoryAtLast_ = residentKilobytes();
            heapAtLast_ = heapInUseKilobytes();
            threadsAtLast_ = threadCount();
            lastSongMeasured_ = started;
        }
    }
}

void Soak::watchAlerts()
{
    for (platform::AlertView* alert : platform::AlertView::shownAlerts()) {
        const bool seen = std::any_of(alerts_.begin(), alerts_.end(), [alert](const SeenAlert& s) { return s.alert == alert; });
        if (seen) continue;
        ++alertsShown_;
        ++counts_["alert: " + alert->title().toStdString() + " / " + alert->message().simplified().toStdString()];
        song_.interrupted = true;
        alerts_.push_back({alert, now() + std::uniform_real_distribution<double>(0.3, 1.5)(random_)});
        noteProgress();
    }
    for (auto it = alerts_.begin(); it != alerts_.end();) {
        if (!it->alert) {
            it = alerts_.erase(it);
            continue;
        }
        if (it->answerAt > 0 && now() >= it->answerAt) {
            it->answerAt = 0;
            platform::AlertView* alert = it->alert;
            QAbstractButton* button = nullptr;
            for (const QString& title : {QStringLiteral("Retry"), QStringLiteral("OK")})
                for (int i = 0; i < alert->numberOfButtons() && !button; ++i)
                    if (alert->buttonTitleAtIndex(i) == title) button = alert->buttonAtIndex(i);
            if (!button) {
                ++alertsWithoutAnswer_;
                finish("an alert that only offers Exit");
                return;
            }
            // Retry asks for the next song: that song's faults are picked now.
            if (alert->title() == QLatin1String("Playback Error") && !armedForThisSong_) {
                pendingFault_ = faults_->armForNextSong(*service_, *relay_);
                armedForThisSong_ = true;
            }
            // Queued: Retry asks for the next song at once, inside the press.
            QTimer::singleShot(0, alert, [button] {
                QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
            });
        }
        ++it;
    }
}

void Soak::checkHang()
{
    const double quiet = now() - lastProgress_;
    longestWithoutProgress_ = std::max(longestWithoutProgress_, quiet);
    if (quiet <= o_.hangSeconds) {
        inHang_ = false;
        return;
    }
    if (inHang_) {
        // Four times the bound with no progress at all: the run cannot go on.
        if (quiet > 4 * o_.hangSeconds) finish("a hang");
        return;
    }
    inHang_ = true;
    ++hangs_;
    const char* status[] = {"stopped", "playing", "paused"};
    std::fprintf(stderr,
                 "soak: no new song, alert or time update for %.0f s (song %lld, %s); screen: %s, paused %d, okToSkip %d, "
                 "spinner %d, downloading %d, elapsed %s; player: playing %d, play job %d; window active %d\n"
                 "the person's latest actions:\n%sthe latest log lines:\n%s",
                 quiet, songsShown_, navigation_->topViewController() == screen_ ? "playback screen" : "About screen",
                 status[int(screen_->playbackStatus())], screen_->paused(), screen_->okToSkip(), screen_->isSpinnerOn(),
                 screen_->isDownloading(), qPrintable(lastElapsedText_), ALocalFilePlayer::sharedInstance()->isPlaying(),
                 ALocalFilePlayer::sharedInstance()->hasPlayJob(), delegate_->window() && delegate_->window()->isActiveWindow(),
                 person_->recentActions().c_str(), log_->latest().c_str());
    // The run goes on with a new session, as a person would get one; the hang stays counted.
    person_->recover(now());
}

void Soak::finish(const char* why)
{
    if (endedBy_) return;
    endedBy_ = why;
    // The screen may be waiting inside a request: it stops there, and the loop ends once that
    // wait has returned.
    screen_->shutDown();
    loop_.quit();
}

void Soak::tearDown()
{
    if (song_.listening && !song_.interrupted && song_.longest >= std::max(0, song_.duration - 1)) ++playedToTheEnd_;
    if (delegate_) {
        tearDownZephrolaWindow(*delegate_, 30000);
        // A report is counted by the service when it arrives and logged by the player once the
        // answer is back: both are in by now, or the figure says otherwise.
        platform::runLoopUntil([this] { return service_->stats().reportsReceived == log_->count("report sent"); },
                               5000);
    }
    // After the window: actions it queued on the screen may still run while the teardown waits.
    person_.reset();
    delegate_.reset();
    screen_ = nullptr;
    navigation_ = nullptr;
    if (tickWatch_) blockedTicks_ = tickWatch_->blocked();
    tickWatch_.reset();
    if (relay_) {
        counts_["relay: song answers"] = relay_->songAnswers();
        counts_["relay: song answers it spoilt"] = relay_->songFaultsPlayed();
    }
    relay_.reset();
    if (service_) {
        counts_["service: play answers"] = service_->stats().playAnswers;
        counts_["service: songs made"] = service_->stats().songsGenerated;
    }
    platform::setUrlHandler({});
    OrvaneEndpoints::clearOverrides();
}

void Soak::measure()
{
    const double seconds = now();
    figure("run", fixed(seconds / 60.0, 1) + " min, ended by: " + (endedBy_ ? endedBy_ : "set-up"), "", true);
    figure("songs shown / began playing / ended", std::to_string(songsShown_) + " / " + std::to_string(songsEnded_ + (song_.listening ? 1 : 0)) + " / " + std::to_string(songsEnded_), "", true);
    figure("songs played to their end", std::to_string(playedToTheEnd_), "> 0", playedToTheEnd_ > 0);
    figure("songs reported finished short of their length (no fault shortened them)", std::to_string(endedEarly_), "0",
           endedEarly_ == 0);
    figure("alerts shown", std::to_string(alertsShown_), "", true);
    figure("alerts that offer only Exit", std::to_string(alertsWithoutAnswer_), "0", alertsWithoutAnswer_ == 0);
    const int blocked = blockedTicks_;
    figure("hangs over " + fixed(o_.hangSeconds, 0) + " s (no song, alert or time update; main thread blocked)",
           std::to_string(hangs_) + "; " + std::to_string(blocked), "0; 0", hangs_ == 0 && blocked == 0);
    figure("longest time without progress", fixed(longestWithoutProgress_, 1) + " s", "", true);

    const QString songs = QDir(songDir_.path()).filePath(QStringLiteral("zephrola-%1").arg(getuid()));
    const int left = int(QDir(songs).entryList(QDir::Files | QDir::Hidden | QDir::System).size());
    figure("temporary files left", std::to_string(left), "0", left == 0);

    const long long received = service_ ? service_->stats().reportsReceived : -1;
    const long long sent = log_->count("report sent");
    figure("reports received by the service vs \"request N done\" lines",
           std::to_string(received) + " vs " + std::to_string(sent) + " (" + std::to_string(log_->count("report not sent")) + " not sent)",
           "equal", received == sent);
    service_.reset();

    const int threadsAtEnd = threadCount();
    const auto settleStart = std::chrono::steady_clock::now();
    while (threadCount() > threadsAtStart_ && secondsSince(settleStart) < kThreadSettleSeconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(250);
    }
    const int threadsSettled = threadCount();
    figure("threads (Qt's D-Bus and the system volume's libpulse thread aside): start, end, end after idle pool threads expired (waited)",
           std::to_string(threadsAtStart_) + ", " + std::to_string(threadsAtEnd) + ", " + std::to_string(threadsSettled)
               + " (" + fixed(secondsSince(settleStart), 0) + " s)"
               + (threadsSettled > threadsAtStart_ ? "; left: " + threadNames() : std::string()),
           "settled <= start", threadsSettled <= threadsAtStart_);
    if (threadsAtSong_ > 0)
        figure("threads during the run: at song " + std::to_string(kMemorySong) + ", at song " + std::to_string(lastSongMeasured_),
               std::to_string(threadsAtSong_) + ", " + std::to_string(threadsAtLast_), "", true);

    if (memoryAtSong_ > 0 && lastSongMeasured_ > kMemorySong) {
        const double growth = double(memoryAtLast_ - memoryAtSong_) / double(memoryAtSong_);
        figure("VmRSS at song " + std::to_string(kMemorySong) + " vs song " + std::to_string(lastSongMeasured_),
               std::to_string(memoryAtSong_ / 1024) + " MB vs " + std::to_string(memoryAtLast_ / 1024) + " MB ("
                   + (growth >= 0 ? "+" : "") + fixed(growth * 100.0, 1) + " %)",
               kSanitizedBuild ? "none under a sanitizer (its allocator holds freed memory back)" : "within +10 %",
               kSanitizedBuild || growth <= kMemoryGrowthLimit);
    } else {
        figure("VmRSS at song " + std::to_string(kMemorySong) + " vs the last song", "too few songs", "", true);
    }
    if (heapAtSong_ > 0 && lastSongMeasured_ > kMemorySong)
        figure("heap in use (malloc) at song " + std::to_string(kMemorySong) + " vs song " + std::to_string(lastSongMeasured_),
               std::to_string(heapAtSong_ / 1024) + " MB vs " + std::to_string(heapAtLast_ / 1024) + " MB", "", true);
    if (memoryAtSettledSong_ > 0 && lastSongMeasured_ > kSettledMemorySong) {
        const double growth = double(memoryAtLast_ - memoryAtSettledSong_) / double(memoryAtSettledSong_);
        figure("VmRSS at song " + std::to_string(kSettledMemorySong) + " vs song " + std::to_string(lastSongMeasured_),
               std::to_string(memoryAtSettledSong_ / 1024) + " MB vs " + std::to_string(memoryAtLast_ / 1024) + " MB ("
                   + (growth >= 0 ? "+" : "") + fixed(growth * 100.0, 1) + " %)",
               "", true);
    }
    for (const char* line : {"second download refused", "download failed", "download too small"})
        counts_[std::string("log: ") + line] = log_->count(line);
    log_.reset();
    if (oldTmpDir_.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", oldTmpDir_);
}

} // namespace

bool SoakResult::passed() const
{
    return std::all_of(figures.begin(), figures.end(), [](const SoakFigure& f) { return f.passed; });
}

std::string SoakResult::table() const
{
    size_t nameWidth = 0;
    for (const SoakFigure& f : figures) nameWidth = std::max(nameWidth, f.name.size());
    std::ostringstream out;
    for (const SoakFigure& f : figures) {
        out << (f.passed ? "  ok    " : "  FAIL  ") << f.name << std::string(nameWidth - f.name.size() + 2, ' ') << f.value;
        if (!f.goal.empty()) out << "   (goal: " << f.goal << ")";
        out << "\n";
    }
    out << "\n";
    for (const auto& [name, count] : counts) out << "  " << count << "\t" << name << "\n";
    return out.str();
}

SoakResult runSoak(const SoakOptions& options)
{
    return Soak(options).run();
}
