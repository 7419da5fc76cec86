// Progress values from the player's times: out-of-range and undefined values are pinned.
#include "ProgressView.h"

#include <cmath>
#include <limits>
#include <gtest/gtest.h>

TEST(ProgressView, PinsValuesToTheBar)
{
    struct Case { float in; float shown; };
    const Case cases[] = {
        {0.3f, 0.3f}, {1.0f, 1.0f}, {2.5f, 1.0f}, {-0.2f, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f}, // 0 / 0 for a song of no length
        {std::numeric_limits<float>::infinity(), 1.0f},
    };
    platform::ProgressView view;
    for (const Case& c : cases) {
        view.setProgress(c.in);
        EXPECT_FLOAT_EQ(view.progress(), c.shown) << c.in;
        EXPECT_FALSE(view.grab().isNull());
    }
}
