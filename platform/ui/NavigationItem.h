// What a screen shows in the navigation bar while it is on top: its title or title view, a right
// button, the back button that screens pushed over it show, and whether its own back button is
// hidden.
#pragma once

#include "BarButtonItem.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace platform {

class NavigationItem : public QObject {
    Q_OBJECT
public:
    explicit NavigationItem(QObject* parent = nullptr) : QObject(parent) {}
    ~NavigationItem() override;

    QString title() const { return title_; }
    void setTitle(const QString& title);

    // The item takes the view; the one it had is deleted.
    QWidget* titleView() const { return titleView_; }
    void setTitleView(QWidget* view);

    BarButtonItemPtr rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(BarButtonItemPtr item, bool animated = false);

    BarButtonItemPtr backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(BarButtonItemPtr item);

    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool hides, bool animated = false);

signals:
    // Something the bar shows has changed; `animated` asks for a fade.
    void changed(bool animated);

private:
    QString title_;
    QPointer<QWidget> titleView_;
    BarButtonItemPtr right_;
    BarButtonItemPtr back_;
    bool hidesBack_ = false;
};

} // namespace platform
