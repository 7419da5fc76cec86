// The bar at the top of a navigation controller: the top item's back button, title and right
// button, in the default (blue-gray) or black style.
#pragma once

#include "NavigationItem.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace platform {

class Button;

class NavigationBar : public QWidget {
    Q_OBJECT
public:
    enum class BarStyle { Default = 0, Black = 1 };
    static constexpr int kHeight = 44;

    explicit NavigationBar(QWidget* parent = nullptr);

    BarStyle barStyle() const { return style_; }
    void setBarStyle(BarStyle style);

    // The items of the navigation stack, bottom first; the last one is shown.
    void setItems(const QList<NavigationItem*>& items);
    NavigationItem* topItem() const { return items_.isEmpty() ? nullptr : items_.last(); }
    NavigationItem* backItem() const { return items_.size() < 2 ? nullptr : items_[items_.size() - 2]; }

    // Called when the back button is tapped.
    void setBackAction(std::function<void()> action) { backAction_ = std::move(action); }

    QWidget* backButton() const { return backButton_; }
    QWidget* rightButton() const { return rightView_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void clearShown();
    Button* makeItemButton(const BarButtonItemPtr& item, const QString& fallbackTitle);

    BarStyle style_ = BarStyle::Default;
    QList<QPointer<NavigationItem>> watched_;
    QList<NavigationItem*> items_;
    QPointer<QWidget> backButton_;
    QPointer<QWidget> rightView_;
    QPointer<QWidget> titleView_;
    QPointer<QWidget> ownTitle_;
    BarButtonItemPtr shownRight_;
    std::function<void()> backAction_;
};

} // namespace platform
