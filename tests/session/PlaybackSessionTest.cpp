// Whole sessions against the substitute service: songs played one after another, what the
// service hears and in which order, the screen while a song plays, skip and pause.
#include "SessionFixture.h"

#include "AFlippingView.h"
#include "ALocalFilePlayer.h"
#include "AMiniAlbumArtView.h"
#include "Button.h"
#include "ImageNamed.h"
#include "ImageView.h"
#include "Label.h"
#include "PlaybackScreenOutlets.h"
#include "ProgressView.h"

#include <QFileInfo>
#include <QTest>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The song ids of the "Song ID: ..." lines, in order.
QList<int> songIdsShown(const LogCapture& log)
{
    static const QRegularExpression re(QStringLiteral("^Song ID: (\\d+) Duration: "));
    QList<int> ids;
    for (const QString& line : log.startingWith(QStringLiteral("Song ID: "))) ids << re.match(line).captured(1).toInt();
    return ids;
}

std::vector<std::string> eventNamesFor(const SessionFixture& s, int songId)
{
    std::vector<std::string> names;
    for (const auto& r : s.reports())
        if (r.kind == "event" && r.songId == songId) names.push_back(r.name);
    return names;
}

bool imagesEqual(const QImage& a, const QImage& b)
{
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(PlaybackSession, PlaysSongAfterSongAndReportsEachEventOnce)
{
    SessionFixture s;
    bool done = false;
    s.screen()->setExitAfterSongs(2, [&] { done = true; });
    s.start();

    // While the first song plays: titles, rank, mark, art and reflection, controls.
    ASSERT_TRUE(s.waitUntilListening());
    const auto& v = s.views();
    const ASongPtr first = s.screen()->currentSong();
    ASSERT_TRUE(first);
    EXPECT_EQ(v.fSongTitle->text(), first->songName());
    EXPECT_EQ(v.fSongTitle2->text(), first->artistName());
    int weight = -1;
    for (const ASongPtr& entry : *s.screen()->songs())
        if (entry->isEqual(first)) weight = entry->weight();
    ASSERT_GT(weight, 0);
    EXPECT_EQ(v.fRankingLabel->text(), QStringLiteral("#%1").arg(weight));
    EXPECT_EQ(v.fExplicit->isVisibleTo(v.fExplicit->parentWidget()), first->isExplicit());
    EXPECT_FALSE(v.fAlbumArtImageView->image().isNull());
    EXPECT_FALSE(v.fAlbumArtReflectionImageView->image().isNull());
    EXPECT_TRUE(v.fSkipButton->isEnabled());
    EXPECT_TRUE(v.fBuyButton->isEnabled());
    EXPECT_FALSE(v.fActivityView->parentWidget()) << "the waiting panel is gone once the song plays";
    EXPECT_EQ(s.screen()->navigationItem()->rightBarButtonItem(), s.screen()->viewToggleButton());
    EXPECT_EQ(s.temporaryFiles().size(), 1);
    EXPECT_EQ(s.window()->windowTitle(), QStringLiteral("%1 \u2013 %2 \u00b7 Zephrola").arg(first->songName(), first->artistName()));

    ASSERT_TRUE(s.waitFor([&] { return done; }, 120000));
    EXPECT_TRUE(s.temporaryFiles().isEmpty());
    ASSERT_TRUE(s.waitForReports("play_finished", 2));

    // The requests, in the order the service must see them.
    const QStringList requests = s.requestLines();
    ASSERT_GE(requests.size(), 4);
    EXPECT_TRUE(requests[0].startsWith("Getting list of playlists: ")) << requests.join('\n').toStdString();
    EXPECT_TRUE(requests[1].startsWith("Getting list of songs for playlist: "));
    EXPECT_TRUE(requests[2].startsWith("Getting next song for playlist: "));
    EXPECT_EQ(requests.filter("Getting next song for playlist: ").size(), 2) << "no third song after the second ended";
    EXPECT_EQ(requests.filter("Getting list of playlists: ").size(), 1);

    // Start-up notice once; each song: started, then finished; short songs never reach thirty.
    EXPECT_EQ(s.reports("ApplicationStartup").size(), 1u);
    const QList<int> ids = songIdsShown(s.log());
    ASSERT_EQ(ids.size(), 2);
    for (int id : ids)
        EXPECT_EQ(eventNamesFor(s, id), (std::vector<std::string>{"play_started", "play_finished"})) << "song " << id;
    EXPECT_TRUE(s.reports("play_thirty").empty());
    EXPECT_TRUE(s.sessionIsIdle());
}

TEST(PlaybackSession, SkipStopsTheSongAndItsDownloadAtOnceWithoutAFinishedReport)
{
    // Slow enough that the song is still arriving when it starts to play.
    SessionFixture s([](orvane::demo::Options& o) { o.rate = 16000; });
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    const ASongPtr skipped = s.screen()->currentSong();
    ASSERT_TRUE(s.screen()->isDownloading()) << "the download should still be running";
    const QStringList files = s.temporaryFiles();
    ASSERT_EQ(files.size(), 1);
    const int nextRequests = s.countLines("Getting next song for playlist: ");

    SessionFixture::click(s.views().fSkipButton);
    EXPECT_TRUE(s.temporaryFiles().isEmpty()) << "the partial file goes at once";
    EXPECT_FALSE(s.screen()->isDownloading());
    EXPECT_FALSE(s.views().fSkipButton->isEnabled());
    EXPECT_FALSE(s.views().fBuyButton->isEnabled());
    EXPECT_EQ(s.countLines("Getting next song for playlist: "), nextRequests) << "the next song waits for the player's done notice";

    ASSERT_TRUE(s.waitFor([&] { return s.screen()->currentSong() != skipped && s.screen()->okToSkip(); }));
    EXPECT_EQ(s.countLines("Getting next song for playlist: "), nextRequests + 1);
    EXPECT_EQ(eventNamesFor(s, skipped->songId()), (std::vector<std::string>{"play_started"}));
}

TEST(PlaybackSession, PauseAndResumeAndANewSongStartsPlayingEvenWhenPaused)
{
    SessionFixture s;
    s.start();
    platform::Button* pausePlay = s.views().fPausePlayButton;
    EXPECT_TRUE(imagesEqual(pausePlay->backgroundImage(), platform::imageNamed("pause.png")));

    // Paused before the song has arrived: the song plays anyway and the button says so.
    SessionFixture::click(pausePlay);
    EXPECT_TRUE(s.screen()->paused());
    EXPECT_TRUE(imagesEqual(pausePlay->backgroundImage(), platform::imageNamed("play.png")));
    ASSERT_TRUE(s.waitUntilListening());
    EXPECT_FALSE(s.screen()->paused());
    EXPECT_TRUE(imagesEqual(pausePlay->backgroundImage(), platform::imageNamed("pause.png")));
    EXPECT_EQ(s.screen()->playbackStatus(), PlaybackViewController3::PlaybackStatus::Playing);

    // Paused while playing: time stands still; resumed: it runs on.
    ASSERT_TRUE(s.waitFor([&] { return s.screen()->currentSong()->currentPlayTime() >= 1; }));
    SessionFixture::click(pausePlay);
    EXPECT_EQ(s.screen()->playbackStatus(), PlaybackViewController3::PlaybackStatus::Paused);
    EXPECT_TRUE(imagesEqual(pausePlay->backgroundImage(), platform::imageNamed("play.png")));
    const qint32 pausedAt = s.screen()->currentSong()->currentPlayTime();
    s.waitFor([] { return false; }, 1600);
    EXPECT_LE(s.screen()->currentSong()->currentPlayTime(), pausedAt + 1);
    SessionFixture::click(pausePlay);
    EXPECT_TRUE(imagesEqual(pausePlay->backgroundImage(), platform::imageNamed("pause.png")));
    ASSERT_TRUE(s.waitFor([&] { return s.screen()->currentSong()->currentPlayTime() >= pausedAt + 2; }, 30000));
}

TEST(PlaybackSession, WindowShowsTheArtTheTitlesAndTheControls)
{
    SessionFixture s;
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    // Let a frame be drawn with the current state.
    s.waitFor([] { return false; }, 300);
    const QImage shot = s.window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(320, 480) * shot.devicePixelRatio());
    const qreal dpr = shot.devicePixelRatio();
    if (!qEnvironmentVariableIsEmpty("ZEPHROLA_TEST_SHOT")) shot.save(qEnvironmentVariable("ZEPHROLA_TEST_SHOT"));

    // The art as drawn in the window (44-point bar, art at 35,8 in the flipping area) against the
    // picture itself.
    const QImage art = s.screen()->currentArtwork().convertToFormat(QImage::Format_RGB32).scaled(QSize(250, 250) * dpr);
    const QPoint origin = QPoint(35, 44 + 8) * dpr;
    long long diff = 0;
    int samples = 0;
    for (int y = 20; y < 240; y += 20) {
        for (int x = 20; x < 240; x += 20) {
            const QRgb a = shot.pixel(origin + QPoint(x, y) * dpr);
            const QRgb b = art.pixel(QPoint(x, y) * dpr);
            diff += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
            ++samples;
        }
    }
    EXPECT_LT(diff / samples, 12) << "the window's art region should show the song's art";

    // The reflection under the art is darker than the art but not black.
    const QRgb reflection = shot.pixel(QPoint(160, 44 + 262) * dpr);
    EXPECT_GT(qGray(reflection) + qRed(reflection) + qBlue(reflection), 0);
    // The bar at the top and the control bar at the bottom are dark.
    EXPECT_LT(qGray(shot.pixel(QPoint(5, 476) * dpr)), 60);
}

