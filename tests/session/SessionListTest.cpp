// The chart's song list on the back of the screen: the flip, the list centred on the song that
// plays, a single tap opening the song's action panel and a double tap re-centring the list.
#include "SessionFixture.h"

#include "AFlippingView.h"
#include "AMiniAlbumArtView.h"
#include "APlaylistCell.h"
#include "AlertView.h"
#include "Button.h"
#include "ImageView.h"
#include "Label.h"
#include "PlaybackScreenOutlets.h"
#include "PlaylistTableView.h"
#include "UrlOpenRecorder.h"

#include <QApplication>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

int rowOf(const SessionFixture& s, const ASongPtr& song)
{
    const auto& songs = *s.screen()->songs();
    for (int i = 0; i < songs.size(); ++i)
        if (songs[i]->isEqual(song)) return i;
    return -1;
}

// Taps `count` times in quick succession on a row, scrolled into sight first.
void tapRow(PlaylistTableView* table, int row, int count)
{
    // Taps of an earlier sequence would still count towards this one.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    table->scrollToRowAtIndexPath(platform::IndexPath{0, row}, platform::TableView::ScrollPosition::Middle, false);
    for (int i = 0; i < count; ++i) {
        // Asked again for each tap: selecting a row may lay the cells out anew.
        platform::TableViewCell* cell = table->cellForRowAtIndexPath(platform::IndexPath{0, row});
        ASSERT_TRUE(cell) << "row " << row << " is out of sight";
        QWidget* content = cell->contentView();
        QTest::mouseClick(content, Qt::LeftButton, Qt::NoModifier, content->rect().center());
    }
}

void flip(SessionFixture& s)
{
    AMiniAlbumArtView* mini = s.screen()->miniAlbumArtView();
    QTest::mouseClick(mini, Qt::LeftButton, Qt::NoModifier, mini->rect().center());
}

bool panelShown(const SessionFixture& s)
{
    return s.views().fSongActionView->parentWidget() == s.views().fPlaylistView && s.views().fSongActionView->isVisible();
}

} // namespace

TEST(SessionList, FlipShowsTheListCentredOnTheSongAndTapsOpenItsActions)
{
    SessionFixture s;
    platform::UrlOpenRecorder opened;
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    const auto& v = s.views();
    PlaylistTableView* table = v.fTableView;
    const int current = rowOf(s, s.screen()->currentSong());
    ASSERT_GE(current, 0);

    // The rows: one per song, 42 points, weight name and artist.
    EXPECT_EQ(table->numberOfRows(), int(s.screen()->songs()->size()));
    EXPECT_EQ(table->rectForRow(0).height(), 42);

    flip(s);
    EXPECT_FALSE(v.fAlbumArtReflectionImageView->isVisible()) << "hidden while the flip runs";
    EXPECT_TRUE(s.screen()->outlets().fPlaylistView->parentWidget());
    ASSERT_TRUE(s.waitFor([&] { return s.screen()->selectedRow().has_value(); }, 5000));
    EXPECT_EQ(s.screen()->selectedRow()->row, current);
    EXPECT_EQ(table->indexPathForSelectedRow()->row, current);
    auto* cell = qobject_cast<APlaylistCell*>(table->cellForRowAtIndexPath(platform::IndexPath{0, 0}));
    if (cell) {
        const ASongPtr first = s.screen()->songs()->first();
        EXPECT_EQ(cell->weightLabel()->text(), QString::number(first->weight()));
        EXPECT_EQ(cell->songNameLabel()->text(), first->songName());
        EXPECT_EQ(cell->artistNameLabel()->text(), first->artistName());
    }

    // A single tap: the panel of the tapped song, 0.15 s later.
    const int tapped = current == 2 ? 3 : 2;
    const ASongPtr tappedSong = s.screen()->songs()->at(tapped);
    tapRow(table, tapped, 1);
    EXPECT_FALSE(panelShown(s)) << "not before the tap has been evaluated";
    ASSERT_TRUE(s.waitFor([&] { return panelShown(s); }, 3000));
    EXPECT_EQ(s.screen()->actionPanelSong(), tappedSong);
    EXPECT_EQ(v.fSongActionTitle->text(), tappedSong->songName());
    EXPECT_EQ(v.fSongActionArtist->text(), tappedSong->artistName());
    EXPECT_TRUE(s.log().contains(QStringLiteral("Single Tap: 2 indexes [0, %1]").arg(tapped)));
    EXPECT_TRUE(s.log().contains(QStringLiteral("Alert for song index: 2 indexes [0, %1]").arg(tapped)));

    // The song stays the panel's even when the list is replaced meanwhile.
    s.screen()->setSongs(QList<ASongPtr>{std::make_shared<ASong>()});
    EXPECT_EQ(s.screen()->actionPanelSong(), tappedSong);
    SessionFixture::click(v.fSongActionBuyButton);
    EXPECT_FALSE(panelShown(s));
    ASSERT_EQ(opened.urls().size(), tappedSong->buyURL().isEmpty() ? 0 : 1);
    if (!tappedSong->buyURL().isEmpty()) {
        EXPECT_EQ(opened.urls().first(), QUrl(tappedSong->buyURL()));
    }
}

