// Song list cell construction, layout and selection colours.
#include "APlaylistCell.h"

#include "ImageNamed.h"
#include "ImageView.h"
#include "ScreenScale.h"
#include "Views.h"

namespace {

platform::Label* makeLabel(const QRect& frame, QWidget* content)
{
    auto* label = new platform::Label(content);
    platform::setFrame(label, frame);
    label->setBackgroundColor(Qt::transparent);
    label->setOpaque(false);
    label->setTextColor(Qt::white);
    label->setFont(platform::Label::boldSystemFont(13.0));
    label->show();
    return label;
}

// The platform's gray: 50 % white.
const QColor kGray(128, 128, 128);

} // namespace

APlaylistCell::APlaylistCell(const QRect& frame, const QString& reuseIdentifier, QWidget* parent)
    : platform::TableViewCell(frame, reuseIdentifier, parent)
{
    setSelectionStyle(SelectionStyle::Gray);
    auto* background = new QWidget;
    background->setGeometry(frame); // the cell places it at its own size
    platform::setBackgroundColor(background, Qt::black);
    auto* picture = new platform::ImageView(platform::imageNamed(QStringLiteral("cell-background.png")), background);
    platform::setFrameOrigin(picture, QPointF(0, 0));
    setBackgroundView(background);
    fWeightLabel = makeLabel(frame, contentView());
    fSongNameLabel = makeLabel(frame, contentView());
    fArtistNameLabel = makeLabel(frame, contentView());
}

void APlaylistCell::layoutSubviews()
{
    TableViewCell::layoutSubviews();
    platform::setFrame(fWeightLabel, QRectF(5, 15, 30, 15));
    platform::setFrame(fSongNameLabel, QRectF(51, 15, 149, 15));
    platform::setFrame(fArtistNameLabel, QRectF(219, 15, 93, 15));
}

void APlaylistCell::setSelected(bool selected, bool animated)
{
    TableViewCell::setSelected(selected, animated);
    const QColor c = selected ? kGray : QColor(Qt::transparent);
    platform::setBackgroundColor(contentView(), c);
    for (platform::Label* label : {fWeightLabel, fSongNameLabel, fArtistNameLabel}) {
        label->setBackgroundColor(c);
        label->setHighlighted(selected);
        label->setOpaque(selected);
    }
}
