// The view that holds the album art, and the pictures made from it: the gray ramp that fades
// the reflection, and the mirrored, fading reflection of the view's bottom strip.
#pragma once

#include <QImage>
#include <QWidget>

// A w x h gray ramp: white in the top row, black in the bottom row, falling linearly (row
// centres sampled). Null when the size is empty.
QImage AEViewCreateGradientImage(int pixelsWide, int pixelsHigh);

class AAlbumArtView : public QWidget {
    Q_OBJECT
public:
    explicit AAlbumArtView(QWidget* parent = nullptr) : QWidget(parent) {}

    // The bottom `height` points of the view with everything drawn in it, mirrored (the view's
    // bottom row first), each row's opacity taken from the gray ramp: almost opaque at the
    // top, almost transparent at the bottom. Null when there is nothing to draw.
    QImage reflectedImageRepresentationWithHeight(unsigned int height);
};
