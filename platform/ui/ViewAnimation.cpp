// Animation blocks: a stack of open blocks on the main thread; committing one lays a transition
// overlay over its view (a view keeps at most one running flip: a new one ends the old).
#include "ViewAnimation.h"

#include "TransitionOverlay.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <vector>

namespace platform {

namespace {

struct Block {
    double seconds = 0.2;
    ViewAnimation::DidStop didStop;
    ViewAnimationTransition transition = ViewAnimationTransition::None;
    QPointer<QWidget> view;
    QPixmap before;
};

std::vector<Block>& openBlocks()
{
    static std::vector<Block> blocks; // main thread only, like all view work
    return blocks;
}

Block* current()
{
    auto& b = openBlocks();
    return b.empty() ? nullptr : &b.back();
}

} // namespace

void ViewAnimation::beginAnimations() { openBlocks().emplace_back(); }

void ViewAnimation::setAnimationDuration(double seconds)
{
    if (Block* b = current()) b->seconds = seconds;
}

void ViewAnimation::setAnimationDidStop(DidStop didStop)
{
    if (Block* b = current()) b->didStop = std::move(didStop);
}

void ViewAnimation::setAnimationTransition(ViewAnimationTransition transition, QWidget* view, bool)
{
    Block* b = current();
    if (!b || !view) return;
    b->transition = transition;
    b->view = view;
    b->before = TransitionOverlay::snapshot(view);
}

void ViewAnimation::commitAnimations()
{
    auto& blocks = openBlocks();
    if (blocks.empty()) return;
    Block b = std::move(blocks.back());
    blocks.pop_back();
    if (b.transition == ViewAnimationTransition::None || !b.view) {
        // Nothing to draw: the block still ends after its duration, as any animation does.
        if (b.didStop) {
            QObject* context = b.view ? static_cast<QObject*>(b.view.data()) : qApp;
            DidStop done = std::move(b.didStop);
            QTimer::singleShot(qMax(0, int(b.seconds * 1000.0)), context, [done] { done(true); });
        }
        return;
    }
    for (auto* old : b.view->findChildren<TransitionOverlay*>(Qt::FindDirectChildrenOnly)) old->interrupt();
    const auto kind = b.transition == ViewAnimationTransition::FlipFromLeft ? TransitionKind::FlipFromLeft
                                                                              : TransitionKind::FlipFromRight;
    auto* overlay = new TransitionOverlay(b.view, kind, TransitionEdge::FromLeft, b.seconds, b.before,
                                          std::move(b.didStop));
    overlay->start();
}

} // namespace platform
