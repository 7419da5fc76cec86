// Keeps Tab and Shift+Tab going round the controls of one view while it is shown (a panel laid
// over the screen), so the keyboard never lands on what the panel covers.
#pragma once

class QWidget;

namespace platform {

// From now on, while `container` is visible, Tab and Shift+Tab from a control inside it move to
// the next or previous control inside it, round and round. Main thread; lives as long as
// `container`.
void keepTabWithin(QWidget* container);

// The first control inside `container` that takes the focus by Tab, or none.
QWidget* firstTabStopIn(QWidget* container);

} // namespace platform
