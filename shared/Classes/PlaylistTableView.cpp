// Tap recording on the song list.
#include "PlaylistTableView.h"

#include "ScreenScale.h"

// Each touch handler writes firstTouch_ and tapCount_ before it forwards to the base class;
// forwarding first would show callbacks the values of the previous event. firstTouch_ stays true
// only from a touch's start to its first move, end or cancellation.
PlaylistTableView::PlaylistTableView(QWidget* parent) : platform::TableView(parent) {}

PlaylistTableView::PlaylistTableView(const QRect& frame, QWidget* parent) : platform::TableView(parent)
{
    platform::setFrame(this, frame);
    firstTouch_ = false;
    tapCount_ = 0;
}

void PlaylistTableView::touchesBegan(const platform::Touch& touch)
{
    firstTouch_ = true;
    tapCount_ = touch.tapCount;
    platform::TableView::touchesBegan(touch);
}

void PlaylistTableView::touchesMoved(const platform::Touch& touch)
{
    firstTouch_ = false;
    tapCount_ = touch.tapCount;
    platform::TableView::touchesMoved(touch);
}

void PlaylistTableView::touchesEnded(const platform::Touch& touch)
{
    firstTouch_ = false;
    tapCount_ = touch.tapCount;
    platform::TableView::touchesEnded(touch);
}

void PlaylistTableView::touchesCancelled(const platform::Touch& touch)
{
    firstTouch_ = false;
    // A cancelled touch counts as no tap, whatever count it carries.
    tapCount_ = 0;
    platform::TableView::touchesCancelled(touch);
}
