// A container that shows either its front view or its back view and swaps them with a flip
// around the vertical axis: front to back flips from the left, back to front from the right.
#pragma once

#include "AFlippingViewDelegate.h"

#include <QPointer>
#include <QWidget>

class AFlippingView : public QWidget {
    Q_OBJECT
public:
    // The front view becomes a subview; the back view is kept for the first flip. The child
    // views keep the frames their creator gave them.
    AFlippingView(const QRect& frame, QWidget* frontView, QWidget* backView, QWidget* parent = nullptr);
    ~AFlippingView() override;

    QWidget* frontView() const { return fFrontView; }
    // Changes only what the next flips use, not what is shown.
    void setFrontView(QWidget* view) { fFrontView = view; }
    QWidget* backView() const { return fBackView; }
    void setBackView(QWidget* view) { fBackView = view; }

    AFlippingViewDelegate* delegate() const { return delegate_; }
    void setDelegate(AFlippingViewDelegate* delegate) { delegate_ = delegate; }

    void flipWithDuration(float seconds);
    void flip() { flipWithDuration(0.75f); }

    // A child counts as shown when it has a superview, whichever view that is.
    bool isFrontViewVisible() const;
    bool isBackViewVisible() const;

    // End of a flip animation: forwarded to the delegate.
    void animationDidComplete(const void* animationID, bool finished, void* context);

private:
    QPointer<QWidget> fFrontView;
    QPointer<QWidget> fBackView;
    AFlippingViewDelegate* delegate_ = nullptr;
};
