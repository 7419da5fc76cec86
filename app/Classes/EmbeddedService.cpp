// Starts the built-in substitute service and points the endpoints at it.
#include "EmbeddedService.h"

#include "DemoService.h"
#include "Log.h"
#include "OrvaneEndpoints.h"
#include "PlaybackViewController3.h"
#include "ZephrolaAppDelegate.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <QLocale>
#include <QSettings>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {
// Runs the substitute service inside the player and watches its first reading of music folders
// from a timer. start and startOnMusic only choose options; startWith launches the service and
// then points both endpoint hosts at its port, so it has to succeed before requests can reach it.
// followFirstPass polls the index state to update the waiting panel, store the folders or end the
// program. Reading and storing the folders share one settings key.
const char kMusicFoldersKey[] = "music/folders";
// How often the waiting panel's count of the first pass is brought up to date.
constexpr auto kWatchEvery = std::chrono::milliseconds(200);

// "12,400", whatever the desktop's language: the line is the service's, in English.
QString withThousands(long long n)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(static_cast<qlonglong>(n));
}
}

// Defined here because the header only declares the service type, and destroying the unique_ptr
// member needs the complete one.
EmbeddedService::EmbeddedService() = default;

EmbeddedService::~EmbeddedService()
{
    stop();
}

bool EmbeddedService::start(bool firstSongAhead)
{
    // Loopback, a free port, the user's song cache. Inside the player the service makes a song only
    // when it is asked for, and the chart's next one while it plays, below the player's own threads:
    // starting the player must not keep the machine's cores busy for a minute.
    orvane::demo::Options options;
    options.backgroundGeneration = false;
    options.makeNextAhead = true;
    options.lowPriorityMaking = true;
    options.generatorThreads = 1;
    // The one exception to making songs on request: the first may be made before anyone asks.
    options.makeFirstSongAhead = firstSongAhead;
    return startWith(options);
}

bool EmbeddedService::startOnMusic(const QStringList& folders, const std::optional<std::pair<int, int>>& years,
                                   bool verbose)
{
    orvane::demo::Options options;
    for (const QString& folder : folders) options.musicFolders.push_back(folder.toStdString());
    options.years = years;
    options.verbose = verbose;
    options.log = [](const std::string& line) { platform::nsLog("%@", QString::fromStdString(line)); };
    // The window comes up at once and the first songs play while the rest is read.
    options.indexInBackground = true;
    return startWith(options);
}

QString EmbeddedService::musicFolderProblem(const QString& folder)
{
    const std::string problem = orvane::demo::musicFolderProblem(folder.toStdString());
    return problem.empty() ? QString() : QString::fromStdString(problem);
}

void EmbeddedService::followFirstPass(PlaybackViewController3* screen, ZephrolaAppDelegate& delegate,
                                      const QStringList& rememberFolders)
{
    // The lambda holds this, so the object must outlive the polling. After stop() it returns
    // nothing, which ends the polling.
    followFirstPass([this] { return service_ ? service_->musicIndex() : std::nullopt; }, screen, delegate,
                    rememberFolders);
}

void EmbeddedService::followFirstPass(IndexState state, PlaybackViewController3* screen, ZephrolaAppDelegate& delegate,
                                      const QStringList& rememberFolders)
{
    auto* timer = new QTimer(&delegate);
    timer->setInterval(kWatchEvery);
    // connect copies the lambda, and the direct call below uses the original; the shared flag lets
    // both see that the folders were stored.
    auto songsSeen = std::make_shared<bool>(false);
    // Turns null if the screen goes away; polling continues, since storing folders and ending the
    // program do not depend on it.
    const QPointer<PlaybackViewController3> shown(screen);
    auto poll = [state, timer, shown, &delegate, rememberFolders, songsSeen] {
        const auto now = state();
        if (!now) {
            // deleteLater because this may run inside the timer's own signal; stop keeps it from
            // firing again until then.
            timer->stop();
            timer->deleteLater();
            return;
        }
        // Runs once, at the first song, so the folders are stored even if the player quits before
        // the pass is through. An empty list leaves the stored folders alone.
        if (now->songs > 0 && !*songsSeen) {
            *songsSeen = true;
            if (!rememberFolders.isEmpty()) rememberMusicFolders(rememberFolders);
        }
        if (now->firstPass) {
            if (shown)
                shown->setActivityText(QStringLiteral("Indexing your music: %1 of %2 files")
                                           .arg(withThousands(now->read), withThousands(now->found)));
            return;
        }
        timer->stop();
        timer->deleteLater();
        if (shown) shown->setActivityText(QString());
        if (now->foldersWithoutSongs.empty()) return;
        QStringList without;
        for (const std::string& folder : now->foldersWithoutSongs) without << QString::fromStdString(folder);
        // Returns after asking for the end, so the stored folders are not rewritten below.
        if (now->songs == 0) {
            std::fputs(qPrintable(QStringLiteral("zephrola: no music in ") + without.join(QStringLiteral(", ")) +
                                  QLatin1Char('\n')),
                       stderr);
            delegate.terminateWithStatus(2);
            return;
        }
        // Each folder is made absolute and cleaned for the comparison, so "/srv/x/../a/" matches
        // "/srv/a"; the list keeps the given spelling.
        QStringList kept;
        for (const QString& folder : rememberFolders)
            if (!without.contains(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))) kept << folder;
        for (const QString& folder : without) platform::nsLog("No music in %@; it is not remembered", folder);
        // Replaces the full list stored at the first song, and only if a folder dropped out.
        if (!rememberFolders.isEmpty() && kept != rememberFolders) rememberMusicFolders(kept);
    };
    QObject::connect(timer, &QTimer::timeout, &delegate, poll);
    // Started before the direct poll, which may stop it at once when the pass is already through;
    // the other order would set it going again.
    timer->start();
    poll();
}

bool EmbeddedService::startWith(orvane::demo::Options options)
{
    // Read at this moment, so setAbandonFlag has to come before the start.
    options.abandon = abandon_;
    std::string error;
    // On failure service_ is null, so isRunning() reports false.
    service_ = orvane::demo::DemoService::start(options, &error);
    if (!service_) {
        platform::nsLog("Could not start the built-in Orvane demo service: %@", QString::fromStdString(error));
        return false;
    }
    // The port is known only once the service runs.
    const QString host = QStringLiteral("127.0.0.1:%1").arg(service_->port());
    OrvaneEndpoints::setApiHost(host);
    OrvaneEndpoints::setWebHost(host);
    platform::nsLog("Using the built-in Orvane demo service at %@", QString::fromStdString(service_->baseUrl()));
    return true;
}

void EmbeddedService::stop()
{
    // The null test lets stop() be called repeatedly, as the destructor may do after an explicit
    // call. The endpoint hosts are not changed back.
    if (service_) service_->stop();
    service_.reset();
}

QStringList EmbeddedService::rememberedMusicFolders()
{
    const QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Zephrola"));
    return settings.value(QLatin1String(kMusicFoldersKey)).toStringList();
}

void EmbeddedService::rememberMusicFolders(const QStringList& folders)
{
    QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Zephrola"));
    // Replaces the whole list rather than adding to it.
    settings.setValue(QLatin1String(kMusicFoldersKey), folders);
}
