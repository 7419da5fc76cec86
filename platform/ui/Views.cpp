// View helpers on QWidget: superview changes, tags and background colours.
#include "Views.h"
#include "ScreenScale.h"

#include <QList>
#include <QPalette>

namespace platform {

namespace {
constexpr const char* kTagProperty = "platformTag";
}

void addSubview(QWidget* parent, QWidget* child)
{
    if (!parent || !child) return;
    if (child->parentWidget() != parent) child->setParent(parent);
    // Views kept out of the window missed any change of scale meanwhile.
    applyScreenScale(child);
    child->raise();
    child->show();
}

void removeFromSuperview(QWidget* view)
{
    if (!view || !view->parentWidget()) return;
    view->hide();
    view->setParent(nullptr);
}

void setBackgroundColor(QWidget* view, const QColor& color)
{
    if (!view) return;
    view->setProperty("platformBackground", color);
    QPalette pal = view->palette();
    pal.setColor(QPalette::Window, color);
    view->setPalette(pal);
    // Own role, so a view inside a list does not take the list's base colour instead.
    view->setBackgroundRole(QPalette::Window);
    view->setAutoFillBackground(color.alpha() > 0);
}

QColor backgroundColor(const QWidget* view)
{
    if (!view) return {};
    const QVariant v = view->property("platformBackground");
    return v.isValid() ? v.value<QColor>() : QColor(Qt::transparent);
}

void setTag(QWidget* view, int tag)
{
    if (view) view->setProperty(kTagProperty, tag);
}

int tag(const QWidget* view)
{
    return view ? view->property(kTagProperty).toInt() : 0;
}

QWidget* viewWithTag(QWidget* root, int wanted)
{
    QList<QWidget*> queue{root};
    while (!queue.isEmpty()) {
        QWidget* w = queue.takeFirst();
        if (!w) continue;
        if (tag(w) == wanted) return w;
        for (QObject* c : w->children())
            if (auto* cw = qobject_cast<QWidget*>(c)) queue << cw;
    }
    return nullptr;
}

} // namespace platform
