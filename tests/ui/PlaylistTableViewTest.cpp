// The song list table through simulated mouse input: the tap count that selection callbacks
// see (single, double, cancelled, moved), the reuse queue and positioning a row in the middle.
#include "APlaylistCell.h"
#include "PlaylistTableView.h"
#include "TableViewDataSource.h"
#include "UiWait.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using platform::IndexPath;
using platform::TableView;
using platform::TableViewCell;

namespace {

// Feeds the table 40 rows of 42 points and writes down what the table reported when a row
// was about to be selected.
struct ListFixture : platform::TableViewDataSource, platform::TableViewDelegate {
    QWidget window;
    PlaylistTableView* table = new PlaylistTableView(QRect(0, 0, 320, 305), &window);
    int cellsMade = 0;
    struct Seen { int row; int tapCount; bool firstTouch; };
    QList<Seen> willSelect;
    QList<int> didSelect;

    ListFixture()
    {
        window.resize(320, 305);
        table->setDataSource(this);
        table->setDelegate(this);
        table->reloadData();
        window.show();
    }
    int numberOfRowsInSection(TableView*, int) override { return 40; }
    TableViewCell* cellForRowAtIndexPath(TableView* t, const IndexPath& ip) override
    {
        auto* cell = static_cast<APlaylistCell*>(t->dequeueReusableCellWithIdentifier(QStringLiteral("PlaylistCell")));
        if (!cell) {
            cell = new APlaylistCell(QRect(), QStringLiteral("PlaylistCell"));
            ++cellsMade;
        }
        cell->songNameLabel()->setText(QStringLiteral("Song %1").arg(ip.row));
        return cell;
    }
    double heightForRowAtIndexPath(TableView*, const IndexPath&) override { return 42.0; }
    std::optional<IndexPath> willSelectRowAtIndexPath(TableView*, const IndexPath& ip) override
    {
        willSelect << Seen{ip.row, table->tapCount(), table->firstTouch()};
        return ip;
    }
    void didSelectRowAtIndexPath(TableView*, const IndexPath& ip) override { didSelect << ip.row; }

    // Presses land on the row's content view, as a finger on the row would: the event reaches
    // the table from there.
    QWidget* rowView(int row) const { return table->cellForRowAtIndexPath(IndexPath{0, row})->contentView(); }
};

const QPoint kInRow(100, 21);

} // namespace

TEST(PlaylistTableView, StartsWithNoTouch)
{
    PlaylistTableView table(QRect(0, 0, 320, 305));
    EXPECT_EQ(table.tapCount(), 0);
    EXPECT_FALSE(table.firstTouch());
}

TEST(PlaylistTableView, SingleTapIsCountOneWhenTheRowIsAboutToBeSelected)
{
    ListFixture f;
    QTest::mousePress(f.rowView(2), Qt::LeftButton, {}, kInRow);
    EXPECT_TRUE(f.table->firstTouch());
    EXPECT_EQ(f.table->tapCount(), 1);
    QTest::mouseRelease(f.rowView(2), Qt::LeftButton, {}, kInRow);
    ASSERT_EQ(f.willSelect.size(), 1);
    EXPECT_EQ(f.willSelect[0].row, 2);
    EXPECT_EQ(f.willSelect[0].tapCount, 1);
    EXPECT_FALSE(f.willSelect[0].firstTouch);
    EXPECT_EQ(f.didSelect, QList<int>{2});
    EXPECT_EQ(f.table->indexPathForSelectedRow(), IndexPath({0, 2}));
    EXPECT_TRUE(f.table->cellForRowAtIndexPath(IndexPath{0, 2})->isSelected());
}

TEST(PlaylistTableView, SecondTapOfAQuickDoubleTapCountsTwo)
{
    ListFixture f;
    QTest::mouseClick(f.rowView(3), Qt::LeftButton, {}, kInRow);
    QTest::mouseClick(f.rowView(3), Qt::LeftButton, {}, kInRow + QPoint(3, 2));
    ASSERT_EQ(f.willSelect.size(), 2);
    EXPECT_EQ(f.willSelect[0].tapCount, 1);
    EXPECT_EQ(f.willSelect[1].tapCount, 2);
}

