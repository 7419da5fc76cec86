// Navigation item state; the bar listens to `changed`.
#include "NavigationItem.h"

namespace platform {

NavigationItem::~NavigationItem()
{
    delete titleView_.data();
}

void NavigationItem::setTitle(const QString& title)
{
    title_ = title;
    emit changed(false);
}

void NavigationItem::setTitleView(QWidget* view)
{
    if (titleView_ == view) return;
    QWidget* old = titleView_;
    titleView_ = view;
    delete old;
    emit changed(false);
}

void NavigationItem::setRightBarButtonItem(BarButtonItemPtr item, bool animated)
{
    if (right_ == item) return;
    // An item taken off keeps its view for whoever holds it; off the bar it has no parent.
    if (right_ && right_->customView() && right_->customView()->parentWidget()) {
        right_->customView()->hide();
        right_->customView()->setParent(nullptr);
    }
    right_ = std::move(item);
    emit changed(animated);
}

void NavigationItem::setBackBarButtonItem(BarButtonItemPtr item)
{
    back_ = std::move(item);
    emit changed(false);
}

void NavigationItem::setHidesBackButton(bool hides, bool animated)
{
    hidesBack_ = hides;
    emit changed(animated);
}

} // namespace platform
