// What an alert tells its delegate; both calls are optional. Button index 0 is the cancel
// button when there is one; the other buttons follow in the order given.
#pragma once

namespace platform {

class AlertView;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void clickedButtonAtIndex(AlertView* alertView, int buttonIndex) {}
    virtual void didDismissWithButtonIndex(AlertView* alertView, int buttonIndex) {}
};

} // namespace platform
