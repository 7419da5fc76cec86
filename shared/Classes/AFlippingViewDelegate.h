// Told by a flipping view when a flip animation has ended. The call is optional: a delegate
// that does not override it hears nothing.
#pragma once

class AFlippingViewDelegate {
public:
    virtual ~AFlippingViewDelegate() = default;
    // The animation identifier and context are unused by the flip and always absent.
    virtual void animationDidComplete(const void* animationID, bool finished, void* context) {}
};
