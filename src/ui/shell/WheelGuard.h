#pragma once

class QWidget;

namespace corvane {

// Nothing changes a setting that the user did not touch: a wheel turned over a picker, a stepper or
// a slider that has no focus scrolls whatever holds it (the page, a list) and leaves its value as it
// was, in every window, the stock controls included. One filter on the application does it: it
// hands such a wheel on to the control's parents as the toolkit hands on a wheel nobody took, and it
// lets those controls take the focus by click or Tab only, never by the wheel passing over them.
// The shell's own Picker and Stepper behave so by themselves too.
namespace WheelGuard {

// Installs the filter on the running application (once; later calls do nothing).
void install();
// Installs it as soon as an application is made: for programs that make theirs later (the tests).
void installWhenApplicationStarts();
bool isInstalled();
// The picker, stepper or slider that `widget` is or belongs to; null for anything else.
QWidget *guardedControl(QWidget *widget);

} // namespace WheelGuard
} // namespace corvane
