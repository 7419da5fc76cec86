// orvane-demo-service: the substitute service on its own, until SIGINT or SIGTERM.
#include "DemoService.h"

#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>

int main(int argc, char** argv)
{
    // The album art's fonts need a Gui application; a server has no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    std::vector<std::string> args(argv + 1, argv + argc);
    orvane::demo::Options options;
    std::string error;
    if (!orvane::demo::parseCommandLine(args, options, error)) {
        if (error.empty()) {
            std::cout << orvane::demo::commandLineHelp();
            return 0;
        }
        std::cerr << "orvane-demo-service: " << error << "\n" << orvane::demo::commandLineHelp();
        return 2;
    }

    // Blocked before any thread starts, so only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto service = orvane::demo::DemoService::start(options, &error);
    if (!service) {
        std::cerr << "orvane-demo-service: " << error << "\n";
        return 1;
    }
    std::cout << "listening on " << service->baseUrl() << std::endl;
    if (!service->cacheDirectory().empty())
        std::cerr << "orvane-demo-service: songs cached in " << service->cacheDirectory() << "\n";

    int received = 0;
    sigwait(&stopSignals, &received);
    service->stop();
    return 0;
}
