// The volume slider with no sound server to reach: it still shows and sets the player's own
// output volume.
#include "OutputVolume.h"
#include "SystemVolume.h"
#include "VolumeSlider.h"
#include "VolumeView.h"

#include <gtest/gtest.h>

TEST(VolumeView, WithoutASoundServerTheSliderSetsThePlayersOwnVolume)
{
    platform::SystemVolume& volume = platform::SystemVolume::sharedInstance();
    ASSERT_TRUE(volume.waitUntilSettled(10));
    EXPECT_FALSE(volume.isSystemVolume());

    platform::setOutputVolume(0.8f);
    platform::VolumeView view(QRect(20, 5, 280, 40));
    EXPECT_EQ(view.slider()->value(), 800); // shows the volume it drives
    view.slider()->setValue(250);
    EXPECT_FLOAT_EQ(platform::outputVolume(), 0.25f);
    EXPECT_FLOAT_EQ(volume.volume(), 0.25f);
}
