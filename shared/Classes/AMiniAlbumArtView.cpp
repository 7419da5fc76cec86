// Mini album-art toggle: a one-second flip of its own picture on each tap, then the action.
#include "AMiniAlbumArtView.h"

#include "Accessible.h"
#include "ImageNamed.h"
#include "ImageView.h"
#include "ScreenScale.h"
#include "ViewAnimation.h"

#include <QKeyEvent>
#include <QMouseEvent>

using platform::ViewAnimation;
using platform::ViewAnimationTransition;

AMiniAlbumArtView::AMiniAlbumArtView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    platform::setFrame(this, frame);
    setObjectName(QStringLiteral("miniAlbumArtView"));
    // The picture for the front face, fixed here. The back face stays a null image until the owner
    // calls setBackImage.
    fFrontImage = platform::imageNamed(QStringLiteral("playlist.png"));
    auto* view = new platform::ImageView(this);
    platform::setFrame(view, QRectF(0, 0, 30, 30));
    view->setImage(fFrontImage);
    setImageView(view);
    fFrontVisible = true;
    setFocusPolicy(Qt::TabFocus);
    platform::setAccessibleRole(this, QAccessible::Button);
    setAccessibleName(QStringLiteral("Song list"));
    updateAccessibleState();
}

// A toggle named for what it shows: on while the song list is shown (the art's picture is on
// the toggle then).
void AMiniAlbumArtView::updateAccessibleState()
{
    // The toggle state is the inverse of the front face: off at the start with "playlist.png" up,
    // on after the first tap.
    platform::setAccessibleToggle(this, !fFrontVisible);
}

void AMiniAlbumArtView::keyPressEvent(QKeyEvent* event)
{
    // Enter on the numeric keypad carries KeypadModifier, so that one is masked out; with Shift,
    // Ctrl or Alt held the key goes to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        platform::Touch touch;
        touch.phase = platform::Touch::Phase::Ended;
        // touchesEnded drops a touch whose view is another one, so a key press must name this view
        // to count as a tap.
        touch.view = this;
        touch.tapCount = 1;
        touchesEnded(touch);
        return;
    }
    QWidget::keyPressEvent(event);
}

void AMiniAlbumArtView::setImageView(platform::ImageView* view)
{
    // Without this return, setting the same view again would delete it and then keep a dangling
    // pointer.
    if (fImageView == view) return;
    delete fImageView;
    fImageView = view;
    if (view) {
        view->setParent(this);
        view->show();
    }
}

void AMiniAlbumArtView::addTarget(QObject* target, Action action)
{
    fTarget = target;
    // fTarget turns null when its object is destroyed; this flag still tells that case from an
    // action added with no target.
    fHasTarget = target != nullptr;
    fAction = std::move(action);
}

void AMiniAlbumArtView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) tracker_.press(this, event);
}

void AMiniAlbumArtView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && tracker_.isTracking()) touchesEnded(tracker_.release(event));
}

void AMiniAlbumArtView::touchesEnded(const platform::Touch& touch)
{
    // A touch handed on from another view is not a tap on the toggle.
    if (touch.view != this) return;

    ViewAnimation::beginAnimations();
    ViewAnimation::setAnimationDuration(1.0);
    // Chosen before fFrontVisible changes below, so it goes by the face being left: front to back
    // flips from the left, back to front from the right.
    ViewAnimation::setAnimationTransition(fFrontVisible ? ViewAnimationTransition::FlipFromLeft
                                                        : ViewAnimationTransition::FlipFromRight,
                                          this, false);
    if (fFrontVisible) {
        if (fImageView) fImageView->setImage(fBackImage);
        fFrontVisible = false;
    } else {
        if (fImageView) fImageView->setImage(fFrontImage);
        fFrontVisible = true;
    }
    ViewAnimation::commitAnimations();
    updateAccessibleState();

    // Comes last, so an action that asks isFrontVisible() gets the new face. With a target since
    // destroyed, fHasTarget is true and fTarget null: the picture flips but nothing is sent.
    if (fAction && (!fHasTarget || fTarget)) {
        Action action = fAction; // the target may replace it
        action(this);
    }
}
