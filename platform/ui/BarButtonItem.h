// An item of the navigation bar: a picture, a title or a view of its own, and the action a tap
// on a picture or title item sends. Items are shared between a navigation item and whoever
// holds one while it is off the bar, hence std::shared_ptr.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace platform {

class BarButtonItem : public QObject {
    Q_OBJECT
public:
    enum class Style { Plain = 0, Bordered = 1, Done = 2 };
    using Action = std::function<void(QObject* sender)>;

    BarButtonItem(const QImage& image, Style style, QObject* target, Action action);
    BarButtonItem(const QString& title, Style style, QObject* target, Action action);
    // The item takes the view; a view of its own handles its own taps.
    explicit BarButtonItem(QWidget* customView);
    ~BarButtonItem() override;

    QImage image() const { return image_; }
    QString title() const { return title_; }
    Style style() const { return style_; }
    QWidget* customView() const { return customView_; }

    QObject* target() const { return target_; }
    void setTarget(QObject* target);
    void setAction(Action action) { action_ = std::move(action); }
    bool hasAction() const { return bool(action_); }

    // Sends the action: to its target while that lives; with no target given, to nobody in
    // particular (the action is called as it stands).
    void trigger();

signals:
    void changed();

private:
    QImage image_;
    QString title_;
    Style style_ = Style::Plain;
    QPointer<QWidget> customView_;
    QPointer<QObject> target_;
    bool hadTarget_ = false;
    Action action_;
};

using BarButtonItemPtr = std::shared_ptr<BarButtonItem>;

} // namespace platform
