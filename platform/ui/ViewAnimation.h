// Animation blocks around view changes: begin, set a duration, a transition and a did-stop
// callback, change the views, commit. Blocks nest; the outermost commit starts them.
#pragma once

#include <QWidget>

#include <functional>

namespace platform {

enum class ViewAnimationTransition { None = 0, FlipFromLeft = 1, FlipFromRight = 2 };

class ViewAnimation {
public:
    using DidStop = std::function<void(bool finished)>;

    static void beginAnimations();
    static void setAnimationDuration(double seconds);
    static void setAnimationDidStop(DidStop didStop);
    // Takes the picture of `view` before the change. With `cache` the transition works from
    // pictures of both states; without it the same pictures are used, the end state being
    // final anyway once the block is committed.
    static void setAnimationTransition(ViewAnimationTransition transition, QWidget* view, bool cache);
    static void commitAnimations();

    ViewAnimation() = delete;
};

} // namespace platform
