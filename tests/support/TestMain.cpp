// Shared test main: a QApplication on the offscreen platform, so widgets, painting, timers and
// queued calls work in every test without a display.
#include "Log.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::setSystemLogEnabled(false); // test runs stay out of the system log
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