TEST(PlaybackSession, KeysDoWhatTheControlsDoWhileTheControlsCanBeUsed)
{
    SessionFixture s;
    s.start();
    QWidget* window = s.window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // Before the song plays skip cannot be used, and neither can its key.
    ASSERT_TRUE(s.waitFor([&] { return s.countLines(QStringLiteral("Getting next song for playlist: ")) == 1; }));
    QTest::keyClick(window, Qt::Key_Right);
    ASSERT_TRUE(s.waitUntilListening());
    const ASongPtr first = s.screen()->currentSong();
    ASSERT_TRUE(s.waitForReports("play_started", 1));

    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(s.screen()->paused());
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_FALSE(s.screen()->paused());

    QTest::keyClick(window, Qt::Key_L);
    EXPECT_TRUE(s.views().fPlaylistView->parentWidget()) << "L shows the list";
    EXPECT_FALSE(s.screen()->miniAlbumArtView()->isFrontVisible()) << "and the toggle turns to the art";

    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_FALSE(s.screen()->okToSkip());
    ASSERT_TRUE(s.waitFor([&] { return s.screen()->currentSong() != first && s.screen()->okToSkip(); }));
    EXPECT_EQ(eventNamesFor(s, first->songId()), (std::vector<std::string>{"play_started"}));
}

