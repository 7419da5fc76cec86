// A screen: it makes its view once, on first use (loadView, then viewDidLoad), and hears when
// the view is about to come on screen, has come, is about to leave and has left.
#pragma once

#include "NavigationItem.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace platform {

class NavigationController;

class ViewController : public QObject {
    Q_OBJECT
public:
    explicit ViewController(QObject* parent = nullptr);
    ~ViewController() override;

    // The screen's view, loaded on the first call.
    QWidget* view();
    bool isViewLoaded() const { return !view_.isNull(); }

    QString title() const { return navigationItem_->title(); }
    void setTitle(const QString& title) { navigationItem_->setTitle(title); }
    NavigationItem* navigationItem() const { return navigationItem_; }

    // The navigation controller whose stack holds this screen, or nullptr.
    NavigationController* navigationController() const;

    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    // Escape on the top screen: true when the screen closed something of its own (a panel, a
    // flipped side); otherwise the navigation controller goes back, where it can.
    virtual bool cancelOperation() { return false; }

protected:
    // Makes the view; the default is a plain view the size of the screen below the bar.
    virtual QWidget* loadView();
    virtual void viewDidLoad() {}
    // Installs the view that loadView made (for subclasses that build it themselves).
    void setView(QWidget* view);

private:
    friend class NavigationController;

    QPointer<QWidget> view_;
    NavigationItem* navigationItem_;
    QPointer<NavigationController> navigationController_;
    bool loading_ = false;
};

} // namespace platform
