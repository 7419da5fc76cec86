// Starts the built-in substitute service and points the endpoints at it.
#include "EmbeddedService.h"

#include "DemoService.h"
#include "Log.h"
#include "OrvaneEndpoints.h"

#include <QSettings>
#include <QString>

namespace {
const char kMusicFoldersKey[] = "music/folders";
}

EmbeddedService::EmbeddedService() = default;

EmbeddedService::~EmbeddedService()
{
    stop();
}

bool EmbeddedService::start()
{
    // Loopback, a free port, the user's song cache. Inside the player the service makes a song only
    // when it is asked for, and the chart's next one while it plays, below the player's own threads:
    // starting the player must not keep the machine's cores busy for a minute.
    orvane::demo::Options options;
    options.backgroundGeneration = false;
    options.makeNextAhead = true;
    options.lowPriorityMaking = true;
    options.generatorThreads = 1;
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
    return startWith(options);
}

bool EmbeddedService::startWith(orvane::demo::Options options)
{
    options.abandon = abandon_;
    std::string error;
    service_ = orvane::demo::DemoService::start(options, &error);
    if (!service_) {
        platform::nsLog("Could not start the built-in Orvane demo service: %@", QString::fromStdString(error));
        return false;
    }
    const QString host = QStringLiteral("127.0.0.1:%1").arg(service_->port());
    OrvaneEndpoints::setApiHost(host);
    OrvaneEndpoints::setWebHost(host);
    platform::nsLog("Using the built-in Orvane demo service at %@", QString::fromStdString(service_->baseUrl()));
    return true;
}

void EmbeddedService::stop()
{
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
    settings.setValue(QLatin1String(kMusicFoldersKey), folders);
}
