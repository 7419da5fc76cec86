// The volume slider against the sound server: it sets the default sink's volume and follows
// changes made by another client. Needs the private PulseAudio of ctest's sound_server fixture.
#include "OutputVolume.h"
#include "SystemVolume.h"
#include "UiWait.h"
#include "VolumeSlider.h"
#include "VolumeView.h"

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using platform::SystemVolume;

namespace {

QString sink() { return qEnvironmentVariable("ZEPHROLA_PULSE_SINK"); }

int sinkPercent()
{
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("get-sink-volume"), sink()});
    if (!p.waitForFinished(10000)) return -1;
    const auto m = QRegularExpression(QStringLiteral("(\\d+)%")).match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

bool setSinkPercent(int percent)
{
    return QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-sink-volume"), sink(),
                                                       QStringLiteral("%1%").arg(percent)}) == 0;
}

} // namespace

TEST(VolumeView, SliderDrivesTheSinkAndFollowsItsChanges)
{
    if (sink().isEmpty() || QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("info")}) != 0)
        GTEST_SKIP() << "no private PulseAudio: ctest's sound_server fixture starts one when pulseaudio is installed";
    SystemVolume& volume = SystemVolume::sharedInstance();
    ASSERT_TRUE(volume.waitUntilSettled(10));
    ASSERT_TRUE(volume.isSystemVolume());
    ASSERT_TRUE(waitUntil([&] { QCoreApplication::processEvents(); return true; }));

    platform::VolumeView view(QRect(0, 0, 280, 40));
    view.sizeToFit();
    EXPECT_EQ(view.height(), view.slider()->height());
    view.show();

    view.slider()->setValue(300); // what a drag to 30 % does
    ASSERT_TRUE(waitUntil([] { return sinkPercent() == 30; })) << sinkPercent();
    EXPECT_FLOAT_EQ(platform::outputVolume(), 1.0f); // the server does the volume here

    ASSERT_TRUE(setSinkPercent(65));
    ASSERT_TRUE(waitUntil([&] { return view.slider()->value() == 650; })) << view.slider()->value();
    EXPECT_NEAR(volume.volume(), 0.65, 0.01);
}