TEST(PlaylistTableView, TapsTooLateOrTooFarApartStartAgainAtOne)
{
    ListFixture f;
    // Far apart: the second press is rows away from the first.
    QTest::mouseClick(f.rowView(1), Qt::LeftButton, {}, kInRow);
    QTest::mouseClick(f.rowView(5), Qt::LeftButton, {}, kInRow);
    // Too late: after the double-click interval (shortened here so the wait stays short).
    const int interval = QApplication::doubleClickInterval();
    QApplication::setDoubleClickInterval(120);
    QTest::qWait(400);
    QTest::mouseClick(f.rowView(5), Qt::LeftButton, {}, kInRow);
    QApplication::setDoubleClickInterval(interval);
    ASSERT_EQ(f.willSelect.size(), 3);
    EXPECT_EQ(f.willSelect[1].tapCount, 1);
    EXPECT_EQ(f.willSelect[2].tapCount, 1);
}

TEST(PlaylistTableView, CancelledTouchLeavesCountZeroAndSelectsNothing)
{
    ListFixture f;
    QTest::mousePress(f.rowView(2), Qt::LeftButton, {}, kInRow);
    ASSERT_TRUE(f.table->firstTouch());
    f.table->hide(); // the list goes away under the finger
    EXPECT_EQ(f.table->tapCount(), 0);
    EXPECT_FALSE(f.table->firstTouch());
    f.table->show();
    QTest::mouseRelease(f.rowView(2), Qt::LeftButton, {}, kInRow);
    EXPECT_TRUE(f.willSelect.isEmpty());
}

TEST(PlaylistTableView, DragUpdatesTheCountOnEveryMoveScrollsAndSelectsNothing)
{
    ListFixture f;
    QWidget* row = f.rowView(4);
    QTest::mousePress(row, Qt::LeftButton, {}, kInRow);
    QTest::mouseMove(row, kInRow + QPoint(0, -2));
    EXPECT_FALSE(f.table->firstTouch());
    EXPECT_EQ(f.table->tapCount(), 1);
    QTest::mouseMove(row, kInRow + QPoint(0, -80));
    EXPECT_EQ(f.table->tapCount(), 1);
    EXPECT_GT(f.table->contentOffset(), 40);
    QTest::mouseRelease(row, Qt::LeftButton, {}, kInRow + QPoint(0, -80));
    EXPECT_TRUE(f.willSelect.isEmpty());
    // A drag is no tap: a quick press after it starts a new count.
    QTest::mouseClick(f.rowView(8), Qt::LeftButton, {}, kInRow);
    ASSERT_EQ(f.willSelect.size(), 1);
    EXPECT_EQ(f.willSelect[0].tapCount, 1);
}

TEST(PlaylistTableView, ReusesCellsAndCentresASelectedRow)
{
    ListFixture f;
    const int madeFirst = f.cellsMade;
    EXPECT_EQ(madeFirst, 8); // 305 points of 42-point rows
    f.table->selectRowAtIndexPath(IndexPath{0, 30}, true, TableView::ScrollPosition::Middle);
    const int middle = 30 * 42 + 21 - 305 / 2;
    ASSERT_TRUE(waitUntil([&] { return f.table->contentOffset() == middle; })) << f.table->contentOffset() << " want " << middle;
    EXPECT_LE(f.cellsMade, madeFirst + 2);
    TableViewCell* cell = f.table->cellForRowAtIndexPath(IndexPath{0, 30});
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->isSelected());
    EXPECT_EQ(static_cast<APlaylistCell*>(cell)->songNameLabel()->text(), QStringLiteral("Song 30"));
    EXPECT_EQ(cell->geometry().top() + 21, 305 / 2);
    EXPECT_TRUE(f.willSelect.isEmpty()); // selecting in code asks no delegate
}
