// The small toggle in the navigation bar: it shows the picture "playlist.png" or the thumbnail
// of the current album art, flips between them on each tap and sends its action on each tap.
#pragma once

#include "Touch.h"
#include "TouchTracker.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace platform { class ImageView; }

class AMiniAlbumArtView : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(QObject* sender)>;

    explicit AMiniAlbumArtView(const QRect& frame, QWidget* parent = nullptr);

    platform::ImageView* imageView() const { return fImageView; }
    void setImageView(platform::ImageView* view);
    // Setting it does not change what shows; the owner shows it when the back face is up.
    QImage backImage() const { return fBackImage; }
    void setBackImage(const QImage& image) { fBackImage = image; }

    // The action is sent on each tap while the target lives (with no target, always).
    void addTarget(QObject* target, Action action);

    bool isFrontVisible() const { return fFrontVisible; }

    // A tap has ended; only touches that began in this view count.
    void touchesEnded(const platform::Touch& touch);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Enter or Return taps the focused toggle.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // On for assistive technology while the song list is shown.
    void updateAccessibleState();

    platform::ImageView* fImageView = nullptr;
    QImage fFrontImage;
    QImage fBackImage;
    QPointer<QObject> fTarget;
    bool fHasTarget = false;
    Action fAction;
    bool fFrontVisible = true;
    platform::TouchTracker tracker_;
};
