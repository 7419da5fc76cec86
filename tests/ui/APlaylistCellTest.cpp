// The song list cell: how it is built, where layout puts the labels, selection colours.
#include "APlaylistCell.h"
#include "ImageNamed.h"
#include "ImageView.h"
#include "Views.h"

#include <gtest/gtest.h>

using platform::Label;

namespace {
const QColor kGray(128, 128, 128);
}

TEST(APlaylistCell, IsBuiltWithWhiteBoldLabelsOverTheBackgroundPicture)
{
    APlaylistCell cell(QRect(0, 0, 0, 0), QStringLiteral("PlaylistCell"));
    EXPECT_EQ(cell.reuseIdentifier(), QStringLiteral("PlaylistCell"));
    EXPECT_EQ(cell.selectionStyle(), platform::TableViewCell::SelectionStyle::Gray);
    ASSERT_NE(cell.backgroundView(), nullptr);
    EXPECT_EQ(platform::backgroundColor(cell.backgroundView()), QColor(Qt::black));
    auto* picture = cell.backgroundView()->findChild<platform::ImageView*>();
    ASSERT_NE(picture, nullptr);
    const QImage art = platform::imageNamed(QStringLiteral("cell-background.png"));
    ASSERT_FALSE(art.isNull());
    EXPECT_EQ(picture->image(), art);
    EXPECT_EQ(picture->geometry(), QRect(QPoint(0, 0), platform::pointSize(art)));
    for (Label* l : {cell.weightLabel(), cell.songNameLabel(), cell.artistNameLabel()}) {
        EXPECT_EQ(l->parentWidget(), cell.contentView());
        EXPECT_EQ(l->textColor(), QColor(Qt::white));
        EXPECT_EQ(l->backgroundColor().alpha(), 0);
        EXPECT_FALSE(l->isOpaque());
        EXPECT_TRUE(l->font().bold());
        EXPECT_EQ(l->font().pixelSize(), 13);
        EXPECT_TRUE(l->textAlignment() & Qt::AlignLeft);
    }
}

TEST(APlaylistCell, LayoutPutsTheLabelsAtTheirColumnsWhateverTheFrame)
{
    for (const QRect frame : {QRect(0, 0, 0, 0), QRect(12, 30, 320, 42), QRect(0, 0, 600, 90)}) {
        SCOPED_TRACE(testing::Message() << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height());
        APlaylistCell cell(frame, QStringLiteral("PlaylistCell"));
        for (Label* l : {cell.weightLabel(), cell.songNameLabel(), cell.artistNameLabel()}) EXPECT_EQ(l->geometry(), frame);
        cell.layoutSubviews();
        EXPECT_EQ(cell.weightLabel()->geometry(), QRect(5, 15, 30, 15));
        EXPECT_EQ(cell.songNameLabel()->geometry(), QRect(51, 15, 149, 15));
        EXPECT_EQ(cell.artistNameLabel()->geometry(), QRect(219, 15, 93, 15));
    }
}

TEST(APlaylistCell, SelectionTurnsContentAndLabelsGrayAndBackToClear)
{
    APlaylistCell cell(QRect(0, 0, 320, 42), QStringLiteral("PlaylistCell"));
    for (const bool selected : {true, false}) {
        SCOPED_TRACE(selected ? "selected" : "deselected");
        cell.setSelected(selected, false);
        EXPECT_EQ(cell.isSelected(), selected);
        const QColor want = selected ? kGray : QColor(Qt::transparent);
        EXPECT_EQ(platform::backgroundColor(cell.contentView()), want);
        for (Label* l : {cell.weightLabel(), cell.songNameLabel(), cell.artistNameLabel()}) {
            EXPECT_EQ(l->backgroundColor(), want);
            EXPECT_EQ(l->isHighlighted(), selected);
            EXPECT_EQ(l->isOpaque(), selected);
        }
    }
}
