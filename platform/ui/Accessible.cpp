// One factory for our views: labels read as static text, buttons by their name or title, pictures
// as graphics, the progress bar and the volume slider with their values, the table as a list of
// its rows in sight, alerts as alert messages, and plain views as the role they were given.
#include "Accessible.h"

#include "AlertModality.h"
#include "AlertView.h"
#include "Button.h"
#include "ImageView.h"
#include "Label.h"
#include "ProgressView.h"
#include "TableView.h"
#include "TableViewCell.h"
#include "VolumeSlider.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>

namespace platform {

namespace {

const char* const kRoleProperty = "zephrolaAccessibleRole";
const char* const kToggleProperty = "zephrolaAccessibleToggleOn";

// Behind an alert nothing acts, not even by a screen reader's action: only the alert's own
// buttons do.
bool mayAct(const QWidget* widget)
{
    return !AlertModality::isUp() || AlertModality::isInsideAlert(widget);
}

// The widget's own accessible name, else `fallback`.
QString nameOr(const QWidget* widget, const QString& fallback)
{
    return widget->accessibleName().isEmpty() ? fallback : widget->accessibleName();
}

class LabelAccessible : public QAccessibleWidget {
public:
    explicit LabelAccessible(Label* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) return nameOr(widget(), static_cast<Label*>(widget())->text());
        return QAccessibleWidget::text(t);
    }
};

// A view of a given role; a button-like one (a toggle too) is pressed as Enter presses it.
class RoleAccessible : public QAccessibleWidget {
public:
    RoleAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
    // Read each time: a role given after the interface was made (a toggle's) still counts.
    QAccessible::Role role() const override
    {
        const QVariant role = widget()->property(kRoleProperty);
        return role.isValid() ? QAccessible::Role(role.toInt()) : QAccessibleWidget::role();
    }
    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (role() == QAccessible::CheckBox) names.prepend(toggleAction());
        if (pressable()) names.prepend(pressAction());
        return names;
    }
    void doAction(const QString& action) override
    {
        const bool press = action == pressAction() || (action == toggleAction() && role() == QAccessible::CheckBox);
        if (!press || !pressable()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (!mayAct(widget())) return;
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(widget(), &enter);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const QVariant on = widget()->property(kToggleProperty);
        if (on.isValid()) {
            s.checkable = true;
            s.checked = s.pressed = on.toBool();
        }
        return s;
    }

private:
    bool pressable() const { return role() == QAccessible::Button || role() == QAccessible::CheckBox; }
};

// Our picture buttons (pause/play, skip, buy, the panels' and the alerts' buttons) read by their
// accessible name, else their title, and are pressed like a click, but not behind an alert.
class ButtonAccessible : public QAccessibleWidget {
public:
    explicit ButtonAccessible(Button* button) : QAccessibleWidget(button, QAccessible::Button) {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) return nameOr(widget(), button()->text());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.pressed = button()->isDown();
        return s;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override
    {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (button()->isEnabled() && mayAct(widget())) button()->click();
    }

private:
    Button* button() const { return static_cast<Button*>(widget()); }
};

class ProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressAccessible(ProgressView* view) : QAccessibleWidget(view, QAccessible::ProgressBar) {}
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) return QStringLiteral("%1 %").arg(qRound(percent()));
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return percent(); }
    void setCurrentValue(const QVariant&) override {} // shows progress; nobody sets it
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }

private:
    double percent() const { return double(static_cast<ProgressView*>(widget())->progress()) * 100.0; }
};

// The volume in percent, not in the slider's internal steps.
class VolumeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit VolumeAccessible(VolumeSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) return nameOr(widget(), QStringLiteral("Volume"));
        if (t == QAccessible::Value) return QStringLiteral("%1 %").arg(qRound(percent()));
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return percent(); }
    void setCurrentValue(const QVariant& value) override
    {
        if (!mayAct(widget())) return;
        const double percent = std::clamp(value.toDouble(), 0.0, 100.0);
        slider()->setValue(qRound(percent / 100.0 * slider()->maximum()));
    }
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 100.0 * slider()->singleStep() / slider()->maximum(); }

private:
    VolumeSlider* slider() const { return static_cast<VolumeSlider*>(widget()); }
    double percent() const { return 100.0 * slider()->value() / slider()->maximum(); }
};

QList<TableViewCell*> cellsInRowOrder(const TableView* table)
{
    QList<TableViewCell*> cells = table->visibleCells();
    std::sort(cells.begin(), cells.end(), [](TableViewCell* a, TableViewCell* b) { return a->y() < b->y(); });
    return cells;
}

