// The time shown for a song, on a screen whose song is set directly. The updates come through
// the status panel, which shows the song's stored time, so the values are the table's, not
// what a song happens to play.
#include "PlaybackViewController3.h"

#include "Button.h"
#include "Label.h"
#include "PlaybackScreenOutlets.h"
#include "ProgressView.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace {

ASongPtr songLasting(qint32 seconds)
{
    auto song = std::make_shared<ASong>(QStringLiteral("Paper Satellites"), QStringLiteral("Orbit"), QStringLiteral("Nora Lindqvist"));
    song->setSongId(7);
    song->setDuration(seconds);
    return song;
}

// Opens the status panel (which refreshes it from the song's time) and closes it again.
void updateThroughStatusPanel(PlaybackViewController3& screen, qint32 seconds)
{
    screen.currentSong()->setCurrentPlayTime(seconds);
    screen.showHideStatus();
    screen.showHideStatus();
}

} // namespace

TEST(PlaybackTime, DisplayFollowsTheUpdatesClampedToTheSong)
{
    struct Case {
        qint32 duration, update;
        const char *start, *end;
        float progress;
    };
    const Case cases[] = {
        {245, 75, "1:15", "-2:50", 75.f / 245.f},
        {245, 0, "0:00", "-4:05", 0.f},
        {245, 300, "4:05", "-0:00", 1.f},  // past the end shows the end
        {245, -1, "0:00", "-4:05", 0.f},   // the final update after the last audio
        {0, 12, "0:00", "-0:00", 0.f},     // a song of no length
        {3725, 3661, "61:01", "-1:04", 3661.f / 3725.f},
    };
    for (const Case& c : cases) {
        PlaybackViewController3 screen;
        screen.view();
        screen.setCurrentSong(songLasting(c.duration));
        updateThroughStatusPanel(screen, c.update);
        const auto& v = screen.outlets();
        EXPECT_EQ(v.fStartTime->text(), QString::fromLatin1(c.start)) << c.duration << "/" << c.update;
        EXPECT_EQ(v.fEndTime->text(), QString::fromLatin1(c.end)) << c.duration << "/" << c.update;
        EXPECT_NEAR(v.fPlayProgressView->progress(), c.progress, 1e-6) << c.duration << "/" << c.update;
        EXPECT_EQ(screen.currentSong()->currentPlayTime(), std::clamp(c.update, 0, c.duration));
        // A refresh of the panel is not the song's first update: skip stays as it was.
        EXPECT_FALSE(v.fSkipButton->isEnabled());
    }
}

// The rank badge keeps its size; ranks up to five digits are drawn whole inside it.
TEST(PlaybackTime, RankBadgeFitsUpToFiveDigits)
{
    PlaybackViewController3 screen;
    screen.view();
    const auto& v = screen.outlets();
    const QRect badge = v.fRankingLabel->geometry();
    for (const qint32 rank : {1, 99, 492, 12345}) {
        ASongPtr song = songLasting(200);
        song->setWeight(rank);
        screen.setSongs(QList<ASongPtr>{song});
        screen.displaySong(song);
        const QString text = QStringLiteral("#%1").arg(rank);
        EXPECT_EQ(v.fRankingLabel->text(), text);
        EXPECT_EQ(v.fRankingLabel->geometry(), badge) << rank;
        const QFont drawn = v.fRankingLabel->fittedFont();
        EXPECT_LE(QFontMetricsF(drawn).horizontalAdvance(text), v.fRankingLabel->width()) << rank;
        EXPECT_GE(QFontInfo(drawn).pixelSize(), 10) << rank;
        if (rank < 100) {
            EXPECT_EQ(drawn, v.fRankingLabel->font()) << "short ranks keep the full size";
        }
    }
}
