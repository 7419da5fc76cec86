// What assistive technology (screen readers, the AT-SPI bus) learns of our own views. Qt's own
// widgets (the buttons, the slider) describe themselves; these interfaces give the views we
// paint ourselves a role, a name and, where they have one, a value.
#pragma once

#include <QAccessible>

class QWidget;

namespace platform {

// Once per application, before the first view is asked about; later calls do nothing.
void installAccessibleInterfaces();

// The role a plain view plays for assistive technology (a panel, a toggle that acts as a
// button); its name and description are the widget's accessible name and description. A view
// given the Button role is pressed by Enter, so its press action sends it that key.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// A control that shows or hides something reads as a toggle (a check box) that is on or off
// (checked and pressed while on), pressed by its press or toggle action; a change of the state
// is told to assistive technology.
void setAccessibleToggle(QWidget* widget, bool on);

} // namespace platform
