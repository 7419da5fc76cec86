// bench_soak: the fault soak from the command line. Prints the summary table on standard output
// (the player's log goes to standard error) and exits non-zero when a figure failed.
#include "SoakRun.h"

#include "Log.h"
#include "Memory.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::setSystemLogEnabled(false);
    // The allocator as the player's own main sets it up.
    platform::limitAllocatorRetention();
    QApplication app(argc, argv);
    platform::returnFreeMemoryPeriodically(&app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A fault soak of the whole player against the substitute service."));
    parser.addHelpOption();
    const QCommandLineOption songs(QStringLiteral("songs"), QStringLiteral("songs to play (200)"), QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("seed of the faults and actions (1)"), QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption limit(QStringLiteral("time-limit"), QStringLiteral("end after this many minutes (none)"), QStringLiteral("MINUTES"), QStringLiteral("0"));
    const QCommandLineOption fullSongs(QStringLiteral("full-songs"), QStringLiteral("20 to 60 second songs instead of 4 to 8"));
    const QCommandLineOption noLong(QStringLiteral("no-long-faults"), QStringLiteral("leave out faults that cost half a minute or more"));
    const QCommandLineOption cache(QStringLiteral("cache"), QStringLiteral("the service's song cache (its default)"), QStringLiteral("DIR"));
    parser.addOptions({songs, seed, limit, fullSongs, noLong, cache});
    parser.process(app);

    SoakOptions options;
    bool ok = true, allOk = true;
    options.songs = parser.value(songs).toInt(&ok);
    allOk &= ok && options.songs > 0;
    options.seed = parser.value(seed).toUInt(&ok);
    allOk &= ok;
    options.timeLimitSeconds = parser.value(limit).toDouble(&ok) * 60.0;
    allOk &= ok && options.timeLimitSeconds >= 0;
    if (!allOk) {
        std::fputs("bench_soak: --songs, --seed and --time-limit take numbers\n", stderr);
        return 2;
    }
    options.shortSongs = !parser.isSet(fullSongs);
    options.longFaults = !parser.isSet(noLong);
    options.cacheDir = parser.value(cache).toStdString();

    const SoakResult result = runSoak(options);
    std::printf("soak: %d songs, seed %u%s\n\n%s", options.songs, options.seed, options.shortSongs ? ", short songs" : "",
                result.table().c_str());
    std::printf("\n%s\n", result.passed() ? "soak passed" : "soak FAILED");
    return result.passed() ? 0 : 1;
}
