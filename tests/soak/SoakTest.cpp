// The fault soak, two minutes of it: random faults between songs and random actions on the real
// screen, with every figure of the long run held to its goal.
#include "SoakRun.h"

#include <gtest/gtest.h>

TEST(Soak, TwoMinutesOfFaultsAndActionsLeaveNothingBehind)
{
    SoakOptions options;
    options.songs = 200; // more than two minutes hold: the time limit ends the run
    options.seed = 7;
    options.timeLimitSeconds = 120;
    options.longFaults = false;
    options.cacheDir = ZEPHROLA_SOAK_CACHE;
    const SoakResult result = runSoak(options);
    std::printf("%s", result.table().c_str());
    for (const SoakFigure& f : result.figures)
        EXPECT_TRUE(f.passed) << f.name << ": " << f.value << " (goal: " << f.goal << ")";
}