TEST(SessionList, VideoOpensTheSongPageAndADoubleTapRecentres)
{
    SessionFixture s;
    platform::UrlOpenRecorder opened;
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    PlaylistTableView* table = s.views().fTableView;
    const int current = rowOf(s, s.screen()->currentSong());
    flip(s);
    ASSERT_TRUE(s.waitFor([&] { return s.screen()->selectedRow().has_value(); }, 5000));

    const int other = (current + 5) % int(s.screen()->songs()->size());
    const ASongPtr song = s.screen()->songs()->at(other);
    tapRow(table, other, 1);
    ASSERT_TRUE(s.waitFor([&] { return panelShown(s); }, 3000));
    SessionFixture::click(s.views().fSongActionVideoButton);
    EXPECT_FALSE(panelShown(s));
    ASSERT_FALSE(song->songPageURL().isEmpty());
    ASSERT_EQ(opened.urls().size(), 1);
    EXPECT_EQ(opened.urls().first(), QUrl(song->songPageURL()));

    // Short songs end quickly: the song that plays is asked for when it matters.
    const auto selectedIsPlaying = [&] {
        const auto selected = table->indexPathForSelectedRow();
        return selected && selected->row == rowOf(s, s.screen()->currentSong());
    };

    // A double tap elsewhere: no panel, the list goes back to the song that plays.
    tapRow(table, other, 2);
    EXPECT_EQ(table->indexPathForSelectedRow()->row, other);
    EXPECT_TRUE(s.waitFor(selectedIsPlaying, 3000));
    EXPECT_FALSE(panelShown(s));

    // Cancel closes the panel and re-centres too.
    tapRow(table, other, 1);
    ASSERT_TRUE(s.waitFor([&] { return panelShown(s); }, 3000));
    SessionFixture::click(s.views().fSongActionCancelButton);
    ASSERT_TRUE(s.waitFor([&] { return !panelShown(s); }, 3000));
    EXPECT_TRUE(s.waitFor(selectedIsPlaying, 3000));

    // Back to the art: the reflection returns once the flip has ended.
    flip(s);
    EXPECT_FALSE(s.views().fAlbumArtReflectionImageView->isVisible());
    ASSERT_TRUE(s.waitFor([&] { return s.views().fAlbumArtReflectionImageView->isVisible(); }, 5000));
}

TEST(SessionList, ARowNoLongerInTheListGetsTheShuffleNotice)
{
    SessionFixture s;
    s.start();
    ASSERT_TRUE(s.waitUntilListening());
    s.screen()->listSongAlert(platform::IndexPath{0, 9999});
    ASSERT_TRUE(SessionFixture::waitForAlert(QStringLiteral("Notice"), 2000));
    EXPECT_EQ(SessionFixture::shownAlert()->message(), QStringLiteral("This list plays in shuffle mode for licensing reasons."));
    SessionFixture::press(SessionFixture::shownAlert(), QStringLiteral("OK"));
    EXPECT_FALSE(panelShown(s));
}
