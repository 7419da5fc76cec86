// One player per desktop, on a session bus of the test's own: a second plain start brings the
// first one's window forward and ends, having asked nothing of anyone; a holder that cannot
// answer yet gets the request when it can; runs meant to go beside others do; of two starts at
// once exactly one plays.
#include "PlayerProcess.h"
#include "PrivateSessionBus.h"
#include "TestHttpServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString kRaised = QStringLiteral("Zephrola is already running; brought its window forward");
const QString kNotAnswered =
    QStringLiteral("Zephrola is already running and still starting; its window comes forward when it is up");
const QString kRaisedHere = QStringLiteral("Brought the window forward for another start");
// Logged once the window is up and the event loop turns, so past the claim.
const QString kUp = QStringLiteral("MPRIS on the session bus as org.mpris.MediaPlayer2.zephrola");
const QString kPlays = QStringLiteral("/event/play_started/");
const QStringList kPlain = {QStringLiteral("--audio-output"), QStringLiteral("null"), QStringLiteral("--no-notifications")};

// The made-up songs, made once for every case.
QTemporaryDir gSongCache;

class SecondStart : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PRIVATE_SESSION_BUS(); }

    // One person's home for every start of a case, each start with a temporary directory of its own.
    PlayerProcess::Home home(const QString& tmp) const { return {fHome.path(), fHome.filePath(tmp), gSongCache.path()}; }
    bool isEmptyDirectory(const QString& tmp) const
    {
        return QDir(fHome.filePath(tmp)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
    }

    // The orderly end: status 0, and neither song nor media controls' picture left behind.
    void endBySigterm(PlayerProcess& player, const QString& tmp) const
    {
        player.sendSignal(SIGTERM);
        ASSERT_TRUE(player.waitForEnd(60000));
        EXPECT_EQ(player.exitCode(), 0) << player.output().toStdString();
        EXPECT_EQ(QDir(PlayerProcess::songDirectory(home(tmp))).entryList(QDir::Files), QStringList());
    }

    QTemporaryDir fHome;
};

TEST_F(SecondStart, BringsTheFirstForwardAndEndsHavingAskedForNothing)
{
    PlayerProcess first(home("first"), kPlain);
    ASSERT_TRUE(first.waitForText(kUp)) << first.output().toStdString();

    // A service of the test's own, that the second start would ask if it asked anything.
    TestHttpServer service;
    PlayerProcess second(home("second"), kPlain + QStringList{"--api-host", QStringLiteral("127.0.0.1:%1").arg(service.port())});
    ASSERT_TRUE(second.waitForEnd(60000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.lines(), QStringList{kRaised}) << second.output().toStdString();
    EXPECT_TRUE(service.received().empty()) << "the second start asks the service for nothing";
    EXPECT_TRUE(isEmptyDirectory("second")) << "and streams nothing";
    EXPECT_TRUE(first.waitForText(kRaisedHere, 30000)) << first.output().toStdString();
    EXPECT_TRUE(first.running());

    // Runs meant to go beside others neither look for the first nor raise it.
    for (const QStringList& beside : {QStringList{"--new-instance"}, QStringList{"--headless"}}) {
        SCOPED_TRACE(beside.join(' ').toStdString());
        PlayerProcess other(home("beside"), beside + kPlain);
        EXPECT_TRUE(other.waitForText(kUp + ".instance")) << other.output().toStdString();
        EXPECT_FALSE(other.output().contains("already running"));
        endBySigterm(other, "beside");
    }
    EXPECT_EQ(first.count(kRaisedHere), 1) << first.output().toStdString();
    endBySigterm(first, "first");
}

// A holder that cannot answer in time (stopped here; in life busy with a first index of a
// music folder): the second start still ends with one line, and the request is carried out
// once the holder runs again.
TEST_F(SecondStart, AHolderThatCannotAnswerYetGetsTheRequestWhenItCan)
{
    PlayerProcess first(home("first"), kPlain);
    ASSERT_TRUE(first.waitForText(kUp)) << first.output().toStdString();
    first.sendSignal(SIGSTOP);
    PlayerProcess second(home("second"), kPlain);
    const bool secondEnded = second.waitForEnd(60000);
    first.sendSignal(SIGCONT);
    ASSERT_TRUE(secondEnded);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.lines(), QStringList{kNotAnswered}) << second.output().toStdString();
    EXPECT_TRUE(isEmptyDirectory("second"));
    EXPECT_TRUE(first.waitForText(kRaisedHere, 30000)) << first.output().toStdString();
    endBySigterm(first, "first");
}

TEST_F(SecondStart, OfTwoStartsAtOnceExactlyOnePlays)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        PlayerProcess a(home(QStringLiteral("a%1").arg(round)), kPlain);
        PlayerProcess b(home(QStringLiteral("b%1").arg(round)), kPlain);
        const QDeadlineTimer deadline(120000);
        while (a.running() && b.running() && !deadline.hasExpired()) {
            a.waitForEnd(50);
            b.waitForEnd(50);
        }
        ASSERT_NE(a.running(), b.running()) << a.output().toStdString() << b.output().toStdString();
        PlayerProcess& player = a.running() ? a : b;
        PlayerProcess& raiser = a.running() ? b : a;
        const QString playerTmp = QStringLiteral("%1%2").arg(a.running() ? "a" : "b").arg(round);
        EXPECT_EQ(raiser.exitCode(), 0);
        ASSERT_EQ(raiser.lines().size(), 1) << raiser.output().toStdString();
        EXPECT_TRUE(raiser.lines().first() == kRaised || raiser.lines().first() == kNotAnswered)
            << raiser.output().toStdString();
        EXPECT_TRUE(player.waitForText(kPlays)) << player.output().toStdString();
        EXPECT_TRUE(player.waitForText(kRaisedHere, 30000)) << "the request reached the one that plays";
        EXPECT_FALSE(player.output().contains("already running"));
        endBySigterm(player, playerTmp);
    }
}

} // namespace