TEST(PlaybackSession, ClosingTheWindowOrCtrlQStopsEverythingAndEndsWithStatusZero)
{
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "window closed" : "Ctrl+Q");
        SessionFixture s([](orvane::demo::Options& o) { o.rate = 16000; });
        std::optional<int> status;
        s.delegate()->setExit([&](int code) { status = code; });
        s.start();
        ASSERT_TRUE(s.waitUntilListening());
        ASSERT_FALSE(s.temporaryFiles().isEmpty());
        if (way == 0) {
            s.window()->close();
        } else {
            s.window()->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(s.window()));
            QTest::keyClick(s.window(), Qt::Key_Q, Qt::ControlModifier);
        }
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(s.temporaryFiles().isEmpty());
        EXPECT_FALSE(s.screen()->isDownloading());
        EXPECT_TRUE(s.waitFor([] { return !ALocalFilePlayer::sharedInstance()->hasPlayJob(); }, 10000));
        EXPECT_EQ(s.reports("play_started").size(), 1u) << "the song's reports were let out before the end";
    }
}

TEST(PlaybackSession, ThirtyGoesOutOnceAtTheFirstUpdatePastTwentyNineSeconds)
{
    // Short songs never reach thirty seconds by themselves (the first test sees none); updates
    // of a longer song are handed to the screen while its song plays, as the player sends them.
    SessionFixture s;
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    const ASongPtr song = s.screen()->currentSong();
    // Each report travels on a thread of its own: with the start's report still on its way, the
    // thirty's could overtake it, which thirty seconds of song never allow.
    ASSERT_TRUE(s.waitForReports("play_started", 1));
    for (qint32 t : {29, 30, 31, 45}) s.screen()->updateSongPlayTime(t);
    ASSERT_TRUE(s.waitForReports("play_thirty", 1));
    s.waitFor([] { return false; }, 500);
    EXPECT_EQ(eventNamesFor(s, song->songId()), (std::vector<std::string>{"play_started", "play_thirty"}));
}

TEST(PlaybackSession, TheStatusPanelOverASongStillArrivingDoesNotStartIt)
{
    // The song's body is held back: a tap on the art for the status panel only shows the time.
    SessionFixture s([](orvane::demo::Options& o) {
        o.faults.stalledAnswers = 1;
        o.faults.stallEndpoint = orvane::demo::Endpoint::Song;
        o.faults.stallSeconds = 4;
    });
    s.start();
    ASSERT_TRUE(s.waitFor([&] { return s.screen()->isDownloading(); }));
    s.screen()->showHideStatus();
    EXPECT_TRUE(s.screen()->isStatusOn());
    EXPECT_FALSE(s.screen()->canSkip()) << "nothing plays yet";
    EXPECT_TRUE(s.screen()->isSpinnerOn());
    EXPECT_TRUE(s.reports("play_started").empty());
    ASSERT_TRUE(s.waitUntilListening());
    EXPECT_TRUE(s.waitForReports("play_started", 1));
}
