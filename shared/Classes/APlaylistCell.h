// The song list's row: chart position, song name and artist name in white bold labels at fixed
// columns over a black background with the picture "cell-background.png".
#pragma once

#include "Label.h"
#include "TableViewCell.h"

class APlaylistCell : public platform::TableViewCell {
    Q_OBJECT
public:
    APlaylistCell(const QRect& frame, const QString& reuseIdentifier, QWidget* parent = nullptr);

    platform::Label* weightLabel() const { return fWeightLabel; }
    platform::Label* songNameLabel() const { return fSongNameLabel; }
    platform::Label* artistNameLabel() const { return fArtistNameLabel; }

    // Selected: gray content and label backgrounds, labels highlighted and opaque.
    void setSelected(bool selected, bool animated) override;
    // The three labels at their columns, whatever the cell's size.
    void layoutSubviews() override;

private:
    platform::Label* fWeightLabel;
    platform::Label* fSongNameLabel;
    platform::Label* fArtistNameLabel;
};
