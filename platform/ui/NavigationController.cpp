// Navigation stack: the container view tells the top screen about the stack's own appearance;
// push and pop swap the content and keep the bar on the items of the stack.
#include "NavigationController.h"

#include "LayerTransition.h"
#include "NavigationBar.h"
#include "ScreenScale.h"
#include "Views.h"

#include <QAbstractButton>
#include <QHideEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QShowEvent>

namespace platform {

// The controller's root widget: it turns Qt's show, hide and resize events into calls on the
// controller. The owner is held by a guarded pointer, because the widget may get events after the
// controller has gone.
class NavigationController::Container : public QWidget {
public:
    explicit Container(NavigationController* owner) : owner_(owner) { resize(320, 460); }

protected:
    void showEvent(QShowEvent* e) override
    {
        // Spontaneous events come from the window system, as when the window is minimised or
        // restored; the screens are not told of those.
        if (!e->spontaneous() && owner_) owner_->contentAppeared();
    }
    void hideEvent(QHideEvent* e) override
    {
        if (!e->spontaneous() && owner_) owner_->contentDisappeared();
    }
    void resizeEvent(QResizeEvent*) override
    {
        if (!owner_) return;
        const int barHeight = pixels(NavigationBar::kHeight);
        // bar_ and content_ must be set by now. The resize in the constructor comes before them,
        // but Qt holds back the resize event of a hidden widget until it is shown, after
        // loadView() has made both.
        owner_->bar_->setGeometry(0, 0, width(), barHeight);
        owner_->content_->setGeometry(0, barHeight, width(), height() - barHeight);
        // Only a view already loaded is resized, since asking for view() would load it.
        if (auto* top = owner_->topViewController(); top && top->isViewLoaded())
            top->view()->setGeometry(owner_->content_->rect());
    }

private:
    QPointer<NavigationController> owner_;
};

NavigationController::NavigationController(ViewController* rootViewController, QObject* parent)
    : ViewController(parent)
{
    if (rootViewController) {
        rootViewController->setParent(this);
        rootViewController->navigationController_ = this;
        stack_ << rootViewController;
    }
}

QWidget* NavigationController::loadView()
{
    auto* c = new Container(this);
    bar_ = new NavigationBar(c);
    bar_->setBackAction([this] { popViewControllerAnimated(true); });
    content_ = new QWidget(c);
    content_->setObjectName(QStringLiteral("navigationContent"));
    // One Escape for the whole stack: the top screen closes what it has open, else the back
    // button (only while it is shown) goes back.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), c, nullptr, nullptr, Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        ViewController* top = topViewController();
        // While a push or pop is running, Escape does nothing and the top screen is not even
        // asked. A true from cancelOperation() means the screen has used the key.
        if (busy_ || !top || top->cancelOperation()) return;
        if (auto* back = qobject_cast<QAbstractButton*>(bar_->backButton()); back && back->isVisible()) back->click();
    });
    setView(c);
    c->resize(320, 460);
    if (auto* top = topViewController()) showInContent(top);
    updateBar();
    return c;
}

NavigationBar* NavigationController::navigationBar()
{
    // Called for its side effect: bar_ is null until the view has been loaded.
    view();
    return bar_;
}

void NavigationController::updateBar()
{
    // There is nothing to update before the view is loaded; loadView() calls this again once the
    // bar exists.
    if (!bar_) return;
    QList<NavigationItem*> items;
    for (ViewController* vc : stack_) items << vc->navigationItem();
    bar_->setItems(items);
}

void NavigationController::showInContent(ViewController* controller)
{
    QWidget* v = controller->view();
    if (!v) return;
    v->setParent(content_);
    v->setGeometry(content_->rect());
    applyScreenScale(v);
    // Shown last, because setParent() has hidden the view and it should appear with its final size
    // and scale.
    v->show();
}

void NavigationController::contentAppeared()
{
    if (onScreen_) return;
    onScreen_ = true;
    if (ViewController* top = topViewController()) {
        top->viewWillAppear(false);
        // "Did appear" comes once the showing has been handled, as after a real appearance.
        QPointer<ViewController> guard(top);
        // By the time this queued call runs, the stack may have been hidden again or the screen
        // deleted; it is then dropped.
        QMetaObject::invokeMethod(this, [this, guard] { if (guard && onScreen_) guard->viewDidAppear(false); },
                                  Qt::QueuedConnection);
    }
}

void NavigationController::contentDisappeared()
{
    if (!onScreen_) return;
    onScreen_ = false;
    if (ViewController* top = topViewController()) {
        top->viewWillDisappear(false);
        top->viewDidDisappear(false);
    }
}

// A null controller, one already on the stack, or a push during a running transition is ignored,
// not queued. Otherwise this controller becomes the screen's parent and so its owner.
void NavigationController::pushViewController(ViewController* controller, bool animated)
{
    if (!controller || stack_.contains(controller) || busy_) return;
    view();
    ViewController* from = topViewController();
    controller->setParent(this);
    controller->navigationController_ = this;
    controller->view(); // loads it (viewDidLoad) before it hears that it will appear
    // On the stack before swap(), because updateBar() reads the stack to find the new top item.
    stack_ << controller;
    swap(from, controller, animated, true, false);
}

// Returns null when only the root is left or a transition is running. The returned screen still
// belongs to this controller and is set for deletion when the transition finishes, so callers must
// not keep the pointer.
ViewController* NavigationController::popViewControllerAnimated(bool animated)
{
    if (stack_.size() < 2 || busy_) return nullptr;
    ViewController* from = stack_.takeLast();
    swap(from, topViewController(), animated, false, true);
    return from;
}

void NavigationController::swap(ViewController* from, ViewController* to, bool animated, bool forward, bool dropFrom)
{
    // Remembered for the whole transition, so that a screen told "will" is also told "did", even
    // if the stack is hidden or shown during the slide.
    const bool tell = onScreen_;
    // Set before the screens are told, so a push or pop made from their "will" calls is refused.
    busy_ = true;
    if (tell && from) from->viewWillDisappear(animated);
    if (tell && to) to->viewWillAppear(animated);

    // The bar lies outside content_, so its items change at once while only the content slides.
    auto change = [this, from, to] {
        if (from && from->isViewLoaded()) removeFromSuperview(from->view());
        if (to) showInContent(to);
        updateBar();
    };
    // The slide takes time, and either screen may be deleted before finish runs.
    QPointer<ViewController> fromGuard(from), toGuard(to);
    auto finish = [this, fromGuard, toGuard, tell, animated, dropFrom](bool) {
        // Cleared first, so a screen may push or pop from its "did" calls. The flag passed in is
        // ignored: a slide cut short needs the same closing steps.
        busy_ = false;
        if (tell && fromGuard) fromGuard->viewDidDisappear(animated);
        if (tell && toGuard) toGuard->viewDidAppear(animated);
        if (dropFrom && fromGuard) {
            fromGuard->navigationController_ = nullptr;
            // Deleted later, not here, because the pop may have been started by code of this very
            // screen that is still running.
            fromGuard->deleteLater();
        }
    };
    // Off screen there is nothing to slide, so the change and the closing steps run before the
    // call returns. A push comes in from the right, a pop from the left.
    if (animated && tell) {
        LayerTransition slide(TransitionKind::Push, forward ? TransitionEdge::FromRight : TransitionEdge::FromLeft,
                              kSlideSeconds);
        slide.setDidStop(finish);
        slide.run(content_, QStringLiteral("navigation"), change);
    } else {
        change();
        finish(true);
    }
}

} // namespace platform
