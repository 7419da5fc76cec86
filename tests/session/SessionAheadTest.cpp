// Seamless listening's next song asked for while the current one plays: what the service hears
// and when, the reports of each song, the ready song played at a skip, and a ready song that
// never plays leaving nothing behind. With seamless listening off the service's own rhythm holds.
#include "SessionFixture.h"

#include "ALocalFilePlayer.h"
#include "AboutViewController.h"
#include "AlertView.h"
#include "Log.h"
#include "Button.h"
#include "Label.h"
#include "NavigationController.h"
#include "PlaybackScreenOutlets.h"
#include "SeamlessListening.h"

#include <QObject>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

const QString kNextSongLine = QStringLiteral("Getting next song for playlist: ");

// Seamless listening for one test, as the program sets it at start-up.
class SeamlessMode {
public:
    explicit SeamlessMode(bool on)
    {
        SeamlessListening::setEnabled(on);
        ALocalFilePlayer::sharedInstance()->setEndsAtOnce(on);
    }
    ~SeamlessMode()
    {
        SeamlessListening::setEnabled(false);
        ALocalFilePlayer::sharedInstance()->setEndsAtOnce(false);
    }
};

std::vector<std::string> eventNamesFor(const SessionFixture& s, int songId)
{
    std::vector<std::string> names;
    for (const auto& r : s.reports())
        if (r.kind == "event" && r.songId == songId) names.push_back(r.name);
    return names;
}

// What the screen did, in its own order: "started <id>" when a song's first time update enabled
// skip, "finished <id>" when its "play_finished" went out, with the service's count of play
// answers at that moment.
struct Step {
    std::string what;
    int songId;
    long long playAnswers;
};

class StepRecorder {
public:
    explicit StepRecorder(SessionFixture& s) : s_(s)
    {
        PlaybackViewController3* screen = s.screen();
        finished_ = QObject::connect(screen, &PlaybackViewController3::playFinished, [this, screen](qint32, qint32) {
            record("finished", screen->currentSong());
        });
        started_ = QObject::connect(screen, &PlaybackViewController3::nowPlayingChanged, [this, screen] {
            const bool listening = screen->okToSkip() && screen->currentSong();
            if (listening && !wasListening_) record("started", screen->currentSong());
            wasListening_ = listening;
        });
    }
    ~StepRecorder()
    {
        QObject::disconnect(finished_);
        QObject::disconnect(started_);
    }
    const std::vector<Step>& steps() const { return steps_; }

private:
    void record(const char* what, const ASongPtr& song)
    {
        steps_.push_back({what, song ? song->songId() : 0, s_.service().service().stats().playAnswers});
    }
    SessionFixture& s_;
    std::vector<Step> steps_;
    bool wasListening_ = false;
    QMetaObject::Connection finished_;
    QMetaObject::Connection started_;
};

} // namespace

TEST(SessionAhead, ThreeSongsInARowAskForEachNextSongAsTheModeSays)
{
    const struct {
        bool seamless;
        // Play answers the service has given when song N's "play_finished" goes out, beyond N.
        long long answersAheadAtFinish;
    } cases[] = {{true, 1}, {false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seamless ? "seamless" : "specified rhythm");
        SeamlessMode mode(c.seamless);
        SessionFixture s;
        StepRecorder recorder(s);
        bool done = false;
        s.screen()->setExitAfterSongs(3, [&] { done = true; });
        s.start();
        ASSERT_TRUE(s.waitFor([&] { return done; }, 120000));
        ASSERT_TRUE(s.waitForReports("play_finished", 3));

        // started 1, finished 1, started 2, finished 2, started 3, finished 3.
        const std::vector<Step>& steps = recorder.steps();
        ASSERT_EQ(steps.size(), 6u);
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            EXPECT_EQ(steps[i].what, i % 2 == 0 ? "started" : "finished");
            if (i % 2 == 1) {
                EXPECT_EQ(steps[i].songId, steps[i - 1].songId);
                const auto song = static_cast<long long>(i / 2 + 1);
                // The last song of the run has no next one asked for.
                const long long ahead = song < 3 ? c.answersAheadAtFinish : 0;
                EXPECT_EQ(steps[i].playAnswers, song + ahead);
            }
        }
        EXPECT_NE(steps[0].songId, steps[2].songId);
        EXPECT_NE(steps[2].songId, steps[4].songId);
        for (size_t i = 0; i < steps.size(); i += 2)
            EXPECT_EQ(eventNamesFor(s, steps[i].songId), (std::vector<std::string>{"play_started", "play_finished"}))
                << "song " << steps[i].songId;

        EXPECT_EQ(s.countLines(kNextSongLine), 3);
        EXPECT_EQ(s.service().service().stats().playAnswers, 3);
        // Seamless, each next song followed the one before in the same playback: one play job.
        EXPECT_EQ(s.countLines(QStringLiteral("Play Finished observer")), c.seamless ? 1 : 3);
        EXPECT_EQ(s.countLines(QStringLiteral("ERROR!!")), 0);
        EXPECT_TRUE(s.temporaryFiles().isEmpty());
        EXPECT_TRUE(s.sessionIsIdle());
    }
}

