// Flipping container: the swap of children happens at once inside the animation block, so the
// visibility queries tell the new state while the flip is still being drawn.
#include "AFlippingView.h"

#include "ScreenScale.h"
#include "ViewAnimation.h"
#include "Views.h"

using platform::ViewAnimation;
using platform::ViewAnimationTransition;

AFlippingView::AFlippingView(const QRect& frame, QWidget* frontView, QWidget* backView, QWidget* parent)
    : QWidget(parent)
{
    platform::setFrame(this, frame);
    setFrontView(frontView);
    setBackView(backView);
    platform::addSubview(this, fFrontView);
}

AFlippingView::~AFlippingView()
{
    // The shown child goes with this view; the one not shown has no other owner.
    for (QWidget* child : {fFrontView.data(), fBackView.data()})
        if (child && !child->parentWidget()) delete child;
}

bool AFlippingView::isFrontViewVisible() const
{
    return fFrontView && fFrontView->parentWidget();
}

bool AFlippingView::isBackViewVisible() const
{
    return fBackView && fBackView->parentWidget();
}

void AFlippingView::flipWithDuration(float seconds)
{
    ViewAnimation::beginAnimations();
    QPointer<AFlippingView> self(this);
    ViewAnimation::setAnimationDidStop([self](bool finished) {
        if (self) self->animationDidComplete(nullptr, finished, nullptr);
    });
    ViewAnimation::setAnimationDuration(double(seconds));
    ViewAnimation::setAnimationTransition(isFrontViewVisible() ? ViewAnimationTransition::FlipFromLeft
                                                               : ViewAnimationTransition::FlipFromRight,
                                          this, true);
    if (isBackViewVisible()) {
        platform::removeFromSuperview(fBackView);
        platform::addSubview(this, fFrontView);
    } else {
        platform::removeFromSuperview(fFrontView);
        platform::addSubview(this, fBackView);
    }
    ViewAnimation::commitAnimations();
}

void AFlippingView::animationDidComplete(const void* animationID, bool finished, void* context)
{
    if (delegate_) delegate_->animationDidComplete(animationID, finished, context);
}