// The rows in sight are the list's children; the viewport and scroll bars in between are left out.
class TableAccessible : public QAccessibleWidget {
public:
    explicit TableAccessible(TableView* table) : QAccessibleWidget(table, QAccessible::List) {}
    int childCount() const override { return int(table()->visibleCells().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<TableViewCell*> cells = cellsInRowOrder(table());
        return index >= 0 && index < cells.size() ? QAccessible::queryAccessibleInterface(cells[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? int(cellsInRowOrder(table()).indexOf(qobject_cast<TableViewCell*>(child->object()))) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (TableViewCell* cell : table()->visibleCells())
            if (cell->isVisible() && QRect(cell->mapToGlobal(QPoint(0, 0)), cell->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(cell);
        return nullptr;
    }

private:
    TableView* table() const { return static_cast<TableView*>(widget()); }
};

TableView* tableOf(const QWidget* cell)
{
    for (QWidget* w = cell->parentWidget(); w; w = w->parentWidget())
        if (auto* table = qobject_cast<TableView*>(w)) return table;
    return nullptr;
}

// A row reads its labels in order ("3, Song, Artist") unless it was given a name of its own.
class CellAccessible : public QAccessibleWidget {
public:
    explicit CellAccessible(TableViewCell* cell) : QAccessibleWidget(cell, QAccessible::ListItem) {}
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name) return QAccessibleWidget::text(t);
        if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
        QList<Label*> labels = widget()->findChildren<Label*>();
        std::sort(labels.begin(), labels.end(), [](Label* a, Label* b) { return a->x() < b->x(); });
        QStringList parts;
        for (Label* label : labels)
            if (!label->text().isEmpty()) parts << label->text();
        return parts.join(QStringLiteral(", "));
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        auto* cell = static_cast<TableViewCell*>(widget());
        s.selectable = true;
        s.selected = cell->isSelected();
        s.focusable = true;
        if (TableView* table = tableOf(cell))
            s.focused = table->hasFocus() && table->cellForRowAtIndexPath(IndexPath{0, table->focusRow()}) == cell;
        return s;
    }
    QAccessibleInterface* parent() const override
    {
        TableView* table = tableOf(widget());
        return table ? QAccessible::queryAccessibleInterface(table) : QAccessibleWidget::parent();
    }
};

class AlertAccessible : public QAccessibleWidget {
public:
    explicit AlertAccessible(AlertView* alert) : QAccessibleWidget(alert, QAccessible::AlertMessage) {}
    QString text(QAccessible::Text t) const override
    {
        const auto* alert = static_cast<AlertView*>(widget());
        if (t == QAccessible::Name) return alert->title();
        if (t == QAccessible::Description) return alert->message();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    // Asked once per class from the most derived up: answer at the first, for our classes only.
    if (className != QLatin1String(widget->metaObject()->className())) return nullptr;
    const QVariant role = widget->property(kRoleProperty);
    if (role.isValid()) return new RoleAccessible(widget, QAccessible::Role(role.toInt()));
    if (auto* label = qobject_cast<Label*>(widget)) return new LabelAccessible(label);
    if (auto* button = qobject_cast<Button*>(widget)) return new ButtonAccessible(button);
    if (auto* slider = qobject_cast<VolumeSlider*>(widget)) return new VolumeAccessible(slider);
    if (auto* progress = qobject_cast<ProgressView*>(widget)) return new ProgressAccessible(progress);
    if (auto* table = qobject_cast<TableView*>(widget)) return new TableAccessible(table);
    if (auto* cell = qobject_cast<TableViewCell*>(widget)) return new CellAccessible(cell);
    if (auto* alert = qobject_cast<AlertView*>(widget)) return new AlertAccessible(alert);
    if (qobject_cast<ImageView*>(widget)) return new QAccessibleWidget(widget, QAccessible::Graphic);
    return nullptr;
}

} // namespace

void installAccessibleInterfaces()
{
    static bool installed = false; // main thread only
    if (installed) return;
    installed = true;
    QAccessible::installFactory(factory);
}

void setAccessibleRole(QWidget* widget, QAccessible::Role role)
{
    installAccessibleInterfaces();
    if (!widget) return;
    widget->setProperty(kRoleProperty, int(role));
    // An interface made before the role was given (Qt's own, for a button named first) is
    // dropped, so the next question gets ours.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
    if (made && made->role() != role) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void setAccessibleToggle(QWidget* widget, bool on)
{
    if (!widget) return;
    // The desktop's accessibility bus has no toggle button for Qt to name, so a toggle reads as
    // a check box: a role whose state is on or off.
    setAccessibleRole(widget, QAccessible::CheckBox);
    const QVariant was = widget->property(kToggleProperty);
    widget->setProperty(kToggleProperty, on);
    if (!was.isValid() || was.toBool() == on || !QAccessible::isActive()) return;
    QAccessible::State changed;
    changed.checked = changed.pressed = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace platform
