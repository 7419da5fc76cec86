// A stack of screens under a navigation bar. Push and pop tell the screens in the platform's
// order: the leaving one "will disappear", the coming one "will appear", the views are swapped
// (sliding when animated), then "did disappear" and "did appear". The controller owns the
// screens on its stack.
#pragma once

#include "NavigationBar.h"
#include "ViewController.h"

#include <QList>

namespace platform {

class NavigationController : public ViewController {
    Q_OBJECT
public:
    explicit NavigationController(ViewController* rootViewController, QObject* parent = nullptr);

    NavigationBar* navigationBar();
    QList<ViewController*> viewControllers() const { return stack_; }
    ViewController* topViewController() const { return stack_.isEmpty() ? nullptr : stack_.last(); }

    void pushViewController(ViewController* controller, bool animated);
    // Pops the top screen (never the root) and deletes it once it has left; returns it.
    ViewController* popViewControllerAnimated(bool animated);

    // Seconds of the slide of an animated push or pop.
    static constexpr double kSlideSeconds = 0.35;

protected:
    QWidget* loadView() override;

private:
    class Container;
    void contentAppeared();
    void contentDisappeared();
    void swap(ViewController* from, ViewController* to, bool animated, bool forward, bool dropFrom);
    void showInContent(ViewController* controller);
    void updateBar();

    QList<ViewController*> stack_;
    NavigationBar* bar_ = nullptr;
    QWidget* content_ = nullptr;
    bool onScreen_ = false;
    bool busy_ = false;
};

} // namespace platform