TEST(SessionAhead, ASkipPlaysTheReadySongAtOnce)
{
    SeamlessMode mode(true);
    SessionFixture s;
    s.allowSongsCutShort();
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    const ASongPtr skipped = s.screen()->currentSong();
    ASSERT_TRUE(s.waitFor([&] { return s.screen()->readySong() != nullptr; }));
    const ASongPtr ready = s.screen()->readySong();
    ASSERT_TRUE(s.waitFor([&] { return s.temporaryFiles().size() == 2; })) << "the ready song has a file of its own";
    const int asked = s.countLines(kNextSongLine);

    SessionFixture::click(s.views().fSkipButton);
    ASSERT_TRUE(s.waitFor([&] { return s.screen()->currentSong() == ready; }));
    // Before the song after it is asked for, once this one plays.
    EXPECT_EQ(s.countLines(kNextSongLine), asked) << "the ready song needs no request";
    EXPECT_EQ(s.views().fSongTitle->text(), ready->songName());
    EXPECT_EQ(s.temporaryFiles().size(), 1) << "the skipped song's file went with it";
    ASSERT_TRUE(s.waitUntilListening());
    ASSERT_TRUE(s.waitForReports("play_started", 2));
    EXPECT_EQ(eventNamesFor(s, skipped->songId()), (std::vector<std::string>{"play_started"}));
    EXPECT_EQ(eventNamesFor(s, ready->songId()), (std::vector<std::string>{"play_started"}));
    EXPECT_EQ(s.countLines(QStringLiteral("ERROR!!")), 0);
}

TEST(SessionAhead, AReadySongThatNeverPlaysGetsNoReportAndLeavesNoFile)
{
    SeamlessMode mode(true);
    SessionFixture s;
    s.allowSongsCutShort();
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    ASSERT_TRUE(s.waitFor([&] { return s.screen()->readySong() != nullptr; }));
    const ASongPtr ready = s.screen()->readySong();
    ASSERT_TRUE(s.waitFor([&] { return s.temporaryFiles().size() == 2; }));

    s.screen()->showAbout();
    ASSERT_TRUE(s.waitFor([&] { return qobject_cast<AboutViewController*>(s.navigation()->topViewController()); }));
    EXPECT_TRUE(s.waitFor([] { return !ALocalFilePlayer::sharedInstance()->isPlaying(); }, 10000));
    EXPECT_FALSE(s.screen()->readySong());
    EXPECT_TRUE(s.temporaryFiles().isEmpty());
    ASSERT_TRUE(s.waitForReports("play_started", 1));
    EXPECT_TRUE(eventNamesFor(s, ready->songId()).empty());
}

TEST(SessionAhead, AReadySongWhoseDownloadFailsIsAPlaybackErrorWhenItsTurnComes)
{
    SeamlessMode mode(true);
    SessionFixture s;
    // The song asked for ahead (the second next-song request) comes as a web page.
    std::atomic<int> asked{0};
    const int observer = platform::addLogObserver([&](const QString& line) {
        if (!line.startsWith(kNextSongLine) || ++asked != 2) return;
        orvane::demo::Faults faults;
        faults.songBodies = {"<html><body>Not found</body></html>"};
        s.service().service().setFaults(faults);
    });
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    const ASongPtr first = s.screen()->currentSong();
    ASSERT_TRUE(s.waitFor([&] { return s.screen()->readySong() != nullptr; }));
    const ASongPtr ready = s.screen()->readySong();

    ASSERT_TRUE(SessionFixture::waitForAlert(QStringLiteral("Playback Error")));
    platform::removeLogObserver(observer);
    EXPECT_EQ(SessionFixture::shownAlert()->message(), QStringLiteral("Sorry, There was a problem getting the audio file"));
    EXPECT_EQ(s.screen()->currentSong(), ready) << "the alert comes when the failed song's turn comes";
    ASSERT_TRUE(s.waitForReports("play_finished", 1));
    EXPECT_EQ(eventNamesFor(s, first->songId()), (std::vector<std::string>{"play_started", "play_finished"}));
    EXPECT_TRUE(eventNamesFor(s, ready->songId()).empty());

    // Retry asks for a song of its own, the way a failed song is followed.
    const int before = s.countLines(kNextSongLine);
    SessionFixture::press(SessionFixture::shownAlert(), QStringLiteral("Retry"));
    ASSERT_TRUE(s.waitFor([&] { return s.screen()->currentSong() != ready && s.screen()->okToSkip(); }));
    EXPECT_GT(s.countLines(kNextSongLine), before);
    EXPECT_EQ(s.countLines(QStringLiteral("ERROR!!")), 0);
}
