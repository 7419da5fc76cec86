// Shared test main: a QApplication on the offscreen platform, so widgets, painting, timers and
// queued calls work in every test without a display.
#include "JobQueue.h"
#include "Log.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::setSystemLogEnabled(false); // test runs stay out of the system log
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // ctest runs some executables once per case by name; a renamed case must fail its old entry
    // rather than pass it by running nothing.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        fprintf(stderr, "No test matches the filter\n");
        return 1;
    }
    // Reports and requests of the last test may still be on workers of queues that live until
    // exit; they must not run on while the application is destroyed.
    if (!platform::JobQueue::waitForAllQueues(30000)) {
        fprintf(stderr, "Jobs were still running 30 s after the last test\n");
        return 1;
    }
    return status;
}
