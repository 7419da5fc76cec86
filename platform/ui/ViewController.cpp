// View controller base: view loading once and ownership of the view.
#include "ViewController.h"

#include "NavigationController.h"

namespace platform {

ViewController::ViewController(QObject* parent)
    : QObject(parent), navigationItem_(new NavigationItem(this))
{
}

ViewController::~ViewController()
{
    // view_ turns null if the view was already destroyed elsewhere, so it is not deleted twice.
    delete view_.data();
}

NavigationController* ViewController::navigationController() const
{
    return navigationController_.data();
}

QWidget* ViewController::loadView()
{
    auto* v = new QWidget;
    v->resize(320, 416);
    return v;
}

void ViewController::setView(QWidget* view)
{
    if (view_ == view) return;
    delete view_.data();
    view_ = view;
}

QWidget* ViewController::view()
{
    // A call from inside loadView gets the view set so far, perhaps null, instead of loading
    // again.
    if (view_ || loading_) return view_;
    loading_ = true;
    QWidget* v = loadView();
    // Skipped when loadView has already installed the view it returns.
    if (v && v != view_) setView(v);
    loading_ = false;
    viewDidLoad();
    return view_;
}

} // namespace platform
