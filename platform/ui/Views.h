// Small helpers that give QWidgets the view operations the screens are written against:
// superviews, tags, background colours.
#pragma once

#include <QColor>
#include <QWidget>

namespace platform {

// Adds `child` as the topmost subview of `parent` and makes it visible there.
void addSubview(QWidget* parent, QWidget* child);

// Takes `view` out of its superview. The view is hidden and parentless afterwards, so whoever
// keeps a pointer to it owns it from now on.
void removeFromSuperview(QWidget* view);

inline QWidget* superview(const QWidget* view) { return view ? view->parentWidget() : nullptr; }

// A background colour as views have it: a clear colour (alpha 0) paints nothing.
void setBackgroundColor(QWidget* view, const QColor& color);
QColor backgroundColor(const QWidget* view);

// Tags mark views so that they can be found again inside a subtree.
void setTag(QWidget* view, int tag);
int tag(const QWidget* view);
// The view itself or the first descendant (breadth first) with `tag`, or nullptr.
QWidget* viewWithTag(QWidget* root, int tag);

} // namespace platform
